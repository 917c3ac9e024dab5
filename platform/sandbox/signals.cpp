// sigaction and signal, interposed: the program's handlers run inside a
// wrapper that first tells a simulated driver blocked in the same thread
// (sandbox_set_wakeup). The kernel holds the
// wrapper; the program keeps seeing its own handler and flags.
#include <dlfcn.h>
#include <semaphore.h>
#include <signal.h>

#include <atomic>
#include <cerrno>
#include <cstdint>

#include "state.h"

namespace {

using SigactionFn = int(int, const struct sigaction*, struct sigaction*);

SigactionFn* next_sigaction() {
    static std::atomic<void*> slot{nullptr};
    void* p = slot.load(std::memory_order_acquire);
    if (p == nullptr) {
        p = dlsym(RTLD_NEXT, "sigaction");
        slot.store(p, std::memory_order_release);
    }
    return reinterpret_cast<SigactionFn*>(p);
}

// The program's handler for each signal while the kernel holds the wrapper.
// Read in signal context, so plain lock-free atomics.
struct Installed {
    std::atomic<uintptr_t> handler{0};  // sa_handler or sa_sigaction
    std::atomic<int> flags{0};          // as the program gave them
};
Installed g_installed[NSIG];

// Static TLS, so that the wrapper may read it in signal context.
__attribute__((tls_model("initial-exec"))) thread_local std::atomic<sandbox_wakeup*> t_wakeup{
    nullptr};

bool is_handler(uintptr_t h) {
    return h != reinterpret_cast<uintptr_t>(SIG_DFL) && h != reinterpret_cast<uintptr_t>(SIG_IGN) &&
           h != reinterpret_cast<uintptr_t>(SIG_ERR);
}

void wrapper(int signo, siginfo_t* info, void* context) {
    const uintptr_t h = g_installed[signo].handler.load(std::memory_order_acquire);
    const int flags = g_installed[signo].flags.load(std::memory_order_relaxed);
    // The wait learns of the signal before the handler runs, as a kernel's
    // does: what the handler does may end other threads, and the simulator
    // must already count this one as running when they do.
    if (sandbox_wakeup* w = t_wakeup.load(std::memory_order_relaxed)) {
        const int saved = errno;  // the interrupted code's errno stays as it was
        if (!(flags & SA_RESTART)) __atomic_store_n(&w->interrupted, 1, __ATOMIC_RELEASE);
        sem_post(&w->sem);
        errno = saved;
    }
    if (is_handler(h)) {
        // The handler is the program's own code, whatever it interrupted.
        const int depth = sandbox::leave_callouts();
        if (flags & SA_SIGINFO) {
            reinterpret_cast<void (*)(int, siginfo_t*, void*)>(h)(signo, info, context);
        } else {
            reinterpret_cast<void (*)(int)>(h)(signo);
        }
        sandbox::reenter_callouts(depth);
    }
}

int install(int signo, const struct sigaction* act, struct sigaction* old) {
    SigactionFn* real = next_sigaction();
    if (real == nullptr) return errno = ENOSYS, -1;
    if (signo <= 0 || signo >= NSIG) return real(signo, act, old);
    Installed& slot = g_installed[signo];
    const uintptr_t before = slot.handler.load(std::memory_order_relaxed);
    const int before_flags = slot.flags.load(std::memory_order_relaxed);

    struct sigaction wrapped;
    const struct sigaction* pass = act;
    bool wrapping = false;
    if (act != nullptr) {
        const uintptr_t h = (act->sa_flags & SA_SIGINFO)
                                ? reinterpret_cast<uintptr_t>(act->sa_sigaction)
                                : reinterpret_cast<uintptr_t>(act->sa_handler);
        if (is_handler(h)) {
            wrapping = true;
            wrapped = *act;
            wrapped.sa_sigaction = wrapper;
            wrapped.sa_flags |= SA_SIGINFO;
            pass = &wrapped;
            // Known before the kernel can call the wrapper with it.
            slot.flags.store(act->sa_flags, std::memory_order_relaxed);
            slot.handler.store(h, std::memory_order_release);
        }
    }
    const int rc = real(signo, pass, old);
    if (rc != 0) {
        if (wrapping) {
            slot.flags.store(before_flags, std::memory_order_relaxed);
            slot.handler.store(before, std::memory_order_release);
        }
        return rc;
    }
    if (act != nullptr && !wrapping) slot.handler.store(0, std::memory_order_release);
    if (old != nullptr && old->sa_sigaction == wrapper) {
        old->sa_flags = before_flags;
        if (before_flags & SA_SIGINFO) {
            old->sa_sigaction = reinterpret_cast<void (*)(int, siginfo_t*, void*)>(before);
        } else {
            old->sa_handler = reinterpret_cast<void (*)(int)>(before);
        }
    }
    return 0;
}

}  // namespace

extern "C" {

int sigaction(int signo, const struct sigaction* act, struct sigaction* old) {
    return install(signo, act, old);
}

// What the C library's signal does (BSD semantics: restarting, the signal
// blocked in its handler), through the wrapper.
sighandler_t signal(int signo, sighandler_t handler) {
    struct sigaction act = {};
    struct sigaction old = {};
    act.sa_handler = handler;
    sigemptyset(&act.sa_mask);
    if (signo > 0 && signo < NSIG) sigaddset(&act.sa_mask, signo);
    act.sa_flags = SA_RESTART;
    if (install(signo, &act, &old) < 0) return SIG_ERR;
    return old.sa_handler;
}

sandbox_wakeup* sandbox_set_wakeup(sandbox_wakeup* w) {
    return t_wakeup.exchange(w, std::memory_order_relaxed);
}

}  // extern "C"
