// The module's state and the hand-over between a requesting call and the
// modem's callback thread.
//
// One request at a time: each operation claims the module first and fails
// at once if another holds it. A request is numbered when it is issued;
// callbacks come in request order, one per accepted request, so the n-th
// callback belongs to the n-th accepted request. A callback that is not the
// awaited request's (the late answer of a request that timed out, or a
// surplus one) is dropped before it touches the results, and completion is
// a flag checked around the wait, so spurious wake-ups and early answers
// cannot be mistaken for, or lose, an answer.
#pragma once

#include <pthread.h>

#include <atomic>
#include <cstdint>

namespace subscred {

constexpr uint32_t kClientRef = 183824;  // AUTH_CLIENT_REF
constexpr int32_t kGsmSimTimeoutMs = 2000;
constexpr int32_t kTimeoutMs = 1000;
constexpr int32_t kCardUsim = 1;
constexpr int32_t kCardGsm = 2;

struct ModuleState {
    int32_t gsdi_card_mode = 0;  // 1 USIM, 2 GSM SIM, 0 never refreshed; under auth_mutex
    uint64_t eap_client_id = 0;  // MMGSDI client identifier; atomic loads and stores only
    pthread_mutex_t auth_mutex = PTHREAD_MUTEX_INITIALIZER;
    pthread_cond_t auth_cond = PTHREAD_COND_INITIALIZER;
    int32_t auth_status = 0;  // 0, -1, -2 or a refusal code
    uint8_t auth_sres[4]{};
    uint8_t auth_kc[8]{};
    uint8_t auth_auts[14]{};
    uint8_t auth_res[16]{};
    uint8_t auth_ck[16]{};
    uint8_t auth_ik[16]{};
    int32_t auth_result_len = 0;  // RES length, or AUTS length after a synchronisation failure
    uint8_t auth_kc_valid = 0;
    char eap_imsi[20]{};  // not terminated
    int32_t eap_imsi_length = 0;
    bool imsi_refused = false;  // the last read's file did not decode

    // The hand-over, under auth_mutex.
    uint32_t requests_accepted = 0;  // requests the modem took, counted from 1
    uint32_t callbacks_seen = 0;     // answers counted against them
    uint32_t awaited = 0;            // number of the request being waited for, 0 for none
    bool answered = false;           // the awaited request's answer is in

    std::atomic<bool> busy{false};  // an operation is in progress

    // Buffers handed to the modem with a GSM algorithm run; it may write
    // them until it answers, however late.
    uint8_t modem_sres[4]{};
    uint8_t modem_kc[8]{};
};

extern ModuleState g_state;

// Error-priority log line under the library's tag.
void log_error(const char* format, ...) __attribute__((format(printf, 1, 2)));

// Claims the module for one operation; false (and logged) when another
// operation holds it. release_module ends the claim.
bool claim_module();
void release_module();

// Refreshes the card mode; returns the mode now stored.
int32_t auth_update_card_mode();
int32_t card_mode();

// Numbers the request about to be issued (before the modem call, since the
// answer may come before the call returns); request_refused undoes it when
// the modem refused.
void request_issued();
void request_refused();

// For a callback: locks the module, and says whether this answer is the
// awaited one (then the caller writes the results and calls answer_done)
// or must be dropped. finish_answer signals and unlocks on every path.
bool begin_answer();
void finish_answer(bool accepted);

}  // namespace subscred
