// libsubscred's modem callbacks fed hostile answers: the GSM SIM run, the
// USIM in the GSM context, AKA, and the IMSI read, each with or without a
// request in progress, while a request of another kind waits, with a null
// record, delivered twice, or as a repeat of an answer taken for another
// RAND. What the library commits must equal a decode of the same bytes
// written here on its own from the card's response formats:
//
// - RUN GSM ALGORITHM (TS 51.011): status 0, SRES the response's bytes 0-3
//   and Kc bytes 4-11; any other status fails.
// - AUTHENTICATE, GSM context (TS 31.102): status 0, 04 SRES 08 Kc.
// - AUTHENTICATE, 3G context: status 0 and DB, RES (4..16 bytes), CK (16),
//   IK (16), and on a USIM offering service 27 a Kc field 08 Kc (a missing
//   or malformed one: success without Kc); on a GSM SIM the run fails. DC
//   with at most 14 bytes of AUTS is a synchronisation failure (-2).
//   Everything else fails (-1). After a failure nothing but AUTS (on -2)
//   is left in the results.
// - The IMSI file (TS 31.102): length byte L <= 8 with L + 1 bytes read, no
//   more than a read brings (256 bytes), then nibbles: byte 1's high one,
//   then low and high of each byte; a trailing F is filler; at least 6
//   digits (TS 23.003). Anything else leaves no IMSI.
//
// An answer nobody waits for, or that a request of another kind waits for,
// changes nothing; so does a repeat: an answer with a success status whose
// bytes were taken before for another RAND (a failure carries nothing to
// tell it by and is taken). The echoed client reference is filled at
// random: nothing may depend on it.
//
// Input: selector, flags, status (4 bytes), then for GSDI the response
// bytes; for the IMSI read the confirmation type (4), the data length (4),
// one more flag byte and the bytes the confirmation carries.
#include <cstdint>
#include <cstdlib>
#include <cstring>
#include <vector>

#include "modem/sim.h"
#include "state.h"
#include "subscred/modem_callbacks.h"
#include "subscred_fuzz_support.h"

namespace {

using subscred_fuzz::check;
using subscred_fuzz::le32;
using subscred_fuzz::silence_log;

using subscred::g_state;

enum Flags : uint8_t {
    kInProgress = 1,  // a request waits for an answer
    kOtherKind = 2,   // ... of another callback's kind
    kNullRecord = 4,
    kUsim = 8,        // card mode 1 (else 2)
    kService27 = 16,  // GSM access offered
    kTwice = 32,      // the same answer comes again
    kRepeat = 64,     // the same answer was taken before, for another RAND
};

constexpr uint8_t kRandBefore[16] = {0x01};
constexpr uint8_t kRandNow[16] = {0x02};

// The kind of answer each callback gives, and another one.
subscred::Awaited kind_of(int which) {
    using subscred::Awaited;
    const Awaited kinds[] = {Awaited::kGsmRun, Awaited::kGsmContext, Awaited::kAka, Awaited::kImsi};
    return kinds[which];
}
subscred::Awaited other_kind(int which) {
    return kind_of((which + 1) % 4);
}

constexpr size_t kHeader = 6;
constexpr int32_t kReadMax = 256;

// Module results as a callback may leave them.
struct Results {
    int32_t status;
    uint8_t sres[4], kc[8], auts[14], res[16], ck[16], ik[16];
    int32_t result_len;
    uint8_t kc_valid;
    char imsi[20];
    int32_t imsi_length;
    bool answered;

