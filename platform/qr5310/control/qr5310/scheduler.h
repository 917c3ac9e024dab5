// Time for the simulator and the program it serves, and every wait in
// between: sleeps, the driver's open and close waits, a data read waiting
// for a conversion.
//
// Real clock: time is the host's monotonic clock since the simulator
// started; waits are timed semaphore waits, and scenario events are applied
// whenever a call comes in or a wait wakes up.
//
// Every wait blocks on a semaphore of its own, so that the sandbox's signal
// wrapper can end it from signal context: the open and close waits are
// interruptible as a kernel's are (a handler installed without SA_RESTART
// that runs in the waiting thread ends the wait, and the request fails with
// EINTR; with SA_RESTART the wait goes on).
//
// Virtual clock: time stands still while any thread of the program runs,
// and moves on only when every thread of the program is waiting: in a
// simulator wait (a sleep through the sandbox's clock hook, an open or close
// wait, a data read waiting for its conversion) or in pthread_join for a
// thread that is itself still alive. Then time jumps to the earliest of the
// sleepers' deadlines and the scenario's next event, the events due are
// applied, and the threads whose wait is over are marked running before any
// of them runs again. The thread that found everyone waiting does the jump.
// So a run depends only on what the program does, not on how the host
// schedules it; a minute of scenario passes in moments. A thread interrupted
// out of a wait runs again from the moment its signal handler starts: time
// does not move past it.
//
// Limits of the virtual clock: threads are counted from the sandbox's thread
// observer, so only threads made with pthread_create after the simulator was
// set up are seen (plus the one that set it up, counted as the main thread);
// a thread that blocks anywhere else (a pipe, a socket, a mutex or condition
// variable held by a waiting thread, a timed wait on another clock) holds
// time still for good; detached threads must not be joined; signals do not
// interrupt a virtual sleep.
#pragma once

#include <pthread.h>

#include <atomic>
#include <cstdint>
#include <functional>
#include <limits>
#include <mutex>
#include <vector>

struct sandbox_wakeup;

namespace qr5310 {

constexpr int64_t kNever = std::numeric_limits<int64_t>::max();

// What the scheduler drives: the scenario's timed events.
class EventSource {
public:
    virtual ~EventSource() = default;
    // The time of the next event not yet applied, or kNever.
    virtual int64_t next_event_ns() const = 0;
    // Applies every event due at or before now.
    virtual void apply_events(int64_t now_ns) = 0;
};

class Scheduler {
public:
    using Lock = std::unique_lock<std::mutex>;

    // mutex guards all simulator state, the scheduler's included.
    Scheduler(std::mutex& mutex, bool virtual_clock, EventSource& events);
    ~Scheduler();
    Scheduler(const Scheduler&) = delete;
    Scheduler& operator=(const Scheduler&) = delete;

    bool is_virtual() const { return virtual_; }
    // Nanoseconds since the start of the simulation. Lock held.
    int64_t now(const Lock& held);
    // What the program's monotonic clock reads at simulation time t.
    static constexpr int64_t kVirtualEpochNs = 100'000'000'000;  // 100 s, like an uptime

    // Applies events due by now (the real clock's catch-up). Lock held.
    void catch_up(Lock& held);
    // Waits until ready() holds or the deadline passes or, when the
    // caller gives the wake-up it registered with the sandbox for this
    // thread, until a handler without SA_RESTART has run in this thread (from
    // that registration on). ready may be empty (a plain sleep). Lock held;
    // released while waiting. Ready wins over the other two.
    enum class WaitEnd { Ready, Deadline, Interrupted };
    WaitEnd wait(Lock& held, const std::function<bool()>& ready, int64_t deadline_ns,
                 sandbox_wakeup* interruptible = nullptr);
    // Something a running thread did may end other threads' waits.
    void changed(Lock& held);

    // Windows of simulation time in which the program's clock reads fail
    // with an error number (virtual clock only). Set before the hooks.
    struct ClockFault {
        int64_t from_ns, to_ns;
        int error;
    };
    void set_clock_faults(std::vector<ClockFault> faults) { clock_faults_ = std::move(faults); }
    // The program's thread creations (counted from 1) that fail with an
    // error number (virtual clock only).
    struct ThreadFault {
        int64_t first, last;
        int error;
    };
    void set_thread_faults(std::vector<ThreadFault> faults) { thread_faults_ = std::move(faults); }

    // Installs the sandbox's clock hook and thread observer (virtual clock
    // only) and removes them again.
    void install_hooks();
    void remove_hooks();

    // Diagnostics.
    bool stalled() const { return stalled_; }
    int live_threads() const { return live_; }

    // The sandbox hooks' entry points.
    int hook_gettime(struct timespec* ts);
    int hook_sleep(int flags, const struct timespec* request, struct timespec* remain);
    int thread_create_error();
    void thread_started();
    void thread_start_failed();
    void thread_exiting(pthread_t self);
    void join_begin(pthread_t target);
    void join_end(pthread_t target);

private:
    struct Waiter {
        const std::function<bool()>* ready;
        int64_t deadline;
        sandbox_wakeup* wake;  // its semaphore is posted to end the wait
        bool interruptible;    // wake's interrupted flag ends it too
        bool running = false;  // set by whoever ends the wait
    };
    struct Join {
        pthread_t joiner;
        pthread_t target;
        bool counted;  // counted as waiting
    };

    int64_t real_now() const;
    // Virtual clock: while every thread waits, move time on and end waits.
    void advance_if_idle(Lock& held);
    WaitEnd wait_real(Lock& held, Waiter& w);
    WaitEnd wait_virtual(Lock& held, Waiter& w);
    // Ends (and wakes) the waits that are over or interrupted.
    void release_waiters();

    std::mutex& mutex_;
    const bool virtual_;
    EventSource& events_;
    int64_t start_real_ns_ = 0;    // host monotonic time at start (real clock)
    // Simulation time on the virtual clock: written under the mutex, read
    // without it by the clock hook, which may be called from inside the
    // simulator (a sanitizer's allocator reads the monotonic clock).
    std::atomic<int64_t> virtual_now_{0};
    int live_ = 1;                 // threads of the program alive
    int waiting_ = 0;              // of those, how many wait
    std::vector<Waiter*> waiters_; // threads in a simulator wait (either clock)
    std::vector<Join> joins_;      // threads in pthread_join
    std::vector<pthread_t> ended_; // threads that ended and are not joined yet
    bool stalled_ = false;         // everyone waited with nothing left to happen
    bool hooks_ = false;
    std::vector<ClockFault> clock_faults_;  // read without the mutex, never changed once hooked
    std::vector<ThreadFault> thread_faults_;
    int64_t creations_ = 0;                 // pthread_create calls seen
};

}  // namespace qr5310
