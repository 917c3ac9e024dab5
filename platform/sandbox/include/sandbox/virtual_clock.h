// One clock for a stand-in and the program it serves: the program's sleeps,
// its timed condition waits, a stand-in's own blocking waits and its
// scheduled events all go through it, on simulated time or on the host's.
//
// Time. now() counts nanoseconds from the clock's construction. The program
// sees epoch_ns + now() on its monotonic clocks (CLOCK_MONOTONIC, _RAW,
// _COARSE, CLOCK_BOOTTIME through clock_gettime).
//
// Virtual mode (after install()). Time stands still while any live thread of
// the program runs, and moves only when every live thread waits: in a sleep
// (nanosleep, clock_nanosleep on a monotonic clock, relative or
// TIMER_ABSTIME, sleep, usleep), in a timed condition wait
// (pthread_cond_clockwait on a monotonic clock, which is also what bionic's
// pthread_cond_timedwait_monotonic_np and libstdc++'s steady-clock waits
// come to), in a stand-in's wait(), or in pthread_join for a thread that is
// itself still alive. Then time jumps to the earliest of the waits'
// deadlines and the scheduled events, the events due run (in time order,
// then in the order they were scheduled), and every wait that is over is
// marked running before any of them runs again; the thread that found
// everyone waiting does the jump. So a run depends only on what the program
// does, not on how the host schedules its threads.
//
// What a wait returns.
//   sleep                 0 once the clock reaches the deadline (remain is
//                         zeroed); EINVAL for a bad request, EFAULT for none.
//                         Signals do not end a sleep.
//   timed condition wait  0 when the condition was signalled or broadcast
//                         (the sandbox sees pthread_cond_signal and
//                         pthread_cond_broadcast) or a spurious wake-up was
//                         owed (add_spurious_wakeups), else ETIMEDOUT once
//                         the clock reaches the deadline; the mutex is held
//                         again either way. A signal wakes every simulated
//                         waiter on the condition, which a condition wait
//                         allows. Waits made inside a call-out (a stand-in's
//                         own) run on the real clock, and so does
//                         pthread_cond_timedwait, whose clock (realtime by
//                         default) is the condition's own: its thread
//                         counts as running.
//   wait()                Ready when ready() holds (it wins over the
//                         others), else Interrupted when the caller passed
//                         its registered sandbox_wakeup and a handler
//                         without SA_RESTART ran in the thread, else
//                         Deadline once the clock reaches the deadline.
//
// When every thread waits and nothing is scheduled, nothing can ever happen:
// the clock says so once on standard error ("<name>: every thread waits and
// nothing is scheduled; the virtual clock stops at <t> s"), stalled() turns
// true, the waits whose ready() now holds (one may look at stalled()) end,
// and the others stay blocked.
//
// Threads are counted through the sandbox's thread observer: the thread that
// calls install() counts as the program's main thread, and every thread made
// with pthread_create after it is counted from its creation to its end. A
// thread made before, or by other means, is not seen; one that blocks
// anywhere else (a pipe, a socket, a mutex, an untimed condition wait, a
// wait on another clock) holds time still for as long as it blocks.
//
// Real mode (Mode::kReal). The same calls on the host's monotonic clock, so
// that a stand-in has one code path: nothing is hooked, wait() is a timed
// semaphore wait that wakes at its deadline, at the next event and at least
// once a second, and events run whenever a wait wakes or catch_up() is
// called.
//
// Locking. The clock's state is guarded by the stand-in's mutex, given at
// construction: every call taking a Lock expects it held, and wait()
// releases it while blocked. The program's clock reads never take it.
// Actions of scheduled events and ready() run with it held. A stand-in must
// not signal a condition variable while holding it. Only one clock may be
// installed at a time.
#pragma once

#include <pthread.h>
#include <time.h>

#include <atomic>
#include <cstdint>
#include <functional>
#include <limits>
#include <map>
#include <mutex>
#include <string>
#include <utility>
#include <vector>

struct sandbox_wakeup;

namespace sandbox {

// A deadline that never comes.
constexpr int64_t kNever = std::numeric_limits<int64_t>::max();

class VirtualClock {
public:
    using Lock = std::unique_lock<std::mutex>;
    enum class Mode { kVirtual, kReal };

    struct Options {
        Mode mode = Mode::kVirtual;
        // What the program's monotonic clock reads at time 0 (virtual mode).
        int64_t epoch_ns = 0;
        // Names the stand-in in the stall message.
        std::string name = "sandbox";
        // Told of every sleep of the program, before it waits (virtual mode);
        // flags and request as the program passed them.
        std::function<void(int flags, const timespec& request)> on_sleep;
        // Non-zero: the program's clock read at time now fails with this
        // error number (virtual mode). Called without the mutex.
        std::function<int(int64_t now)> clock_error;
        // Non-zero: the program's n-th pthread_create (counted from 1 since
        // install) fails with this error number (virtual mode).
        std::function<int(int64_t n)> thread_error;
    };

