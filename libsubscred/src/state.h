// The module's state and the hand-over between a requesting call and the
// modem's callback thread.
//
// One request at a time: each operation claims the module first and fails
// at once if another holds it. Each request carries a client reference of
// its own (AUTH_CLIENT_REF in the low bits, the request's number above),
// which the modem echoes in its answer; a callback hands its answer over
// through deliver, which commits it only when it echoes the awaited
// request's reference. Completion is a flag checked around the wait, so an
// answer that comes early, late, twice or for nobody, or a spurious
// wake-up, is never mistaken for the awaited answer nor loses it.
#pragma once

#include <pthread.h>

#include <atomic>
#include <cstdint>

namespace subscred {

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

    // The hand-over, under auth_mutex.
    uint32_t requests_issued = 0;  // numbers the requests' references
    uint32_t awaited_ref = 0;      // reference of the request waited for, 0 for none
    bool answered = false;         // the awaited request's answer is in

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

// Locks a mutex for the life of the object.
struct ScopedLock {
    explicit ScopedLock(pthread_mutex_t* m) : mutex(m) { pthread_mutex_lock(mutex); }
    ~ScopedLock() { pthread_mutex_unlock(mutex); }
    ScopedLock(const ScopedLock&) = delete;
    ScopedLock& operator=(const ScopedLock&) = delete;
    pthread_mutex_t* mutex;
};

// Makes the request about to be issued the awaited one (before the modem
// call, since the answer may come before the call returns) and returns the
// client reference it carries. request_refused abandons it when the modem
// refused.
uint32_t request_issued();
void request_refused();

// Whom an answer says it answers: the client reference its record echoes,
// or unknown (a null record).
struct AnswerRef {
    bool known;
    uint32_t ref;
};

// True when an answer with this reference is the awaited one; under
// auth_mutex. An unknown reference is taken by the request in progress
// (callers hand over only a failure with it).
bool awaits(AnswerRef ref);
// After commit: marks the answer in, wakes the waiter. Or logs the drop.
void answer_taken(bool taken);

// Hands an answer over: takes the lock, and when the answer is the awaited
// request's, lets commit write it into the module state and wakes the
// waiting call; otherwise drops it (logged). commit runs under the lock.
template <typename Commit>
void deliver(AnswerRef ref, Commit&& commit) {
    ScopedLock lock(&g_state.auth_mutex);
    const bool taken = awaits(ref);
    if (taken) commit(g_state);
    answer_taken(taken);
}

}  // namespace subscred
