// Module state, bring-up, client registration, the card-mode refresh and
// the hand-over between a waiting request and the modem's callback.
#include "state.h"

#include <android/log.h>
#include <errno.h>

#include <cstdarg>
#include <cstdlib>
#include <cstring>

#include "deadline.h"
#include "export.h"
#include "log_texts.h"
#include "modem/vendor/gsdi.h"
#include "modem/vendor/mmgsdi.h"
#include "modem/vendor/oncrpc.h"
#include "subscred/modem_callbacks.h"
#include "subscred/subscred.h"

namespace subscred {

// Constant-initialised: all zero, lock and condition ready, before any code runs.
constinit ModuleState g_state;

void log_error(const char* format, ...) {
    va_list args;
    va_start(args, format);
    __android_log_vprint(ANDROID_LOG_ERROR, "T315_sip", format, args);
    va_end(args);
}

bool claim_module() {
    if (g_state.busy.exchange(true, std::memory_order_acquire)) {
        log_error(text::kBusy);
        return false;
    }
    return true;
}

void release_module() {
    g_state.busy.store(false, std::memory_order_release);
}

int32_t auth_update_card_mode() {
    // The modem writes a local; the stored mode changes under the lock, since
    // the AKA callback reads it on the modem's thread.
    int32_t mode = card_mode();
    const int rc = gsdi_get_card_mode(&mode);
    pthread_mutex_lock(&g_state.auth_mutex);
    g_state.gsdi_card_mode = mode;
    pthread_mutex_unlock(&g_state.auth_mutex);
    if (rc != 0) {
        log_error(text::kNotReady);
    } else {
        log_error(text::kCardMode, mode);
    }
    return mode;
}

int32_t card_mode() {
    pthread_mutex_lock(&g_state.auth_mutex);
    const int32_t mode = g_state.gsdi_card_mode;
    pthread_mutex_unlock(&g_state.auth_mutex);
    return mode;
}

void request_issued(Awaited kind, const uint8_t* rand) {
    ScopedLock lock(&g_state.auth_mutex);
    ModuleState& s = g_state;
    s.awaited = kind;
    s.answered = false;
    s.awaited_inputs = RunInputs{};
    if (rand != nullptr) std::memcpy(s.awaited_inputs.rand, rand, 16);
}

void request_refused() {
    ScopedLock lock(&g_state.auth_mutex);
    g_state.awaited = Awaited::kNone;
}

bool awaits(const AnswerSeen& answer) {
    const ModuleState& s = g_state;
    if (s.awaited == Awaited::kNone || s.answered || answer.kind != s.awaited) {
        log_error(text::kStale);
        return false;
    }
    // The response bytes of a recent answer of its kind taken for another
    // RAND: a repeat of that answer, not this one's. (The card answers the
    // same RAND alike, and different RANDs, for all practical purposes,
    // never.)
    if (answer.bytes != nullptr) {
        for (const TakenAnswer& t : s.taken_answers[static_cast<size_t>(answer.kind)]) {
            if (t.length == answer.length && std::memcmp(t.bytes, answer.bytes, t.length) == 0 &&
                !(t.inputs == s.awaited_inputs)) {
                log_error(text::kRepeat);
                return false;
            }
        }
    }
    return true;
}

void answer_taken(const AnswerSeen& answer) {
    ModuleState& s = g_state;
    s.answered = true;
    s.awaited = Awaited::kNone;  // anything more is for nobody
    const auto kind = static_cast<size_t>(answer.kind);
    if (answer.bytes != nullptr && answer.length <= GSDI_MAX_RESPONSE) {
        TakenAnswer& t = s.taken_answers[kind][s.next_answer[kind]];
        s.next_answer[kind] = static_cast<uint8_t>((s.next_answer[kind] + 1) % kRememberedAnswers);
        t.inputs = s.awaited_inputs;
        std::memcpy(t.bytes, answer.bytes, answer.length);
        t.length = answer.length;
    }
    pthread_cond_signal(&s.auth_cond);
}

namespace {

// The condition wait against the monotonic clock. bionic has
// pthread_cond_clockwait from API level 30; before that its
// pthread_cond_timedwait_monotonic_np does the same.
int wait_monotonic(const timespec& deadline) {
#if defined(__ANDROID__) && __ANDROID_API__ < 30
    return pthread_cond_timedwait_monotonic_np(&g_state.auth_cond, &g_state.auth_mutex, &deadline);
#else
    return pthread_cond_clockwait(&g_state.auth_cond, &g_state.auth_mutex, CLOCK_MONOTONIC,
                                  &deadline);
#endif
}

}  // namespace

}  // namespace subscred

using namespace subscred;

SUBSCRED_EXPORT int32_t auth_linux_wait_for_sig_with_timeout(int32_t timeout_ms) {
    pthread_mutex_lock(&g_state.auth_mutex);
    timespec now{};
    clock_gettime(CLOCK_MONOTONIC, &now);
    const timespec deadline = auth_deadline(now, timeout_ms);
    while (!g_state.answered) {
        if (wait_monotonic(deadline) == ETIMEDOUT) break;
    }
    const bool answered = g_state.answered;
    g_state.answered = false;                         // consumed
    if (!answered) g_state.awaited = Awaited::kNone;  // its answer, should it come, is dropped
    pthread_mutex_unlock(&g_state.auth_mutex);
    return answered ? 0 : -1;
}

SUBSCRED_EXPORT void eap_sim_client_call_sip(int32_t status, uint32_t cnf,
                                             const mmgsdi_cnf_type* cnf_ptr) {
    log_error(text::kRegEnter, status);
    log_error(text::kRegCnf, cnf, static_cast<unsigned>(status));
    uint32_t size = 0;
    qcril_mmgsdi_cnf_copy_header* copy =
        qcril_mmgsdi_alloc_and_copy_mmgsdi_cnf(0, cnf, cnf_ptr, &size);
    if (copy == nullptr || size == 0) {
        log_error(text::kRegNull);
        std::free(copy);
        return;
    }
    uint64_t id = 0;
    std::memcpy(&id, copy->cnf_ptr, sizeof id);  // the first 8 bytes, in memory order
    // Read on the client's thread: one untearable store (a 32-bit ARM would
    // otherwise write the two halves separately).
    __atomic_store_n(&g_state.eap_client_id, id, __ATOMIC_RELEASE);
    std::free(copy);
}

SUBSCRED_EXPORT void UwCard_init(void) {
    log_error(text::kInit);
    oncrpc_init();
    oncrpc_task_start();
    cmcb_app_init();
    gsdi_expcb_app_init();
    gstk_expcb_app_init();
    pbmlibcb_app_init();
    wmscb_app_init();
    mmgsdilibcb_app_init();
    if (gsdi_exp_null() == 0) log_error(text::kGsdiNull);
    if (mmgsdilib_null() == 0) log_error(text::kMmgsdiNull);
    if (wms_null() == 0) log_error(text::kWmsNull);
    if (nv_null() == 0) log_error(text::kNvNull);
    gsdi_init(1);
    mmgsdi_client_id_reg(eap_sim_client_call_sip, 0);
    auth_update_card_mode();
}
