// pthread_cond_clockwait on a monotonic clock, routed to a virtual clock's
// hook while one is installed; pthread_cond_signal and pthread_cond_broadcast
// reported to it.
#include "sandbox/condwait.h"

#include <dlfcn.h>

#include <atomic>

namespace {

// Set by sandbox_set_condwait. While ops is null, every call goes straight to the next definition
// of the function.
std::atomic<const sandbox_condwait_ops*> g_ops{nullptr};
std::atomic<void*> g_ctx{nullptr};

// Only these clocks are routed to the hook, so waits on CLOCK_REALTIME always take the real path.
bool monotonic(clockid_t clock) {
    return clock == CLOCK_MONOTONIC || clock == CLOCK_MONOTONIC_RAW ||
           clock == CLOCK_MONOTONIC_COARSE || clock == CLOCK_BOOTTIME;
}

using ClockWait = int (*)(pthread_cond_t*, pthread_mutex_t*, clockid_t, const struct timespec*);
using Wake = int (*)(pthread_cond_t*);

// Resolves the next definition after this library with dlsym(RTLD_NEXT) and caches it in the slot.
// Two first calls at the same time may both resolve it, and both store the same pointer.
template <typename F>
F next(std::atomic<F>& slot, const char* name) {
    F f = slot.load(std::memory_order_acquire);
    if (f == nullptr) {
        f = reinterpret_cast<F>(dlsym(RTLD_NEXT, name));
        slot.store(f, std::memory_order_release);
    }
    return f;
}

ClockWait real_clockwait() {
    static std::atomic<ClockWait> fn{nullptr};
    return next(fn, "pthread_cond_clockwait");
}

void report(pthread_cond_t* cond) {
    const sandbox_condwait_ops* ops = g_ops.load(std::memory_order_acquire);
    if (ops != nullptr && ops->signalled != nullptr) {
        ops->signalled(g_ctx.load(std::memory_order_acquire), cond);
    }
}

}  // namespace

extern "C" void sandbox_set_condwait(const sandbox_condwait_ops* ops, void* ctx) {
    // The context first, so that a waiter that sees the new handlers sees
    // their context too.
    g_ctx.store(ctx, std::memory_order_release);
    g_ops.store(ops, std::memory_order_release);
}

extern "C" int pthread_cond_clockwait(pthread_cond_t* cond, pthread_mutex_t* mutex, clockid_t clock,
                                      const struct timespec* abstime) {
    const sandbox_condwait_ops* ops = g_ops.load(std::memory_order_acquire);
    if (ops != nullptr && ops->wait != nullptr && monotonic(clock)) {
        const int rc =
            ops->wait(g_ctx.load(std::memory_order_acquire), cond, mutex, clock, abstime);
        // A result of -1 from the hook means it declined the wait, so the real wait runs. Any
        // other value is returned as the wait's result.
        if (rc != -1) return rc;
    }
    return real_clockwait()(cond, mutex, clock, abstime);
}

extern "C" int pthread_cond_signal(pthread_cond_t* cond) {
    static std::atomic<Wake> fn{nullptr};
    // The hook is told about the condition before the real signal is sent.
    report(cond);
    return next(fn, "pthread_cond_signal")(cond);
}

extern "C" int pthread_cond_broadcast(pthread_cond_t* cond) {
    static std::atomic<Wake> fn{nullptr};
    report(cond);
    return next(fn, "pthread_cond_broadcast")(cond);
}
