// The one clock of a stand-in: see sandbox/virtual_clock.h for its contract.
#include "sandbox/virtual_clock.h"

#include <semaphore.h>
#include <sys/syscall.h>
#include <unistd.h>

#include <algorithm>
#include <cerrno>
#include <cstdio>

#include "sandbox/condwait.h"
#include "sandbox/sandbox.h"

namespace sandbox {

namespace {

constexpr int64_t kNsPerS = 1'000'000'000;
// Requests beyond a century end never, rather than overflowing.
constexpr int64_t kLongestS = int64_t{100} * 365 * 24 * 3600;

// Converts to nanoseconds, e.g. {2, 500000000} gives 2'500'000'000; callers either pass kernel
// times or first check tv_sec against kLongestS, which keeps the product within int64_t.
int64_t to_ns(const timespec& ts) {
    return int64_t{ts.tv_sec} * kNsPerS + ts.tv_nsec;
}

// Rejects negative fields and a tv_nsec of one second or more, so program_sleep and
// program_condwait answer EINVAL before touching the clock.
bool valid(const timespec& ts) {
    return ts.tv_sec >= 0 && ts.tv_nsec >= 0 && ts.tv_nsec < kNsPerS;
}

// The semaphore of a wait that nobody may interrupt.
struct OwnWakeup {
    // The semaphore starts at count 0, so the first sem_wait blocks until a post; the zeroed
    // interrupted flag means interrupted() never reports true for it.
    sandbox_wakeup w{};
    OwnWakeup() { sem_init(&w.sem, 0, 0); }
    ~OwnWakeup() { sem_destroy(&w.sem); }
    OwnWakeup(const OwnWakeup&) = delete;
    OwnWakeup& operator=(const OwnWakeup&) = delete;
};

// An acquire load, so the flag can be read atomically while the semaphore is posted from
// elsewhere.
bool interrupted(const sandbox_wakeup* w) {
    return __atomic_load_n(&w->interrupted, __ATOMIC_ACQUIRE) != 0;
}

}  // namespace

// C trampolines for the sandbox's hook tables. A context that is already
// gone (hooks being removed while a call comes in) leaves the call alone.
struct VirtualClock::Hooks {
    static VirtualClock* of(void* ctx) { return static_cast<VirtualClock*>(ctx); }
    static int gettime(void* ctx, clockid_t, timespec* ts) { return of(ctx)->program_gettime(ts); }
    static int sleep(void* ctx, clockid_t, int flags, const timespec* request, timespec* remain) {
        return of(ctx)->program_sleep(flags, request, remain);
    }
    static int condwait(void* ctx, pthread_cond_t* cond, pthread_mutex_t* mutex, clockid_t,
                        const timespec* abstime) {
        // With no context, or during a sandbox callout, the call returns -1 without entering the
        // clock.
        if (ctx == nullptr || sandbox_in_callout()) return -1;
        return of(ctx)->program_condwait(cond, mutex, abstime);
    }
    static void signalled(void* ctx, pthread_cond_t* cond) {
        if (ctx != nullptr && !sandbox_in_callout()) of(ctx)->program_signalled(cond);
    }
    static void started(void* ctx) { of(ctx)->thread_started(); }
    static void start_failed(void* ctx) { of(ctx)->thread_start_failed(); }
    static void exiting(void* ctx, pthread_t self) { of(ctx)->thread_exiting(self); }
    static void join_begin(void* ctx, pthread_t target) { of(ctx)->join_begin(target); }
    static void join_end(void* ctx, pthread_t) { of(ctx)->join_end(); }
    static int create_error(void* ctx) { return of(ctx)->thread_create_error(); }

