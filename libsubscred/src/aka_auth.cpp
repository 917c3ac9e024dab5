// UMTS AKA: AUTHENTICATE in the 3G context on a USIM.
#include <cstring>

#include "export.h"
#include "log_texts.h"
#include "state.h"
#include "subscred/modem_callbacks.h"
#include "subscred/subscred.h"

using namespace subscred;

namespace {

constexpr uint8_t kTagSuccess = 0xDB;
constexpr uint8_t kTagSyncFailure = 0xDC;
constexpr uint8_t kServiceGsmAccess = 0x04;  // service 27: bit 3 of the table's fourth byte

// What an AKA answer brings, gathered before the module's buffers are
// touched. Fields are written in the order the response gives them; a
// later check failing leaves the earlier fields written.
struct AkaAnswer {
    int32_t status = -1;
    int res_len = -1, ck_len = -1, ik_len = -1, auts_len = -1;  // -1: not in this answer
    uint8_t res[16] = {}, ck[16] = {}, ik[16] = {}, auts[14] = {};
    bool has_kc = false;
    uint8_t kc[8] = {};
};

// Reads length-prefixed fields of the card's response without leaving the
// record the callback was given.
struct ResponseReader {
    const uint8_t* data;
    size_t size;
    size_t at = 0;

    bool byte(int* out) {
        if (at >= size) return false;
        *out = data[at++];
        return true;
    }
    bool bytes(uint8_t* out, int n) {
        if (n < 0 || static_cast<size_t>(n) > size - at) return false;
        std::memcpy(out, data + at, static_cast<size_t>(n));
        at += static_cast<size_t>(n);
        return true;
    }
};

// One length-prefixed field of at most max bytes. False (logged) when the
// length is out of range or the field leaves the record.
bool read_field(ResponseReader& r, int max, const char* length_text, const char* invalid_text,
                uint8_t* out, int* len) {
    int n = 0;
    if (!r.byte(&n)) {
        log_error(text::kAkaCbFailed);
        return false;
    }
    if (length_text) log_error(length_text, n);
    if (n > max) {
        log_error(invalid_text, n);
        return false;
    }
    if (!r.bytes(out, n)) {
        log_error(text::kAkaCbFailed);
        return false;
    }
    *len = n;
    return true;
}

void parse_success(ResponseReader& r, AkaAnswer& a, int32_t mode) {
    if (!read_field(r, 16, text::kAkaCbResLen, text::kAkaCbBadRes, a.res, &a.res_len)) return;
    if (!read_field(r, 16, text::kAkaCbCkLen, text::kAkaCbBadCk, a.ck, &a.ck_len)) return;
    if (!read_field(r, 16, text::kAkaCbIkLen, text::kAkaCbBadIk, a.ik, &a.ik_len)) return;
    if (mode != kCardUsim) {
        log_error(text::kWrongMode, mode);
        return;
    }
    uint8_t table[4] = {};
    int32_t accessed = 0;
    if (gsdi_sim_read(GSDI_USIM_SERVICE_TABLE, 0, 0, nullptr, 0, table, 4, 0, &accessed, 0,
                      nullptr) == 0) {
        log_error(text::kAkaCbTable);
        log_error(text::kAkaCbTableByte, table[3]);
        if (table[3] & kServiceGsmAccess) {
            int kc_len = 0;
            if (!r.byte(&kc_len)) kc_len = -1;
            if (kc_len != 8 || !r.bytes(a.kc, 8)) {
                log_error(text::kAkaCbBadKc, kc_len);
                a.status = 0;  // success without Kc
                return;
            }
            a.has_kc = true;
        }
    }
    log_error(text::kAkaCbSuccess);
    a.status = 0;
}

void commit(const AkaAnswer& a) {
    ModuleState& s = g_state;
    if (a.auts_len >= 0) {
        std::memcpy(s.auth_auts, a.auts, static_cast<size_t>(a.auts_len));
        s.auth_result_len = a.auts_len;
    }
    if (a.res_len >= 0) {
        std::memcpy(s.auth_res, a.res, static_cast<size_t>(a.res_len));
        s.auth_result_len = a.res_len;
    }
    if (a.ck_len >= 0) std::memcpy(s.auth_ck, a.ck, static_cast<size_t>(a.ck_len));
    if (a.ik_len >= 0) std::memcpy(s.auth_ik, a.ik, static_cast<size_t>(a.ik_len));
    if (a.has_kc) {
        std::memcpy(s.auth_kc, a.kc, 8);
        s.auth_kc_valid = 1;
    }
    s.auth_status = a.status;
}

}  // namespace

