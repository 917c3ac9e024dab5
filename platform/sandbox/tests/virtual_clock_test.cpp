// The virtual clock's contract: time moves only when every thread waits,
// to the earliest deadline or event, and each kind of wait ends as its
// header says.
#include "sandbox/virtual_clock.h"

#include <gtest/gtest.h>

#include <pthread.h>
#include <semaphore.h>
#include <signal.h>
#include <time.h>

#include <sched.h>

#include <atomic>
#include <cerrno>
#include <string>
#include <thread>

#include "sandbox/sandbox.h"

namespace {

using sandbox::kNever;
using sandbox::VirtualClock;

// One millisecond in nanoseconds; the epoch is 100,000 ms (100 s) in nanoseconds, where each
// installed clock starts.
constexpr int64_t kMs = 1'000'000;
constexpr int64_t kEpoch = 100'000 * kMs;

// Folds seconds and nanoseconds into one count; while a Rig is installed this reads the virtual
// clock, so it equals kEpoch before any wait.
int64_t monotonic_ns() {
    timespec ts{};
    clock_gettime(CLOCK_MONOTONIC, &ts);
    return int64_t{ts.tv_sec} * 1'000'000'000 + ts.tv_nsec;
}

// Splits a non-negative count, e.g. 1500 ms gives {1, 500000000}; callers never pass a negative
// count.
timespec at_ns(int64_t ns) {
    return {static_cast<time_t>(ns / 1'000'000'000), static_cast<long>(ns % 1'000'000'000)};
}

// A virtual clock installed for one case, the test thread as main thread.
struct Rig {
    // Declared before the clock, which takes it by reference, so the mutex outlives the clock on
    // destruction.
    std::mutex m;
    // The name given here prefixes the stall message checked in the stall test.
    VirtualClock clock{m, {VirtualClock::Mode::kVirtual, kEpoch, "clock_test", {}, {}, {}}};
    // Installs in the constructor and removes in the destructor, so each row gets a fresh clock at
    // its epoch.
    Rig() { clock.install(); }
    ~Rig() { clock.remove(); }
};

TEST(VirtualClockContract, SleepsEndExactlyAtTheirDeadline) {
    struct Row {
        const char* name;
        int flags;
        int64_t request_ns;  // relative, or absolute on the program's clock
        int rc;              // clock_nanosleep's result
        int64_t elapsed_ns;
    };
    // Relative sleeps and absolute deadlines both end exactly at the deadline; a deadline already
    // past returns at once without moving time.
    const Row rows[] = {
        {"relative", 0, 1500 * kMs, 0, 1500 * kMs},
        {"absolute", TIMER_ABSTIME, kEpoch + 2000 * kMs, 0, 2000 * kMs},
        {"absolute in the past", TIMER_ABSTIME, kEpoch - 1, 0, 0},
        {"zero", 0, 0, 0, 0},
        {"nanoseconds out of range", 0, -1, EINVAL, 0},
    };
    for (const Row& row : rows) {
        SCOPED_TRACE(row.name);
        // A new Rig per row, so the clock starts at kEpoch each time.
        Rig rig;
        EXPECT_EQ(monotonic_ns(), kEpoch) << "the clock starts at its epoch";
        // A negative request marks the invalid row: it becomes {0, 1000000000}, whose nanoseconds
        // are out of range, so the call fails with EINVAL.
        timespec request = at_ns(row.request_ns < 0 ? 0 : row.request_ns);
        if (row.request_ns < 0) request.tv_nsec = 1'000'000'000;
        // Starts nonzero so that the check below proves a relative sleep wrote back a zero
        // remainder; absolute sleeps are not checked.
        timespec remain{1, 1};
        EXPECT_EQ(clock_nanosleep(CLOCK_MONOTONIC, row.flags, &request, &remain), row.rc);
        // Exact, because the clock jumps straight to the deadline when every thread waits.
        EXPECT_EQ(monotonic_ns() - kEpoch, row.elapsed_ns);
        if (row.rc == 0 && row.flags == 0) {
            EXPECT_EQ(remain.tv_sec + remain.tv_nsec, 0);
        }
    }
}

TEST(VirtualClockContract, TimedConditionWaitEndsBySignalOrAtItsDeadline) {
    struct Row {
        const char* name;
        int64_t signal_at_ns;  // when a second thread signals (kNever: it does not)
        int64_t deadline_ns;   // the wait's, from the start
        int spurious;          // wake-ups owed
        int rc;
        int64_t ended_ns;
    };
    // Time moves to the earlier of the signaller's wake and the waiter's deadline; an owed
    // spurious wake-up ends the wait with 0 at time 0, before anyone signals.
    const Row rows[] = {
        {"signalled before the deadline", 300 * kMs, 1000 * kMs, 0, 0, 300 * kMs},
        {"deadline before the signal", 2000 * kMs, 1000 * kMs, 0, ETIMEDOUT, 1000 * kMs},
        {"nobody signals", kNever, 700 * kMs, 0, ETIMEDOUT, 700 * kMs},
        {"a spurious wake-up is owed", kNever, 700 * kMs, 1, 0, 0},
    };
    for (const Row& row : rows) {
        SCOPED_TRACE(row.name);
        Rig rig;
        {
            std::unique_lock held(rig.m);
            // Takes the lock held on rig.m.
            rig.clock.add_spurious_wakeups(held, row.spurious);
        }
        pthread_mutex_t mutex = PTHREAD_MUTEX_INITIALIZER;
        pthread_cond_t cond = PTHREAD_COND_INITIALIZER;
        std::thread signaller([&] {
            if (row.signal_at_ns == kNever) return;
            const timespec when = at_ns(kEpoch + row.signal_at_ns);
            // Sleeping on the virtual clock, this thread counts as waiting, so time can move while
            // both threads wait.
            clock_nanosleep(CLOCK_MONOTONIC, TIMER_ABSTIME, &when, nullptr);
            pthread_mutex_lock(&mutex);
            pthread_cond_signal(&cond);
            pthread_mutex_unlock(&mutex);
        });
        const timespec deadline = at_ns(kEpoch + row.deadline_ns);
        pthread_mutex_lock(&mutex);
        const int rc = pthread_cond_clockwait(&cond, &mutex, CLOCK_MONOTONIC, &deadline);
        // trylock fails because this thread holds the mutex again after the wait returns.
        EXPECT_NE(pthread_mutex_trylock(&mutex), 0) << "the mutex is held again";
        pthread_mutex_unlock(&mutex);
        EXPECT_EQ(rc, row.rc);
        // Read before the join, since the signaller may still sleep on to its own later time.
        EXPECT_EQ(monotonic_ns() - kEpoch, row.ended_ns);
        signaller.join();
        std::unique_lock held(rig.m);
        // Every owed spurious wake-up was handed out, and none beyond.
        EXPECT_EQ(rig.clock.spurious_wakeups_given(held), row.spurious);
    }
}

// Counts handler runs, so the signaller can tell when the handler has run.
std::atomic<int> g_handled{0};
void on_usr1(int) {
    g_handled.fetch_add(1);
}

TEST(VirtualClockContract, BlockingWaitEndsByPredicateDeadlineOrInterrupt) {
    struct Row {
        const char* name;
        int64_t ready_at_ns;  // an event makes the predicate hold (kNever: none)
        int64_t deadline_ns;
        int64_t signal_at_ns;  // a second thread signals the waiter (kNever: none)
        int sa_flags;
        VirtualClock::WaitEnd end;
        int64_t ended_ns;
    };
    using End = VirtualClock::WaitEnd;
    // When an event and the deadline fall on the same instant the predicate wins; a handler
    // without SA_RESTART ends the wait, one with it runs but the wait goes on to its deadline.
    const Row rows[] = {
        {"predicate by an event", 400 * kMs, 1000 * kMs, kNever, 0, End::kReady, 400 * kMs},
        {"predicate at the deadline wins", 1000 * kMs, 1000 * kMs, kNever, 0, End::kReady,
         1000 * kMs},
        {"deadline", 3000 * kMs, 1000 * kMs, kNever, 0, End::kDeadline, 1000 * kMs},
        {"interrupted by a handler", kNever, kNever, 250 * kMs, 0, End::kInterrupted, 250 * kMs},
        {"a restarting handler does not end it", kNever, 900 * kMs, 250 * kMs, SA_RESTART,
         End::kDeadline, 900 * kMs},
    };
    // Saved once and put back after all rows.
    struct sigaction saved {};
    sigaction(SIGUSR1, nullptr, &saved);
    for (const Row& row : rows) {
        SCOPED_TRACE(row.name);
        struct sigaction act {};
        act.sa_handler = on_usr1;
        act.sa_flags = row.sa_flags;
        sigemptyset(&act.sa_mask);
        ASSERT_EQ(sigaction(SIGUSR1, &act, nullptr), 0);
        g_handled = 0;
        Rig rig;
        // Registered for this thread and passed to wait, so a handler run behind the sandbox's
        // wrapper can post it and mark the wait interrupted.
        sandbox_wakeup wake{};
        sem_init(&wake.sem, 0, 0);
        sandbox_wakeup* before = sandbox_set_wakeup(&wake);
        bool ready = false;
        const pthread_t waiter = pthread_self();
        std::thread signaller([&] {
            if (row.signal_at_ns == kNever) return;
            const timespec when = at_ns(kEpoch + row.signal_at_ns);
            clock_nanosleep(CLOCK_MONOTONIC, TIMER_ABSTIME, &when, nullptr);
            // Aimed at the waiting main thread, so its handler runs there.
            pthread_kill(waiter, SIGUSR1);
            // Running until the handler has run: the waiter is known to be
            // interrupted before this thread's end lets time move again.
            while (g_handled.load() == 0) sched_yield();
        });
        VirtualClock::WaitEnd end;
        int64_t ended;
        {
            std::unique_lock held(rig.m);
            if (row.ready_at_ns != kNever) {
                // Runs the callback at that time, with the lock held, setting the flag the
                // predicate reads.
                rig.clock.schedule(held, row.ready_at_ns,
                                   [&](VirtualClock::Lock&, int64_t) { ready = true; });
            }
            end = rig.clock.wait(
                held, [&] { return ready; }, row.deadline_ns, &wake);
            // now() counts from the epoch, so it is compared with the row's times directly.
            ended = rig.clock.now(held);
        }
        signaller.join();
        // Puts back whatever wake-up was registered before this row.
        sandbox_set_wakeup(before);
        sem_destroy(&wake.sem);
        EXPECT_EQ(end, row.end);
        EXPECT_EQ(ended, row.ended_ns);
        // One signal sent means exactly one handler run.
        EXPECT_EQ(g_handled.load(), row.signal_at_ns == kNever ? 0 : 1);
    }
    sigaction(SIGUSR1, &saved, nullptr);
}

TEST(VirtualClockContract, AllWaitingWithNothingScheduledStallsTheClock) {
    struct Row {
        const char* name;
        int64_t event_at_ns;  // kNever: nothing scheduled
        bool stalls;
        int64_t ended_ns;
    };
    const Row rows[] = {
        {"nothing scheduled", kNever, true, 0},
        {"an event ends the wait", 5000 * kMs, false, 5000 * kMs},
    };
    for (const Row& row : rows) {
        SCOPED_TRACE(row.name);
        Rig rig;
        bool done = false;
        // Captured before the worker starts, so a stall message from either thread is kept.
        testing::internal::CaptureStderr();
        std::thread worker([&] {
            std::unique_lock held(rig.m);
            rig.clock.wait(
                held, [&] { return done; }, kNever);
        });
        bool stalled;
        int64_t ended;
        {
            std::unique_lock held(rig.m);
            // The worker counts from its creation even before it reaches its wait, so the clock
            // cannot move while it is starting.
            EXPECT_EQ(rig.clock.live_threads(held), 2) << "counted from its creation";
            if (row.event_at_ns != kNever) {
                rig.clock.schedule(held, row.event_at_ns,
                                   [&](VirtualClock::Lock&, int64_t) { done = true; });
            }
            // The predicate includes stalled(), so this thread's wait returns rather than hanging
            // once the clock stops.
            rig.clock.wait(
                held, [&] { return done || rig.clock.stalled(held); }, kNever);
            stalled = rig.clock.stalled(held);
            ended = rig.clock.now(held);
            // Running again, this thread ends the worker's wait itself.
            done = true;
            // Tells waiters the state changed so the worker rechecks done; in the stall row
            // nothing else would end its wait.
            rig.clock.changed(held);
        }
        worker.join();
        const std::string said = testing::internal::GetCapturedStderr();
        EXPECT_EQ(stalled, row.stalls);
        EXPECT_EQ(ended, row.ended_ns);
        // The message carries the clock's name and the virtual time it stopped at, zero here.
        EXPECT_EQ(said, row.stalls ? "clock_test: every thread waits and nothing is scheduled; "
                                     "the virtual clock stops at 0.000000 s\n"
                                   : "");
    }
}

TEST(VirtualClockContract, RealModeWaitsEndTheSameWayOnTheHostsClock) {
    struct Row {
        const char* name;
        int64_t event_at_ns;
        int64_t deadline_ns;
        VirtualClock::WaitEnd end;
        int64_t not_before_ns;
    };
    // Real mode only bounds time from below: the host's scheduling may make a wait run late.
    const Row rows[] = {
        {"predicate by an event", 20 * kMs, kNever, VirtualClock::WaitEnd::kReady, 20 * kMs},
        {"deadline", kNever, 20 * kMs, VirtualClock::WaitEnd::kDeadline, 20 * kMs},
    };
    for (const Row& row : rows) {
        SCOPED_TRACE(row.name);
        std::mutex m;
        VirtualClock clock(m, {VirtualClock::Mode::kReal, kEpoch, "clock_test", {}, {}, {}});
        // Returns with the host's clock in place, so monotonic_ns reads real time here.
        clock.install();  // nothing to install: the program keeps the host's clock
        const int64_t host_before = monotonic_ns();
        std::unique_lock held(m);
        bool ready = false;
        if (row.event_at_ns != kNever) {
            clock.schedule(held, row.event_at_ns,
                           [&](VirtualClock::Lock&, int64_t) { ready = true; });
        }
        EXPECT_EQ(clock.wait(
                      held, [&] { return ready; }, row.deadline_ns),
                  row.end);
        EXPECT_GE(clock.now(held), row.not_before_ns);
        // The 20 ms really passed on the host, as well as on the clock's own count.
        EXPECT_GE(monotonic_ns() - host_before, row.not_before_ns) << "the host's clock moved";
    }
}

}  // namespace