    static constexpr sandbox_clock_ops kClock = {gettime, sleep};
    static constexpr sandbox_condwait_ops kCondwait = {condwait, signalled};
    static constexpr sandbox_thread_ops kThreads = {started,    start_failed, exiting,
                                                    join_begin, join_end,     create_error};
};

// start_real_ns_ is the zero of real mode: with a monotonic reading of 5 s here and 7 s later,
// now() gives 2 s.
VirtualClock::VirtualClock(std::mutex& mutex, Options options)
    : mutex_(mutex), options_(std::move(options)) {
    start_real_ns_ = real_now();
}

VirtualClock::~VirtualClock() {
    remove();
}

// Tries the 64-bit call first where the headers define it; otherwise, or if it fails, it falls
// back to SYS_clock_gettime.
int64_t VirtualClock::real_now() const {
    // Straight to the kernel: the sandbox's clock_gettime may be this clock.
#if defined(SYS_clock_gettime64)
    struct {
        int64_t sec;
        int64_t nsec;
    } t64{};
    if (syscall(SYS_clock_gettime64, CLOCK_MONOTONIC, &t64) == 0)
        return t64.sec * kNsPerS + t64.nsec;
#endif
    timespec ts{};
    syscall(SYS_clock_gettime, CLOCK_MONOTONIC, &ts);
    return to_ns(ts);
}

// Does nothing in real mode or when already installed; remove() clears the same three hook tables
// in reverse order.
void VirtualClock::install() {
    if (!is_virtual() || installed_) return;
    sandbox_set_thread_observer(&Hooks::kThreads, this);
    sandbox_set_condwait(&Hooks::kCondwait, this);
    sandbox_set_clock(&Hooks::kClock, this);
    installed_ = true;
}

void VirtualClock::remove() {
    if (!installed_) return;
    sandbox_set_clock(nullptr, nullptr);
    sandbox_set_condwait(nullptr, nullptr);
    sandbox_set_thread_observer(nullptr, nullptr);
    installed_ = false;
}

// The Lock argument only shows that the caller holds mutex_; real mode counts from construction,
// virtual mode reads virtual_now_.
int64_t VirtualClock::now(const Lock&) const {
    return is_virtual() ? virtual_now_.load(std::memory_order_acquire)
                        : real_now() - start_real_ns_;
}

// ---- events ---------------------------------------------------------------

void VirtualClock::schedule(Lock& held, int64_t at, Action action) {
    // Keyed by (time, sequence), so events due at the same moment run in the order they were
    // scheduled.
    events_.emplace(std::make_pair(at, next_event_seq_++), std::move(action));
    // A sleeping real-mode wait learns of an earlier wake-up time.
    if (!is_virtual()) changed(held);
}

void VirtualClock::cancel_scheduled(Lock&) {
    events_.clear();
}

// kNever when nothing is scheduled, so min() over deadlines ignores the queue.
int64_t VirtualClock::next_event() const {
    return events_.empty() ? kNever : events_.begin()->first.first;
}

// With events at 5 and 8 and now 6, only the first runs; an action scheduling another event at 6
// or earlier has it run in this same loop.
void VirtualClock::run_due(Lock& held, int64_t now) {
    while (!events_.empty() && events_.begin()->first.first <= now) {
        // Taken off first: the action may schedule or cancel.
        Action action = std::move(events_.begin()->second);
        events_.erase(events_.begin());
        action(held, now);
    }
}

// After running due events, changed() lets every waiter recheck its condition.
void VirtualClock::catch_up(Lock& held) {
    if (next_event() > now(held)) return;
    run_due(held, now(held));
    changed(held);
}

// ---- waits ----------------------------------------------------------------

bool VirtualClock::over(const Waiter& w) {
    // Checked in this order; relaxed load suffices since callers hold mutex_.
    if (w.signalled || w.deadline <= virtual_now_.load(std::memory_order_relaxed)) return true;
    if (w.interruptible && interrupted(w.wake)) return true;
    return w.ready != nullptr && *w.ready && (*w.ready)();
}

// Readiness wins over interruption, and interruption over the deadline, when several hold at once.
VirtualClock::WaitEnd VirtualClock::end_of(const Waiter& w) {
    if (w.ready != nullptr && *w.ready && (*w.ready)()) return WaitEnd::kReady;
    if (w.interruptible && interrupted(w.wake)) return WaitEnd::kInterrupted;
    return WaitEnd::kDeadline;
}

// w must still be in waiters_.
void VirtualClock::forget(Waiter* w) {
    waiters_.erase(std::find(waiters_.begin(), waiters_.end(), w));
}

// The Waiter lives on this stack frame, so it is taken out of waiters_ before returning; a
// non-interruptible wait gets its own semaphore.
VirtualClock::WaitEnd VirtualClock::wait(Lock& held, const std::function<bool()>& ready,
                                         int64_t deadline, sandbox_wakeup* interruptible) {
    OwnWakeup own;
    Waiter w;
    w.ready = &ready;
    w.deadline = deadline;
    w.wake = interruptible != nullptr ? interruptible : &own.w;
    w.interruptible = interruptible != nullptr;
    waiters_.push_back(&w);
    const WaitEnd end = is_virtual() ? wait_virtual(held, w) : wait_real(held, w);
    forget(&w);
    return end;
}

VirtualClock::WaitEnd VirtualClock::wait_real(Lock& held, Waiter& w) {
    for (;;) {
        catch_up(held);
        if (*w.ready && (*w.ready)()) return WaitEnd::kReady;
        if (w.interruptible && interrupted(w.wake)) return WaitEnd::kInterrupted;
        const int64_t t = now(held);
        if (t >= w.deadline) return WaitEnd::kDeadline;
        // Wake at least once a second, so that nothing can strand us.
        const int64_t until = std::min({w.deadline, next_event(), t + kNsPerS});
        // Elapsed virtual time is turned back into an absolute monotonic time for sem_clockwait.
        const int64_t at = start_real_ns_ + until;
        const timespec ts{static_cast<time_t>(at / kNsPerS), static_cast<long>(at % kNsPerS)};
        // The result of sem_clockwait is not used: timeout, post or EINTR all lead back to
        // catch_up and the checks.
        held.unlock();
        sem_clockwait(&w.wake->sem, CLOCK_MONOTONIC, &ts);
        held.lock();
    }
}

VirtualClock::WaitEnd VirtualClock::wait_virtual(Lock& held, Waiter& w) {
    if (over(w)) return end_of(w);
    // waiting_ counts threads that are blocked; if this was the last running one, advance_if_idle
    // may move time forward at once.
    ++waiting_;
    advance_if_idle(held);
    // running is set by release_waiters or program_signalled, which also take this thread out of
    // waiting_.
    while (!w.running) {
        if (w.interruptible && interrupted(w.wake)) {
            // Runs again from the moment its handler started.
            w.running = true;
            --waiting_;
            break;
        }
        held.unlock();
        sem_wait(&w.wake->sem);  // EINTR or a post: look again either way
        held.lock();
    }
    return end_of(w);
}

// Real mode posts every waiter so each recomputes its wake-up time; virtual mode releases only
// those whose wait is over.
void VirtualClock::changed(Lock&) {
    if (!is_virtual()) {
        for (Waiter* w : waiters_) sem_post(&w->wake->sem);
        return;
    }
    release_waiters();
}

void VirtualClock::release_waiters() {
    for (Waiter* w : waiters_) {
        // Skipping released waiters keeps waiting_ from being lowered twice for one thread.
        if (w->running || !over(*w)) continue;
        w->running = true;
        --waiting_;
        sem_post(&w->wake->sem);
    }
}

void VirtualClock::advance_if_idle(Lock& held) {
    // A thread whose wait a signal handler interrupted runs again: time must
    // not move past it.
    release_waiters();
    // With live_ 2 and both waiting, one until 5 s and an event at 3 s: time jumps to 3 s, the
    // event runs, and if nobody is released the loop moves on to 5 s.
    while (waiting_ >= live_ && live_ > 0) {
        // Every thread waits: nothing changes unless time moves on.
        int64_t next = next_event();
        for (const Waiter* w : waiters_) {
            if (!w->running) next = std::min(next, w->deadline);
        }
        // Nothing can end any wait; stalled_ makes the message print only once.
        if (next == kNever) {
            if (!stalled_) {
                std::fprintf(stderr,
                             "%s: every thread waits and nothing is scheduled; the virtual "
                             "clock stops at %.6f s\n",
                             options_.name.c_str(),
                             static_cast<double>(virtual_now_.load()) / kNsPerS);
            }
            stalled_ = true;
            release_waiters();  // those that look at stalled()
            break;
        }
        // Time only moves forward; a deadline already behind virtual_now_ just releases its
        // waiter.
        if (next > virtual_now_.load(std::memory_order_relaxed)) {
            virtual_now_.store(next, std::memory_order_release);
        }
        run_due(held, virtual_now_.load(std::memory_order_relaxed));
        release_waiters();
    }
}

void VirtualClock::add_spurious_wakeups(Lock&, int n) {
    // Each pending wakeup makes one later condition wait return 0 at once.
    spurious_pending_ += n;
}

void VirtualClock::clear_spurious_wakeups(Lock&) {
    spurious_pending_ = 0;
    spurious_given_ = 0;
}

// ---- the program's calls ------------------------------------------------------

int VirtualClock::program_gettime(timespec* ts) {
    const int64_t now = virtual_now_.load(std::memory_order_acquire);
    if (options_.clock_error) {
        // A nonzero result from clock_error becomes the negative errno returned.
        if (const int e = options_.clock_error(now)) return -e;
    }
    // With epoch_ns 100 s and virtual time 2.5 s, the program sees 102 s and 500000000 ns.
    const int64_t t = options_.epoch_ns + now;
    ts->tv_sec = static_cast<time_t>(t / kNsPerS);
    ts->tv_nsec = static_cast<long>(t % kNsPerS);
    return 0;
}

int VirtualClock::program_sleep(int flags, const timespec* request, timespec* remain) {
    // Errors come back as negative errno values, unlike program_condwait.
    if (request == nullptr) return -EFAULT;
    if (!valid(*request)) return -EINVAL;
    if (options_.on_sleep) options_.on_sleep(flags, *request);
    Lock held(mutex_);
    int64_t deadline = kNever;
    // Requests of a century or more become kNever.
    if (request->tv_sec < kLongestS) {
        const int64_t r = to_ns(*request);
        // An absolute 103 s with epoch 100 s sleeps until virtual 3 s; a time before the epoch
        // gives a past deadline and returns at once.
        deadline = (flags & TIMER_ABSTIME) ? r - options_.epoch_ns : virtual_now_.load() + r;
    }
    wait(held, {}, deadline);
    // A relative sleep always reports no time remaining.
    if (remain != nullptr && !(flags & TIMER_ABSTIME)) *remain = {0, 0};
    return 0;
}

int VirtualClock::program_condwait(pthread_cond_t* cond, pthread_mutex_t* mutex,
                                   const timespec* abstime) {
    // Returns a positive errno, as pthread condition waits do.
    if (abstime == nullptr || !valid(*abstime)) return EINVAL;
    OwnWakeup own;
    Waiter w;
    w.cond = cond;
    w.wake = &own.w;
    w.deadline = abstime->tv_sec < kLongestS ? to_ns(*abstime) - options_.epoch_ns : kNever;
    Lock held(mutex_);
    // The program's mutex stays locked and no Waiter is registered.
    if (spurious_pending_ > 0) {
        // Woken with nothing signalled, the mutex still held, as a
        // condition wait may return.
        --spurious_pending_;
        ++spurious_given_;
        return 0;
    }
    // An already-past deadline returns without giving up the program's mutex.
    if (over(w)) return ETIMEDOUT;
    waiters_.push_back(&w);
    // Lets program_signalled skip mutex_ when no condition wait is in progress.
    cond_waiters_.fetch_add(1, std::memory_order_relaxed);
    ++waiting_;
    advance_if_idle(held);
    if (!w.running) {
        // The program's mutex is given up only once the wait is known, so
        // that a signal sent under it cannot be missed.
        pthread_mutex_unlock(mutex);
        while (!w.running) {
            held.unlock();
            sem_wait(&own.w.sem);
            held.lock();
        }
        // The program's mutex before the clock's, as on the way in.
        held.unlock();
        pthread_mutex_lock(mutex);
        held.lock();
    }
    forget(&w);
    cond_waiters_.fetch_sub(1, std::memory_order_relaxed);
    // Anything but a signal, including a stall release, is reported as a timeout.
    return w.signalled ? 0 : ETIMEDOUT;
}

void VirtualClock::program_signalled(pthread_cond_t* cond) {
    // Relaxed fast path; no lock is taken when no thread is in a condition wait.
    if (cond_waiters_.load(std::memory_order_relaxed) == 0) return;
    Lock held(mutex_);
    for (Waiter* w : waiters_) {
        // Every unreleased waiter on this condition is released, not only one.
        if (w->cond != cond || w->running) continue;
        w->signalled = true;
        w->running = true;
        --waiting_;
        sem_post(&w->wake->sem);
    }
}

// ---- the program's threads ----------------------------------------------------

int VirtualClock::thread_create_error() {
    Lock held(mutex_);
    // Counts every creation attempt from 1, so thread_error can fail, say, the third.
    const int64_t n = ++creations_;
    return options_.thread_error ? options_.thread_error(n) : 0;
}

void VirtualClock::thread_started() {
    Lock held(mutex_);
    ++live_;
}

void VirtualClock::thread_start_failed() {
    Lock held(mutex_);
    // One fewer thread may run, so time may move if the rest all wait.
    --live_;
    advance_if_idle(held);
}

void VirtualClock::thread_exiting(pthread_t self) {
    Lock held(mutex_);
    --live_;
    bool joined = false;
    for (Join& j : joins_) {
        if (pthread_equal(j.target, self) && j.counted) {
            j.counted = false;  // its joiner runs again
            --waiting_;
            joined = true;
        }
    }
    // Remembered so that a later join of this thread does not count the joiner as waiting.
    if (!joined) ended_.push_back(self);
    advance_if_idle(held);
}

void VirtualClock::join_begin(pthread_t target) {
    Lock held(mutex_);
    const auto done = std::find_if(ended_.begin(), ended_.end(),
                                   [&](pthread_t t) { return pthread_equal(t, target); });
    // The joiner counts as waiting only if its target has not already ended.
    const bool counted = done == ended_.end();
    if (!counted) ended_.erase(done);
    joins_.push_back({pthread_self(), target, counted});
    if (counted) {
        ++waiting_;
        advance_if_idle(held);
    }
}

void VirtualClock::join_end() {
    Lock held(mutex_);
    const pthread_t self = pthread_self();
    for (auto it = joins_.begin(); it != joins_.end(); ++it) {
        if (pthread_equal(it->joiner, self)) {
            if (it->counted) --waiting_;  // the join failed without the thread ending
            joins_.erase(it);
            break;
        }
    }
}

}  // namespace sandbox