SUBSCRED_EXPORT int32_t USIMAuth(const uint8_t* rand, const uint8_t* autn, uint8_t* ik, uint8_t* ck,
                                 uint8_t* res, uint8_t* auts, uint8_t* kc, uint16_t* res_len,
                                 uint8_t* kc_valid) {
    if (!rand || !autn || !ik || !ck || !res || !auts || !kc || !res_len || !kc_valid) {
        log_error(text::kBadArgument, "USIMAuth");
        return -1;
    }
    if (!claim_module()) return -1;
    ModuleState& s = g_state;
    s.auth_status = -1;
    const int32_t mode = auth_update_card_mode();
    log_error(text::kAkaEnter);
    log_error(text::kAkaMode, static_cast<unsigned>(mode));
    for (int i = 0; i < 16; ++i) log_error(text::kAkaRand, i, rand[i]);
    for (int i = 0; i < 16; ++i) log_error(text::kAkaAutn, i, autn[i]);
    std::memset(s.auth_kc, 0, 8);
    s.auth_kc_valid = 0;

    request_issued();
    const int rc = gsdi_usim_authentication(rand, 16, autn, 16, GSDI_AUTH_CONTEXT_3G, 0, kClientRef,
                                            eap_sim_aka_umei_aka_algo_cb_sip);
    if (rc != 0) {
        request_refused();
        log_error(text::kAkaRefused, rc);
        s.auth_status = rc;
    } else if (auth_linux_wait_for_sig_with_timeout(kTimeoutMs) != 0) {
        log_error(text::kTimeExpired);
        s.auth_status = -1;
    } else {
        std::memcpy(auts, s.auth_auts, 14);
        std::memcpy(ck, s.auth_ck, 16);
        std::memcpy(ik, s.auth_ik, 16);
        std::memcpy(res, s.auth_res, static_cast<size_t>(s.auth_result_len));
        *res_len = static_cast<uint16_t>(s.auth_result_len);
        std::memcpy(kc, s.auth_kc, 8);
        *kc_valid = s.auth_kc_valid;
    }
    // CK, IK and Kc never go to the log; AUTS and RES travel in the clear.
    for (int i = 0; i < 14; ++i) log_error(text::kAuts, s.auth_auts[i]);
    for (int i = 0; i < s.auth_result_len; ++i) log_error(text::kSres, s.auth_res[i]);
    const int32_t status = s.auth_status;
    release_module();
    return status;
}

SUBSCRED_EXPORT void eap_sim_aka_umei_aka_algo_cb_sip(const gsdi_cnf_type* cnf) {
    log_error(text::kAkaCbEnter);
    AkaAnswer a;
    if (cnf == nullptr) {
        log_error(text::kAkaCbInvalid);
    } else {
        log_error(text::kAkaCbCopy);
        if (cnf->status == GSDI_AUTH_REJECT) {
            log_error(text::kAkaCbReject);
        } else if (cnf->status != GSDI_SUCCESS) {
            log_error(text::kAkaCbFailed);
        } else {
            ResponseReader r{cnf->data, sizeof cnf->data};
            int tag = 0;
            r.byte(&tag);
            log_error(text::kAkaCbTag, static_cast<unsigned>(tag));
            if (tag == kTagSyncFailure) {
                int n = 0;
                if (!r.byte(&n) || n > 14) {
                    log_error(text::kAkaCbFailed);
                } else if (uint8_t auts[14]; !r.bytes(auts, n)) {
                    log_error(text::kAkaCbFailed);
                } else {
                    log_error(text::kAkaCbSync1);
                    log_error(text::kAkaCbSync2);
                    std::memcpy(a.auts, auts, static_cast<size_t>(n));
                    a.auts_len = n;
                    a.status = -2;
                    log_error(text::kAkaCbAutsLen, n);
                }
            } else if (tag == kTagSuccess) {
                parse_success(r, a, card_mode());
            }
        }
    }
    const bool accepted = begin_answer();
    if (accepted) commit(a);
    finish_answer(accepted);
}