    bool operator==(const Results&) const = default;
};

Results snapshot() {
    const auto& s = g_state;
    Results r{};
    r.status = s.auth_status;
    std::memcpy(r.sres, s.auth_sres, 4);
    std::memcpy(r.kc, s.auth_kc, 8);
    std::memcpy(r.auts, s.auth_auts, 14);
    std::memcpy(r.res, s.auth_res, 16);
    std::memcpy(r.ck, s.auth_ck, 16);
    std::memcpy(r.ik, s.auth_ik, 16);
    r.result_len = s.auth_result_len;
    r.kc_valid = s.auth_kc_valid;
    std::memcpy(r.imsi, s.eap_imsi, 20);
    r.imsi_length = s.eap_imsi_length;
    r.answered = s.answered;
    return r;
}

void put_card(uint8_t flags) {
    static int current = -1;
    const int want = flags & (kUsim | kService27);
    if (want == current) return;
    current = want;
    modem::Card card = modem::default_card();
    card.kind = (flags & kUsim) ? modem::CardKind::kUsim : modem::CardKind::kGsmSim;
    card.service27 = (flags & kService27) != 0;
    modem::reset(card);
    subscred::auth_update_card_mode();
}

// --- The decode written from the formats ---------------------------------

void expect_gsm(const gsdi_cnf_type* cnf, bool usim_context, Results& e) {
    e.status = -1;
    if (cnf == nullptr || cnf->status != 0) return;
    const uint8_t* d = cnf->data;
    if (!usim_context) {
        std::memcpy(e.sres, d, 4);
        std::memcpy(e.kc, d + 4, 8);
        e.status = 0;
        return;
    }
    if (d[0] != 4) return;
    std::memcpy(e.sres, d + 1, 4);
    if (d[5] != 8) return;
    std::memcpy(e.kc, d + 6, 8);
    e.status = 0;
}

void expect_aka(const gsdi_cnf_type* cnf, uint8_t flags, Results& e) {
    std::memset(e.auts, 0, 14);
    std::memset(e.res, 0, 16);
    std::memset(e.ck, 0, 16);
    std::memset(e.ik, 0, 16);
    std::memset(e.kc, 0, 8);
    e.kc_valid = 0;
    e.result_len = 0;
    e.status = -1;
    if (cnf == nullptr || cnf->status != 0) return;
    const uint8_t* d = cnf->data;
    if (d[0] == 0xDC) {
        if (d[1] > 14) return;
        std::memcpy(e.auts, d + 2, d[1]);
        e.result_len = d[1];
        e.status = -2;
        return;
    }
    if (d[0] != 0xDB) return;
    const int lres = d[1];
    if (lres < 4 || lres > 16) return;
    const uint8_t* ck = d + 2 + lres;
    if (ck[0] != 16) return;
    const uint8_t* ik = ck + 17;
    if (ik[0] != 16) return;
    if (!(flags & kUsim)) return;
    const uint8_t* kc = ik + 17;
    std::memcpy(e.res, d + 2, static_cast<size_t>(lres));
    std::memcpy(e.ck, ck + 1, 16);
    std::memcpy(e.ik, ik + 1, 16);
    e.result_len = lres;
    if ((flags & kService27) && kc[0] == 8) {
        std::memcpy(e.kc, kc + 1, 8);
        e.kc_valid = 1;
    }
    e.status = 0;
}

// The IMSI text of a read confirmation, or none (length 0).
void expect_imsi(int32_t status, uint32_t type, bool null_record, int32_t len, const uint8_t* data,
                 Results& e) {
    std::memset(e.imsi, 0, 20);
    e.imsi_length = 0;
    if (status != 0 || null_record || type != MMGSDI_READ_CNF) return;
    if (len < 1 || len > kReadMax || data == nullptr) return;
    const int l = data[0];
    if (l > 8 || l + 1 > len) return;
    const char* hex = "0123456789abcdef";
    char text[20];
    int n = 0;
    for (int i = 1; i <= l; ++i) {
        if (i != 1) text[n++] = hex[data[i] & 0xF];
        text[n++] = hex[data[i] >> 4];
    }
    const int digits = n > 0 && text[n - 1] == 'f' ? n - 1 : n;
    if (digits < 6) return;
    std::memcpy(e.imsi, text, static_cast<size_t>(n));
    e.imsi_length = n;
}

// --- The runs ------------------------------------------------------------

void run_gsdi(int which, uint8_t flags, int32_t status, const uint8_t* rest, size_t n) {
    gsdi_cnf_type record{};
    record.status = status;
    record.client_ref = n > 0 ? rest[0] * 0x01010101u : 0;  // whatever the modem fills in
    std::memcpy(record.data, rest, n < sizeof record.data ? n : sizeof record.data);
    const gsdi_cnf_type* cnf = (flags & kNullRecord) ? nullptr : &record;
    void (*const callbacks[])(const gsdi_cnf_type*) = {eap_sim_aka_umei_sim_algo_ret_sip_cb,
                                                       eap_sim_aka_umei_usim_2g_auth_ret_sip_cb,
                                                       eap_sim_aka_umei_aka_algo_cb_sip};
    const bool repeat = (flags & kRepeat) && (flags & kInProgress) && !(flags & kOtherKind);
    if (repeat) {
        // Taken for a run of another RAND first.
        subscred::request_issued(kind_of(which), kRandBefore);
        callbacks[which](cnf);
        check(g_state.answered);
        subscred::request_issued(kind_of(which), kRandNow);
    }
    Results want = snapshot();
    const Results before = want;
    if (which == 2) {
        expect_aka(cnf, flags, want);
    } else {
        expect_gsm(cnf, which == 1, want);
    }
    callbacks[which](cnf);
    if (flags & kTwice) callbacks[which](cnf);
    const Results got = snapshot();
    const bool carries_bytes = cnf != nullptr && cnf->status == 0;
    const bool taken = (flags & kInProgress) && !(flags & kOtherKind) && !(repeat && carries_bytes);
    if (!taken) {
        check(got == before);
        return;
    }
    check(got.answered);
    check(got.status == want.status);
    if (which != 2) {
        // A failed GSM run's SRES and Kc are never handed out.
        if (want.status == 0) {
            check(std::memcmp(got.sres, want.sres, 4) == 0);
            check(std::memcmp(got.kc, want.kc, 8) == 0);
        }
        return;
    }
    check(got.result_len == want.result_len && got.kc_valid == want.kc_valid);
    check(std::memcmp(got.res, want.res, 16) == 0 && std::memcmp(got.ck, want.ck, 16) == 0 &&
          std::memcmp(got.ik, want.ik, 16) == 0 && std::memcmp(got.kc, want.kc, 8) == 0 &&
          std::memcmp(got.auts, want.auts, 14) == 0);
}

void run_imsi(uint8_t flags, int32_t status, const uint8_t* rest, size_t n) {
    if (n < 9) return;
    const uint32_t type = le32(rest);
    const int32_t claimed = static_cast<int32_t>(le32(rest + 4));
    const uint8_t more = rest[8];
    const uint8_t* carried = rest + 9;
    const size_t carried_n = n - 9;
    // The length is honest (bit 0) or as given. A length a read can bring is
    // backed by that many bytes (the interface promises them; padding 0xFF);
    // beyond that only the carried bytes are there, which no copy may pass.
    const int32_t len = (more & 1) ? static_cast<int32_t>(carried_n) : claimed;
    const bool plausible = len >= 0 && len <= kReadMax;
    std::vector<uint8_t> data(plausible ? static_cast<size_t>(len) : carried_n, 0xFF);
    if (!data.empty())
        std::memcpy(data.data(), carried, data.size() < carried_n ? data.size() : carried_n);
    const bool null_data = (more & 2) != 0;
    // Exactly the bytes there are, so that ASan sees any read past them.
    uint8_t* heap = data.empty() ? nullptr : static_cast<uint8_t*>(std::malloc(data.size()));
    if (heap) std::memcpy(heap, data.data(), data.size());

    mmgsdi_cnf_type record;
    std::memset(&record, 0xA5, sizeof record);
    record.read_cnf.response_header.client_data = claimed;  // whatever the modem fills in
    record.read_cnf.read_data.data_len = len;
    record.read_cnf.read_data.data_ptr = null_data ? nullptr : heap;
    const bool null_record = (flags & kNullRecord) != 0;
    const mmgsdi_cnf_type* cnf = null_record ? nullptr : &record;

    Results want = snapshot();
    const Results before = want;
    expect_imsi(status, type, null_record, len, null_data ? nullptr : heap, want);
    eap_get_imsi_command_callback(status, type, cnf);
    if (flags & kTwice) eap_get_imsi_command_callback(status, type, cnf);
    std::free(heap);
    const Results got = snapshot();
    // A repeated read of a card gives the same answer: no repeat to tell.
    const bool taken = (flags & kInProgress) && !(flags & kOtherKind);
    if (!taken) {
        check(got == before);
        return;
    }
    check(got.answered);
    check(got.imsi_length == want.imsi_length);
    check(std::memcmp(got.imsi, want.imsi, static_cast<size_t>(want.imsi_length)) == 0);
}

}  // namespace

extern "C" int LLVMFuzzerTestOneInput(const uint8_t* data, size_t size) {
    silence_log();
    if (size < kHeader) return 0;
    const int which = data[0] % 4;
    const uint8_t flags = data[1];
    const auto status = static_cast<int32_t>(le32(data + 2));
    put_card(flags);
    // A request in progress (of this callback's kind or another), or none.
    // What earlier inputs left of taken answers is forgotten: each input
    // stands alone.
    std::memset(g_state.taken_answers, 0, sizeof g_state.taken_answers);
    std::memset(g_state.next_answer, 0, sizeof g_state.next_answer);
    subscred::request_issued((flags & kOtherKind) ? other_kind(which) : kind_of(which), kRandNow);
    if (!(flags & kInProgress)) subscred::request_refused();
    if (which == 3) {
        run_imsi(flags, status, data + kHeader, size - kHeader);
    } else {
        run_gsdi(which, flags, status, data + kHeader, size - kHeader);
    }
    return 0;
}
