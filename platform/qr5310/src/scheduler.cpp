/*
 * Coordinates blocking waits of sandboxed threads under a shared mutex, against either the real
 * monotonic clock or a virtual clock that moves forward only when every live thread is waiting. In
 * virtual mode install_hooks routes the sandbox's clock reads and sleeps through hook_gettime and
 * hook_sleep, and the thread observer callbacks keep the live_ and waiting_ counts that
 * advance_if_idle compares. Each wait puts a stack-allocated Waiter into waiters_, and changed or
 * release_waiters posts its semaphore once its predicate, deadline or interrupt flag lets it go
 * on. The EventSource supplies the next scheduled time and applies events as the clock reaches
 * them. Methods taking a Lock expect mutex_ held; the hook and thread callbacks lock it
 * themselves.
 */
#include "qr5310/scheduler.h"

#include <semaphore.h>
#include <sys/syscall.h>
#include <time.h>
#include <unistd.h>

#include <algorithm>
#include <cerrno>
#include <cstdio>

#include "sandbox/sandbox.h"

namespace qr5310 {

namespace {

constexpr int64_t kNsPerS = 1'000'000'000;

// Widens tv_sec before multiplying so the product cannot overflow a narrow time_t; {2, 500000000}
// gives 2,500,000,000.
int64_t to_ns(const timespec& ts) { return int64_t{ts.tv_sec} * kNsPerS + ts.tv_nsec; }

Scheduler* of(void* ctx) { return static_cast<Scheduler*>(ctx); }

// The clock id is ignored, so every clock the sandbox routes here reads the same virtual time.
int hook_gettime(void* ctx, clockid_t, timespec* ts) { return of(ctx)->hook_gettime(ts); }
int hook_sleep(void* ctx, clockid_t, int flags, const timespec* req, timespec* rem) {
    return of(ctx)->hook_sleep(flags, req, rem);
}
const sandbox_clock_ops kClockOps = {hook_gettime, hook_sleep};

void on_started(void* ctx) { of(ctx)->thread_started(); }
void on_start_failed(void* ctx) { of(ctx)->thread_start_failed(); }
void on_exiting(void* ctx, pthread_t self) { of(ctx)->thread_exiting(self); }
void on_join_begin(void* ctx, pthread_t target) { of(ctx)->join_begin(target); }
void on_join_end(void* ctx, pthread_t target) { of(ctx)->join_end(target); }
// Returns the error thread_create_error picks for this creation, or 0 to let it proceed.
int on_create(void* ctx) { return of(ctx)->thread_create_error(); }
const sandbox_thread_ops kThreadOps = {on_started, on_start_failed, on_exiting, on_join_begin,
                                       on_join_end, on_create};

// The semaphore of a wait that nobody may interrupt.
struct OwnWakeup {
    sandbox_wakeup w{};
    // Starts at 0, so the first sem_wait blocks until changed or release_waiters posts.
    OwnWakeup() { sem_init(&w.sem, 0, 0); }
    ~OwnWakeup() { sem_destroy(&w.sem); }
    OwnWakeup(const OwnWakeup&) = delete;
    OwnWakeup& operator=(const OwnWakeup&) = delete;
};

// An acquire load, because the flag can be set without this scheduler's mutex, as when a handled
// signal ends the wait.
bool interrupted(const sandbox_wakeup* w) {
    return __atomic_load_n(&w->interrupted, __ATOMIC_ACQUIRE) != 0;
}

}  // namespace

Scheduler::Scheduler(std::mutex& mutex, bool virtual_clock, EventSource& events)
    : mutex_(mutex), virtual_(virtual_clock), events_(events) {
    // Real-mode now() counts from this point, so simulation time 0 is when the Scheduler was
    // built.
    start_real_ns_ = real_now();
}

Scheduler::~Scheduler() { remove_hooks(); }

int64_t Scheduler::real_now() const {
    // Straight to the kernel: the sandbox's clock_gettime may be this very
    // scheduler.
    timespec ts{};
#if defined(SYS_clock_gettime64)
    // Two 64-bit fields so the 64-bit time call can be used where timespec is narrower; if that
    // call fails or is absent, the plain clock_gettime syscall below is used.
    struct {
        int64_t sec;
        int64_t nsec;
    } t64{};
    if (syscall(SYS_clock_gettime64, CLOCK_MONOTONIC, &t64) == 0) return t64.sec * kNsPerS + t64.nsec;
#endif
    syscall(SYS_clock_gettime, CLOCK_MONOTONIC, &ts);
    return to_ns(ts);
}

int64_t Scheduler::now(const Lock&) {
    // Both modes give simulation nanoseconds without any epoch; virtual time changes only in
    // advance_if_idle.
    return virtual_ ? virtual_now_.load() : real_now() - start_real_ns_;
}

void Scheduler::catch_up(Lock& held) {
    // Applies every event already due, then calls changed so waiters recheck predicates those
    // events may have made true; wait_real runs this on each loop turn.
    const int64_t t = now(held);
    if (events_.next_event_ns() <= t) {
        events_.apply_events(t);
        changed(held);
    }
}

void Scheduler::install_hooks() {
    // Only virtual mode hooks the sandbox, and only once; in real mode threads keep the real
    // clock.
    if (!virtual_ || hooks_) return;
    sandbox_set_thread_observer(&kThreadOps, this);
    sandbox_set_clock(&kClockOps, this);
    hooks_ = true;
}

void Scheduler::remove_hooks() {
    // Also run by the destructor, because the hooks carry this as their context pointer and must
    // not outlive it.
    if (!hooks_) return;
    sandbox_set_clock(nullptr, nullptr);
    sandbox_set_thread_observer(nullptr, nullptr);
    hooks_ = false;
}

Scheduler::WaitEnd Scheduler::wait(Lock& held, const std::function<bool()>& ready,
                                   int64_t deadline, sandbox_wakeup* interruptible) {
    // The Waiter lives in this frame, so it is erased from waiters_ before returning and no later
    // changed or release_waiters reaches a dead frame. Without a caller's wakeup the wait uses its
    // own semaphore and can never end as Interrupted; an empty ready leaves only the deadline.
    OwnWakeup own;
    Waiter w{&ready, deadline, interruptible != nullptr ? interruptible : &own.w,
             interruptible != nullptr};
    waiters_.push_back(&w);
    const WaitEnd end = virtual_ ? wait_virtual(held, w) : wait_real(held, w);
    waiters_.erase(std::find(waiters_.begin(), waiters_.end(), &w));
    return end;
}

Scheduler::WaitEnd Scheduler::wait_real(Lock& held, Waiter& w) {
    for (;;) {
        // Checks run in order ready, interrupted, deadline, so a predicate already true wins over
        // a deadline that has also passed.
        catch_up(held);
        if (*w.ready && (*w.ready)()) return WaitEnd::Ready;
        if (w.interruptible && interrupted(w.wake)) return WaitEnd::Interrupted;
        const int64_t t = now(held);
        if (t >= w.deadline) return WaitEnd::Deadline;
        // Wake at least once a second, so that nothing can strand us.
        const int64_t until = std::min({w.deadline, events_.next_event_ns(), t + kNsPerS});
        // Converts back to an absolute CLOCK_MONOTONIC time: at 2.3 s with no deadline and the
        // next event at 5 s, until is 3.3 s and the sleep ends at start_real_ns_ plus 3.3 s.
        const int64_t at = start_real_ns_ + until;
        const timespec ts{static_cast<time_t>(at / kNsPerS), static_cast<long>(at % kNsPerS)};
        // The mutex is dropped while asleep so other threads can change state and post; timeout,
        // post and EINTR all just lead to another check.
        held.unlock();
        sem_clockwait(&w.wake->sem, CLOCK_MONOTONIC, &ts);
        held.lock();
    }
}

Scheduler::WaitEnd Scheduler::wait_virtual(Lock& held, Waiter& w) {
    // The fallback result is Deadline, so a waiter released with neither ready nor interrupted
    // true reports the deadline.
    auto end = [&] {
        if (*w.ready && (*w.ready)()) return WaitEnd::Ready;
        if (w.interruptible && interrupted(w.wake)) return WaitEnd::Interrupted;
        return WaitEnd::Deadline;
    };
    if ((*w.ready && (*w.ready)()) || virtual_now_ >= w.deadline ||
        (w.interruptible && interrupted(w.wake))) {
        return end();
    }
    // Counted as waiting before advance_if_idle runs, so this thread already counts as blocked
    // when all threads are compared with waiting_.
    ++waiting_;
    advance_if_idle(held);
    while (!w.running) {
        if (w.interruptible && interrupted(w.wake)) {
            // Undoes its own count the way release_waiters would, keeping waiting_ matched with
            // the waiters that are not running.
            w.running = true;
            --waiting_;
            break;
        }
        held.unlock();
        sem_wait(&w.wake->sem);  // EINTR or a post: look again either way
        held.lock();
    }
    return end();
}

void Scheduler::changed(Lock&) {
    // Real-mode waiters poll and recheck on any post; virtual waiters stay in their loop until
    // running is set, so they must go through release_waiters.
    if (!virtual_) {
        for (Waiter* w : waiters_) sem_post(&w->wake->sem);
        return;
    }
    release_waiters();
}

void Scheduler::release_waiters() {
    // Each not-yet-running waiter whose deadline passed, predicate holds or interrupt flag is set
    // is marked running, leaves the waiting_ count and gets exactly one post; running keeps a
    // later call from counting it twice.
    for (Waiter* w : waiters_) {
        if (w->running) continue;
        if (w->deadline <= virtual_now_ || (*w->ready && (*w->ready)()) ||
            (w->interruptible && interrupted(w->wake))) {
            w->running = true;
            --waiting_;
            sem_post(&w->wake->sem);
        }
    }
}

void Scheduler::advance_if_idle(Lock&) {
    // A thread whose wait a signal handler interrupted runs again: time
    // must not move past it.
    release_waiters();
    // Example: two live threads asleep until 3 s and 5 s at 1 s with no event: next is 3 s, the
    // first is released, waiting_ drops to 1 and the loop ends. With no live thread counted
    // nothing advances.
    while (waiting_ >= live_ && live_ > 0) {
        // Every thread waits: nothing changes unless time moves on.
        int64_t next = events_.next_event_ns();
        for (const Waiter* w : waiters_) {
            if (!w->running) next = std::min(next, w->deadline);
        }
        if (next == kNever) {
            // stalled_ latches, so the message appears once and time stays where it is.
            if (!stalled_) {
                std::fprintf(stderr,
                             "qr5310: every thread waits and nothing is scheduled; the virtual "
                             "clock stops at %.6f s\n",
                             static_cast<double>(virtual_now_) / kNsPerS);
            }
            stalled_ = true;
            break;
        }
        // Time never moves backwards: an overdue next leaves it as is, yet events are applied and
        // waiters released.
        if (next > virtual_now_) virtual_now_.store(next, std::memory_order_release);
        events_.apply_events(virtual_now_);
        release_waiters();
    }
}

int Scheduler::hook_gettime(timespec* ts) {
    // Reads virtual time without the mutex; inside a fault window [from_ns, to_ns) the read fails
    // with the negated error.
    const int64_t now = virtual_now_.load(std::memory_order_acquire);
    for (const ClockFault& f : clock_faults_) {
        if (now >= f.from_ns && now < f.to_ns) return -f.error;
    }
    const int64_t t = kVirtualEpochNs + now;
    ts->tv_sec = static_cast<time_t>(t / kNsPerS);
    ts->tv_nsec = static_cast<long>(t % kNsPerS);
    return 0;
}

int Scheduler::hook_sleep(int flags, const timespec* request, timespec* remain) {
    if (request == nullptr) return -EFAULT;
    if (request->tv_nsec < 0 || request->tv_nsec >= kNsPerS || request->tv_sec < 0) return -EINVAL;
    Lock held(mutex_);
    // Sleeps beyond a century end never, rather than overflowing.
    constexpr int64_t kLongest = int64_t{100} * 365 * 24 * 3600;
    int64_t deadline = kNever;
    if (request->tv_sec < kLongest) {
        const int64_t r = to_ns(*request);
        // Absolute requests come in the program's clock, so the epoch is taken off; relative ones
        // count from the current virtual time.
        deadline = (flags & TIMER_ABSTIME) ? r - kVirtualEpochNs : virtual_now_ + r;
    }
    // No predicate and no caller's wakeup: only the deadline ends this sleep, so it always returns
    // 0 with nothing remaining.
    wait(held, {}, deadline);
    if (remain != nullptr && !(flags & TIMER_ABSTIME)) *remain = {0, 0};
    return 0;
}

int Scheduler::thread_create_error() {
    Lock held(mutex_);
    // Counts every creation attempt from 1; a fault with first 2 and last 3 fails the second and
    // third creations.
    const int64_t n = ++creations_;
    for (const ThreadFault& f : thread_faults_) {
        if (n >= f.first && n <= f.last) return f.error;
    }
    return 0;
}

void Scheduler::thread_started() {
    Lock held(mutex_);
    ++live_;
}

void Scheduler::thread_start_failed() {
    Lock held(mutex_);
    // One fewer live thread may mean all remaining ones now wait, so time may advance.
    --live_;
    advance_if_idle(held);
}

void Scheduler::thread_exiting(pthread_t self) {
    Lock held(mutex_);
    --live_;
    bool joined = false;
    // A joiner already blocked on this thread resumes, so it stops counting as waiting; otherwise
    // the thread is remembered in ended_ so a later join of it is not counted.
    for (Join& j : joins_) {
        if (pthread_equal(j.target, self) && j.counted) {
            j.counted = false;  // its joiner runs again
            --waiting_;
            joined = true;
        }
    }
    if (!joined) ended_.push_back(self);
    advance_if_idle(held);
}

void Scheduler::join_begin(pthread_t target) {
    Lock held(mutex_);
    // A target already ended returns at once from its join, so the joiner is counted as waiting
    // only when the target is still running.
    const auto done = std::find_if(ended_.begin(), ended_.end(),
                                   [&](pthread_t t) { return pthread_equal(t, target); });
    const bool counted = done == ended_.end();
    if (!counted) ended_.erase(done);
    joins_.push_back({pthread_self(), target, counted});
    if (counted) {
        ++waiting_;
        advance_if_idle(held);
    }
}

void Scheduler::join_end(pthread_t) {
    Lock held(mutex_);
    const pthread_t self = pthread_self();
    // Only this joiner's first record goes; when thread_exiting already uncounted it, counted is
    // false here.
    for (auto it = joins_.begin(); it != joins_.end(); ++it) {
        if (pthread_equal(it->joiner, self)) {
            if (it->counted) --waiting_;  // the join failed without the thread ending
            joins_.erase(it);
            break;
        }
    }
}

}  // namespace qr5310
