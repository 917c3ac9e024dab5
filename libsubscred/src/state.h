// The module's state and the hand-over between a requesting call and the
// modem's callback thread.
//
// One request at a time: each operation claims the module first and fails
// at once if another holds it. Every request carries the same client
// reference, AUTH_CLIENT_REF, so an answer names no request: a callback
// hands its answer over through deliver, which commits it only while a
// request waits for an answer of that callback's kind, and drops an
// authentication answer that repeats a recent one of its kind taken for
// another RAND than the waiting request's. Completion is a flag checked
// around the wait, so an answer that comes early, twice or for nobody, or a
// spurious wake-up, neither ends a wait it does not answer nor loses the
// answer.
#pragma once

#include <pthread.h>

#include <atomic>
#include <cstddef>
#include <cstdint>

#include "modem/vendor/gsdi.h"

namespace subscred {

constexpr int32_t kGsmSimTimeoutMs = 2000;
constexpr int32_t kTimeoutMs = 1000;
constexpr int32_t kCardUsim = 1;
constexpr int32_t kCardGsm = 2;

// Which callback a request's answer comes through.
enum class Awaited : uint8_t { kNone, kGsmRun, kGsmContext, kAka, kImsi };
constexpr size_t kAwaitedKinds = 5;

// What an authentication request asked the card: its RAND. (AUTN only
// decides whether the card runs; what a run answers, RES, CK, IK and Kc,
// follows from the key and RAND alone.)
struct RunInputs {
    uint8_t rand[16];
    bool operator==(const RunInputs&) const = default;
};

// How many recent answers of each kind a repeat is recognised against.
constexpr size_t kRememberedAnswers = 8;

// An authentication answer taken with a success status: its response bytes
// as the callback read them, and what its request asked. Length 0 before
// the first.
struct TakenAnswer {
    uint8_t bytes[GSDI_MAX_RESPONSE];
    size_t length;
    RunInputs inputs;
};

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
    Awaited awaited = Awaited::kNone;  // the kind of answer the request in progress waits for
    bool answered = false;             // the awaited request's answer is in
    RunInputs awaited_inputs{};        // what the waiting authentication request asked
    // The last kRememberedAnswers such answers of each kind (indexed by
    // Awaited), the newest at next_answer[kind] - 1, round.
    TakenAnswer taken_answers[kAwaitedKinds][kRememberedAnswers]{};
    uint8_t next_answer[kAwaitedKinds]{};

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
// call, since the answer may come before the call returns): its kind and,
// for an authentication run, its RAND (null for an IMSI read).
// request_refused abandons it when the modem refused.
void request_issued(Awaited kind, const uint8_t* rand = nullptr);
void request_refused();

// What a callback knows of its answer: its kind, and for an authentication
// answer with a success status the response bytes it read (null otherwise).
struct AnswerSeen {
    Awaited kind;
    const uint8_t* bytes = nullptr;
    size_t length = 0;
};

// True when the answer is the waiting request's: one waits, for this kind,
// and the answer does not repeat a recent one of its kind taken for another
// RAND. Under auth_mutex; logs a drop.
bool awaits(const AnswerSeen& answer);
// After commit: marks the answer in, remembers its bytes, wakes the waiter.
void answer_taken(const AnswerSeen& answer);

// Hands an answer over: takes the lock, and when the answer is the awaited
// request's, lets commit write it into the module state and wakes the
// waiting call; otherwise drops it (logged) and changes nothing. commit
// runs under the lock.
template <typename Commit>
void deliver(const AnswerSeen& answer, Commit&& commit) {
    ScopedLock lock(&g_state.auth_mutex);
    if (!awaits(answer)) return;
    commit(g_state);
    answer_taken(answer);
}

}  // namespace subscred
