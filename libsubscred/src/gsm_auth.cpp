// GSM authentication: RUN GSM ALGORITHM on a GSM SIM, AUTHENTICATE in the
// GSM context on a USIM.
#include <cstring>

#include "export.h"
#include "log_texts.h"
#include "state.h"
#include "subscred/modem_callbacks.h"
#include "subscred/subscred.h"

using namespace subscred;

namespace {

// What a GSM answer brings, gathered before the module's buffers are
// touched: the answer may turn out not to be the awaited one.
struct GsmAnswer {
    int32_t status = -1;
    bool has_sres = false;
    uint8_t sres[4] = {};
    bool has_kc = false;
    uint8_t kc[8] = {};
};

// read: the response bytes the callback looked at, 0 when the status was
// not a success.
void hand_over(Awaited kind, const gsdi_cnf_type* cnf, size_t read, const GsmAnswer& a) {
    const AnswerSeen seen{kind, read > 0 ? cnf->data : nullptr, read};
    subscred::deliver(seen, [&a](ModuleState& s) {
        if (a.has_sres) std::memcpy(s.auth_sres, a.sres, 4);
        if (a.has_kc) std::memcpy(s.auth_kc, a.kc, 8);
        s.auth_status = a.status;
    });
}

// Waits for the answer of an issued request (rc: the modem call's result),
// with the refusal and time-out handling both card kinds share. Once the
// modem took the request, the outputs hold its SRES and Kc on success and
// zeros on any failure, never an earlier run's.
void run_request(int rc, const char* refused_text, int32_t timeout_ms, uint8_t* kc, uint8_t* sres) {
    if (rc != 0) {
        request_refused();
        log_error("%s", refused_text);
        g_state.auth_status = -1;
        return;
    }
    if (auth_linux_wait_for_sig_with_timeout(timeout_ms) != 0) {
        log_error(text::kTimeExpired);
        g_state.auth_status = -1;
    }
    const bool ok = g_state.auth_status == 0;
    for (int i = 0; i < 4; ++i) sres[i] = ok ? g_state.auth_sres[i] : 0;
    for (int i = 0; i < 8; ++i) kc[i] = ok ? g_state.auth_kc[i] : 0;
}

}  // namespace

SUBSCRED_EXPORT int32_t SIMAuth(const uint8_t* rand, uint8_t* kc, uint8_t* sres) {
    if (rand == nullptr || kc == nullptr || sres == nullptr) {
        log_error(text::kBadArgument, "SIMAuth");
        return -1;
    }
    if (!claim_module()) return -1;
    log_error(text::kSimEnter, card_mode());
    for (int i = 0; i < 16; ++i) log_error(text::kSimRand, rand[i]);
    g_state.auth_status = -1;
    const int32_t mode = auth_update_card_mode();
    if (mode == kCardGsm) {
        std::memset(g_state.auth_sres, 0, 4);
        std::memset(g_state.auth_kc, 0, 8);
        request_issued(Awaited::kGsmRun, rand);
        // The modem gets buffers of the module's, which outlive this call:
        // it may write them after a time-out.
        const int rc =
            gsdi_run_gsm_algorithm(rand, g_state.modem_sres, g_state.modem_kc, AUTH_CLIENT_REF,
                                   eap_sim_aka_umei_sim_algo_ret_sip_cb);
        run_request(rc, text::kSimGsmRefused, kGsmSimTimeoutMs, kc, sres);
    } else if (mode == kCardUsim) {
        request_issued(Awaited::kGsmContext, rand);
        const int rc =
            gsdi_usim_authentication(rand, 16, nullptr, 0, GSDI_AUTH_CONTEXT_GSM, 0,
                                     AUTH_CLIENT_REF, eap_sim_aka_umei_usim_2g_auth_ret_sip_cb);
        run_request(rc, text::kSim3gRefused, kTimeoutMs, kc, sres);
    } else {
        log_error(text::kWrongMode, mode);
        g_state.auth_status = -1;
    }
    // Kc never goes to the log; SRES travels in the clear anyway.
    for (int i = 0; i < 4; ++i) log_error(text::kSres, g_state.auth_sres[i]);
    const int32_t status = g_state.auth_status;
    release_module();
    return status;
}

SUBSCRED_EXPORT void eap_sim_aka_umei_sim_algo_ret_sip_cb(const gsdi_cnf_type* cnf) {
    log_error(text::kGsmCbEnter);
    GsmAnswer a;
    size_t read = 0;
    if (cnf == nullptr || cnf->status != GSDI_SUCCESS) {
        // A failed run's record holds no SRES or Kc worth the name.
        log_error(text::kGsmCbFailed);
    } else {
        log_error(text::kGsmCbCopy);
        std::memcpy(a.sres, cnf->data, 4);
        std::memcpy(a.kc, cnf->data + 4, 8);
        a.has_sres = a.has_kc = true;
        a.status = 0;
        read = 12;
    }
    hand_over(Awaited::kGsmRun, cnf, read, a);
}

SUBSCRED_EXPORT void eap_sim_aka_umei_usim_2g_auth_ret_sip_cb(const gsdi_cnf_type* cnf) {
    log_error(text::kCtxCbEnter);
    GsmAnswer a;
    size_t read = 0;
    if (cnf == nullptr) {
        log_error(text::kCtxCbInvalid);
    } else if (cnf->status != GSDI_SUCCESS) {
        log_error(text::kCtxCbFailed);
    } else if (read = 1; cnf->data[0] != 4) {
        log_error(text::kCtxCbBadSres);
    } else {
        std::memcpy(a.sres, cnf->data + 1, 4);
        a.has_sres = true;
        read = 6;
        if (cnf->data[5] != 8) {
            log_error(text::kCtxCbBadKc);
        } else {
            std::memcpy(a.kc, cnf->data + 6, 8);
            a.has_kc = true;
            read = 14;
            log_error(text::kCtxCbSuccess);
            a.status = 0;
        }
    }
    hand_over(Awaited::kGsmContext, cnf, read, a);
}
