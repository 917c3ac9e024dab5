// IMSI retrieval: the IMSI file read through MMGSDI and decoded.
#include <cstdlib>
#include <cstring>

#include "export.h"
#include "imsi_decode.h"
#include "log_texts.h"
#include "state.h"
#include "subscred/modem_callbacks.h"
#include "subscred/subscred.h"

using namespace subscred;

namespace {

// The IMSI identifies the subscriber; the log shows only its first five
// digits (the home network's country and network codes, which the EAP
// identity's realm names anyway).
constexpr int kImsiLoggedDigits = 5;
// File bytes that hold nothing beyond those digits: byte 1 (digit 1),
// 2 (digits 2-3) and 3 (digits 4-5).
constexpr int kImsiLoggedFileBytes = 3;

// 3GPP TS 23.003: an IMSI is the country code (3 digits), the network code
// (2 or 3) and the subscriber's number, which has at least one digit.
constexpr int kImsiMinDigits = 6;

// The IMSI an answer brings: empty when it brings none.
struct ImsiAnswer {
    char text[20] = {};
    int length = 0;
};

// Digits of a decoded IMSI: the filler nibble of an even count is not one.
int digit_count(const char* text, int length) {
    return length > 0 && text[length - 1] == 'f' ? length - 1 : length;
}

void decode_file(const uint8_t* file, int32_t n, ImsiAnswer& a) {
    const int chars = imsi_text_length(file, n);
    if (chars < 0) {
        log_error(text::kImsiCbBadFile, text::kImsiCbName, n > 0 ? file[0] : -1, n);
        return;
    }
    if (chars == 0) return;  // the empty IMSI
    auto* work = static_cast<char*>(std::calloc(static_cast<size_t>(2 * file[0]), 1));
    if (work == nullptr) {
        log_error(text::kImsiCbNoMemory, text::kImsiCbName);
        return;
    }
    for (int i = 1; i <= file[0] && i <= kImsiLoggedFileBytes; ++i)
        log_error(text::kImsiCbByte, i, file[i]);
    const int length = imsi_decode(file, n, work);
    if (digit_count(work, length) < kImsiMinDigits) {
        log_error(text::kImsiCbTooShort, text::kImsiCbName, digit_count(work, length));
        std::free(work);
        return;
    }
    std::memcpy(a.text, work, static_cast<size_t>(length));
    a.length = length;
    std::free(work);

    char shown[21] = {};
    for (int i = 0; i < a.length; ++i) shown[i] = i < kImsiLoggedDigits ? a.text[i] : '*';
    log_error(text::kImsiCbSuccess, shown, a.length);
}

}  // namespace

SUBSCRED_EXPORT int32_t eap_get_imsi(char* imsi, int32_t* imsi_len) {
    if (imsi == nullptr || imsi_len == nullptr) {
        log_error(text::kBadArgument, "eap_get_imsi");
        return -1;
    }
    if (!claim_module()) return -1;
    ModuleState& s = g_state;
    log_error(text::kImsiEnter);
    log_error(text::kImsiRead);
    const uint64_t client_id = __atomic_load_n(&s.eap_client_id, __ATOMIC_ACQUIRE);
    request_issued(Awaited::kImsi);
    const int rc = mmgsdi_read_transparent(client_id, MMGSDI_SLOT_1, MMGSDI_USIM_IMSI, 0, 0,
                                           eap_get_imsi_command_callback, AUTH_CLIENT_REF);
    log_error(text::kImsiReadStatus, rc);
    int32_t result = -1;
    if (rc != 0) {
        request_refused();
        log_error(text::kImsiReadFailure);
        log_error(text::kImsiFailed);
    } else if (auth_linux_wait_for_sig_with_timeout(kTimeoutMs) != 0) {
        log_error(text::kImsiExpired);
    } else {
        std::memcpy(imsi, s.eap_imsi, static_cast<size_t>(s.eap_imsi_length));
        *imsi_len = s.eap_imsi_length;
        log_error(text::kImsiLength, s.eap_imsi_length);
        if (s.eap_imsi_length > 0) {
            for (int i = 0; i < s.eap_imsi_length && i < kImsiLoggedDigits; ++i)
                log_error(text::kImsiChar, s.eap_imsi[i]);
            result = 0;
        }
    }
    release_module();
    return result;
}

SUBSCRED_EXPORT void eap_get_imsi_command_callback(int32_t status, uint32_t cnf,
                                                   const mmgsdi_cnf_type* cnf_ptr) {
    log_error(text::kImsiCbEnter);
    log_error(text::kImsiCbCnf, text::kImsiCbName, static_cast<int>(cnf), status);
    // Every answer replaces the stored IMSI: one that brings none leaves
    // the empty one, so a failed read never returns an earlier IMSI.
    ImsiAnswer a;
    if (status != 0) {
        log_error(text::kImsiCbFailure);
    } else {
        uint32_t size = 0;
        qcril_mmgsdi_cnf_copy_header* copy =
            qcril_mmgsdi_alloc_and_copy_mmgsdi_cnf(0, cnf, cnf_ptr, &size);
        if (copy == nullptr || size == 0) {
            log_error(text::kImsiCbNull, text::kImsiCbName);
        } else if (cnf != MMGSDI_READ_CNF) {
            // Only a read confirmation carries the file at the read's place.
            log_error(text::kImsiCbWrongType, text::kImsiCbName, cnf);
        } else {
            log_error("%s", text::kImsiCbCnfName);
            int32_t n = 0;
            const uint8_t* file = nullptr;
            const uint8_t* record = copy->cnf_ptr;
            std::memcpy(&n, record + offsetof(mmgsdi_read_cnf_type, read_data.data_len), sizeof n);
            std::memcpy(&file, record + offsetof(mmgsdi_read_cnf_type, read_data.data_ptr),
                        sizeof file);
            decode_file(file, n, a);
        }
        std::free(copy);
    }
    // Not checked for repeats: reading the same card again gives the same
    // answer.
    deliver(AnswerSeen{Awaited::kImsi}, [&a](ModuleState& s) {
        std::memcpy(s.eap_imsi, a.text, sizeof s.eap_imsi);
        s.eap_imsi_length = a.length;
    });
}
