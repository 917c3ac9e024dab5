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
// touched. Only what the result vouches for is filled in: RES, CK, IK (and
// Kc) of a successful run, AUTS of a synchronisation failure.
struct AkaAnswer {
    int32_t status = -1;
    int res_len = 0, auts_len = 0;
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

// How one length-prefixed field is checked and reported.
struct FieldRule {
    int min, max;              // lengths 3GPP TS 33.102 allows
    const char* length_text;   // logged with the length before the check, or null
    const char* invalid_text;  // logged with the length when it is out of range
};

// RES is 4 to 16 bytes; CK and IK are 16 bytes; AUTS at most 14.
constexpr FieldRule kRes{4, 16, text::kAkaCbResLen, text::kAkaCbBadRes};
constexpr FieldRule kCk{16, 16, text::kAkaCbCkLen, text::kAkaCbBadCk};
constexpr FieldRule kIk{16, 16, text::kAkaCbIkLen, text::kAkaCbBadIk};
constexpr FieldRule kAuts{0, 14, nullptr, text::kAkaCbFailed};

// One length-prefixed field into out (room for rule.max bytes). False
// (logged) when the length is out of range or the field leaves the record.
bool read_field(ResponseReader& r, const FieldRule& rule, uint8_t* out, int* len) {
    int n = 0;
    if (!r.byte(&n)) {
        log_error(text::kAkaCbFailed);
        return false;
    }
    if (rule.length_text) log_error(rule.length_text, n);
    if (n < rule.min || n > rule.max) {
        log_error(rule.invalid_text, n);
        return false;
    }
    if (!r.bytes(out, n)) {
        log_error(text::kAkaCbFailed);
        return false;
    }
    *len = n;
    return true;
}

void parse_sync_failure(ResponseReader& r, AkaAnswer& a) {
    if (!read_field(r, kAuts, a.auts, &a.auts_len)) return;
    log_error(text::kAkaCbSync1);
    log_error(text::kAkaCbSync2);
    a.status = -2;
    log_error(text::kAkaCbAutsLen, a.auts_len);
}

// Kc follows IK when the service table offers GSM access. False (logged)
// when that Kc is missing or malformed; the run is then a success without
// it, as it is when the table cannot be read or offers no GSM access.
bool read_kc(ResponseReader& r, AkaAnswer& a) {
    uint8_t table[4] = {};
    int32_t accessed = 0;
    if (gsdi_sim_read(GSDI_USIM_SERVICE_TABLE, 0, 0, nullptr, 0, table, 4, 0, &accessed, 0,
                      nullptr) != 0)
        return true;
    log_error(text::kAkaCbTable);
    log_error(text::kAkaCbTableByte, table[3]);
    if ((table[3] & kServiceGsmAccess) == 0) return true;
    int kc_len = 0;
    if (!r.byte(&kc_len)) kc_len = -1;
    if (kc_len != 8 || !r.bytes(a.kc, 8)) {
        log_error(text::kAkaCbBadKc, kc_len);
        return false;
    }
    a.has_kc = true;
    return true;
}

void parse_success(ResponseReader& r, AkaAnswer& a, int32_t mode) {
    int ck_len = 0, ik_len = 0;
    if (!read_field(r, kRes, a.res, &a.res_len) || !read_field(r, kCk, a.ck, &ck_len) ||
        !read_field(r, kIk, a.ik, &ik_len))
        return;
    if (mode != kCardUsim) {
        log_error(text::kWrongMode, mode);
        return;
    }
    if (read_kc(r, a)) log_error(text::kAkaCbSuccess);
    a.status = 0;
}

// read: the response bytes looked at, 0 when the status was not a success.
AkaAnswer parse_answer(const gsdi_cnf_type* cnf, size_t* read) {
    AkaAnswer a;
    *read = 0;
    if (cnf == nullptr) {
        log_error(text::kAkaCbInvalid);
        return a;
    }
    log_error(text::kAkaCbCopy);
    if (cnf->status == GSDI_AUTH_REJECT) {
        log_error(text::kAkaCbReject);
        return a;
    }
    if (cnf->status != GSDI_SUCCESS) {
        log_error(text::kAkaCbFailed);
        return a;
    }
    ResponseReader r{cnf->data, sizeof cnf->data};
    int tag = 0;
    r.byte(&tag);
    log_error(text::kAkaCbTag, static_cast<unsigned>(tag));
    if (tag == kTagSyncFailure) {
        parse_sync_failure(r, a);
    } else if (tag == kTagSuccess) {
        parse_success(r, a, card_mode());
    }
    *read = r.at;
    return a;
}

// The answer into the module: every field, zeros where the result vouches
// for nothing, so no earlier run's values survive a failure.
void commit(const AkaAnswer& a, ModuleState& s) {
    const bool ok = a.status == 0, sync = a.status == -2;
    const AkaAnswer none;
    const AkaAnswer& run = ok ? a : none;  // a failed run's fields count for nothing
    std::memcpy(s.auth_res, run.res, 16);
    std::memcpy(s.auth_ck, run.ck, 16);
    std::memcpy(s.auth_ik, run.ik, 16);
    std::memcpy(s.auth_kc, run.kc, 8);
    s.auth_kc_valid = run.has_kc ? 1 : 0;
    std::memcpy(s.auth_auts, sync ? a.auts : none.auts, 14);
    s.auth_result_len = ok ? a.res_len : sync ? a.auts_len : 0;
    s.auth_status = a.status;
}

// The caller's outputs after a request the modem took: the module's values
// on 0 and -2 (-2: AUTS only), zeros otherwise.
void copy_out(const ModuleState& s, uint8_t* ik, uint8_t* ck, uint8_t* res, uint8_t* auts,
              uint8_t* kc, uint16_t* res_len, uint8_t* kc_valid) {
    const bool ok = s.auth_status == 0, sync = s.auth_status == -2;
    const int32_t len = ok || sync ? s.auth_result_len : 0;
    for (int i = 0; i < 14; ++i) auts[i] = sync ? s.auth_auts[i] : 0;
    for (int i = 0; i < 16; ++i) ck[i] = ok ? s.auth_ck[i] : 0;
    for (int i = 0; i < 16; ++i) ik[i] = ok ? s.auth_ik[i] : 0;
    // After a synchronisation failure res_len is the AUTS length; RES is
    // then no RES at all.
    for (int i = 0; i < len; ++i) res[i] = ok ? s.auth_res[i] : 0;
    *res_len = static_cast<uint16_t>(len);
    for (int i = 0; i < 8; ++i) kc[i] = ok ? s.auth_kc[i] : 0;
    *kc_valid = ok ? s.auth_kc_valid : 0;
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

    request_issued(Awaited::kAka, rand);
    const int rc = gsdi_usim_authentication(rand, 16, autn, 16, GSDI_AUTH_CONTEXT_3G, 0,
                                            AUTH_CLIENT_REF, eap_sim_aka_umei_aka_algo_cb_sip);
    if (rc != 0) {
        request_refused();
        log_error(text::kAkaRefused, rc);
        s.auth_status = rc;
        // A refusal code of -1 or -2 reads as a failure or a synchronisation
        // failure: the outputs must not then look like one's results.
        if (rc == -1 || rc == -2) {
            std::memset(ik, 0, 16);
            std::memset(ck, 0, 16);
            std::memset(auts, 0, 14);
            std::memset(kc, 0, 8);
            *res_len = 0;
            *kc_valid = 0;
        }
    } else {
        if (auth_linux_wait_for_sig_with_timeout(kTimeoutMs) != 0) {
            log_error(text::kTimeExpired);
            s.auth_status = -1;
        }
        copy_out(s, ik, ck, res, auts, kc, res_len, kc_valid);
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
    size_t read = 0;
    const AkaAnswer a = parse_answer(cnf, &read);
    deliver(AnswerSeen{Awaited::kAka, read > 0 ? cnf->data : nullptr, read},
            [&a](ModuleState& s) { commit(a, s); });
}