    VirtualClock(std::mutex& mutex, Options options);
    // Removes the hooks when installed.
    ~VirtualClock();
    VirtualClock(const VirtualClock&) = delete;
    VirtualClock& operator=(const VirtualClock&) = delete;

    bool is_virtual() const { return options_.mode == Mode::kVirtual; }

    // Virtual mode: installs the sandbox's clock, condition-wait and thread
    // hooks (the calling thread counts as the main thread). Real mode: does
    // nothing. remove() takes them away again. Call without the mutex.
    void install();
    void remove();

    // Nanoseconds since the clock began.
    int64_t now(const Lock& held) const;

    // Waits until ready() holds, the deadline (in now() terms) passes or,
    // when the caller gives the wake-up it registered with the sandbox for
    // this thread, a handler without SA_RESTART has run in it. ready may be
    // empty (a plain sleep). Releases the mutex while blocked.
    enum class WaitEnd { kReady, kDeadline, kInterrupted };
    WaitEnd wait(Lock& held, const std::function<bool()>& ready, int64_t deadline,
                 sandbox_wakeup* interruptible = nullptr);

    // Something a running thread did may end other threads' waits.
    void changed(Lock& held);

    // Runs action(held, now) when the clock reaches at (at the next
    // catch-up when at has passed), the mutex held. cancel_scheduled drops
    // every event not run yet (an action may call both).
    using Action = std::function<void(Lock& held, int64_t now)>;
    void schedule(Lock& held, int64_t at, Action action);
    void cancel_scheduled(Lock& held);
    // Runs the events due by now and ends the waits they satisfy.
    void catch_up(Lock& held);

    // The program's next n timed condition waits return 0 at once, with
    // nothing signalled (virtual mode); how many were given so far; clear
    // drops those owed and restarts the count.
    void add_spurious_wakeups(Lock& held, int n);
    void clear_spurious_wakeups(Lock& held);
    int spurious_wakeups_given(const Lock&) const { return spurious_given_; }

    // Diagnostics.
    bool stalled(const Lock&) const { return stalled_; }
    int live_threads(const Lock&) const { return live_; }

    // The sandbox hooks' entry points (virtual mode).
    struct Hooks;

private:
    struct Waiter {
        const std::function<bool()>* ready = nullptr;
        int64_t deadline = kNever;
        sandbox_wakeup* wake = nullptr;  // its semaphore is posted to end the wait
        bool interruptible = false;      // wake's interrupted flag ends it too
        pthread_cond_t* cond = nullptr;  // a program's condition wait: its condition
        bool signalled = false;          // that condition was signalled
        bool running = false;            // set by whoever ends the wait
    };
    struct Join {
        pthread_t joiner;
        pthread_t target;
        bool counted;  // counted as waiting
    };

    int64_t real_now() const;
    bool over(const Waiter& w);
    WaitEnd end_of(const Waiter& w);
    WaitEnd wait_real(Lock& held, Waiter& w);
    WaitEnd wait_virtual(Lock& held, Waiter& w);
    void release_waiters();
    void advance_if_idle(Lock& held);
    void run_due(Lock& held, int64_t now);
    int64_t next_event() const;
    void forget(Waiter* w);

    // Hooks.
    int program_gettime(timespec* ts);
    int program_sleep(int flags, const timespec* request, timespec* remain);
    int program_condwait(pthread_cond_t* cond, pthread_mutex_t* mutex, const timespec* abstime);
    void program_signalled(pthread_cond_t* cond);
    int thread_create_error();
    void thread_started();
    void thread_start_failed();
    void thread_exiting(pthread_t self);
    void join_begin(pthread_t target);
    void join_end();

    std::mutex& mutex_;
    const Options options_;
    int64_t start_real_ns_ = 0;  // host monotonic time at the start (real mode)
    // Simulated time: written under the mutex, read without it by the
    // program's clock reads, which may come from inside a stand-in (a
    // sanitizer's allocator reads the monotonic clock).
    std::atomic<int64_t> virtual_now_{0};
    std::map<std::pair<int64_t, uint64_t>, Action> events_;
    uint64_t next_event_seq_ = 0;       // keeps events of one time in order
    std::vector<Waiter*> waiters_;      // threads in a wait of this clock
    std::atomic<int> cond_waiters_{0};  // of those, program condition waits
    std::vector<Join> joins_;           // threads in pthread_join
    std::vector<pthread_t> ended_;      // threads that ended and are not joined yet
    int live_ = 1;                      // the program's threads alive
    int waiting_ = 0;                   // of those, how many wait
    int spurious_pending_ = 0;          // wake-ups owed to the next condition waits
    int spurious_given_ = 0;
    int64_t creations_ = 0;  // pthread_create calls seen
    bool stalled_ = false;   // everyone waited with nothing left to happen
    bool installed_ = false;
};

}  // namespace sandbox
