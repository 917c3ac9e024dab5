// The program's signal handlers run behind the sandbox's wrapper, which
// tells a wait in the same thread that a handler ran and whether the call
// is to fail with EINTR.
#include <gtest/gtest.h>

#include <pthread.h>
#include <semaphore.h>
#include <signal.h>
#include <time.h>

#include <atomic>
#include <cerrno>
#include <thread>

#include "sandbox/sandbox.h"

namespace {

std::atomic<int> g_signo{0};
std::atomic<bool> g_had_info{false};
std::atomic<int> g_in_callout{-1};

void plain_handler(int signo) {
    g_signo.store(signo);
    g_in_callout.store(sandbox_in_callout());
}
// The wake-up the handler looks at, and what it saw there.
std::atomic<sandbox_wakeup*> g_watched{nullptr};
std::atomic<int> g_interrupted_seen{-1};

void info_handler(int signo, siginfo_t* info, void*) {
    g_signo.store(signo);
    g_had_info.store(info != nullptr && info->si_signo == signo);
    if (sandbox_wakeup* w = g_watched.load()) {
        g_interrupted_seen.store(__atomic_load_n(&w->interrupted, __ATOMIC_ACQUIRE));
    }
}

// A registered wake-up for the calling thread, taken back at the end.
struct Wakeup {
    sandbox_wakeup w{};
    sandbox_wakeup* before;
    Wakeup() {
        sem_init(&w.sem, 0, 0);
        before = sandbox_set_wakeup(&w);
    }
    ~Wakeup() {
        sandbox_set_wakeup(before);
        sem_destroy(&w.sem);
    }
    bool posted() { return sem_trywait(&w.sem) == 0; }
    int interrupted() const { return __atomic_load_n(&w.interrupted, __ATOMIC_ACQUIRE); }
};

// Puts back a signal's disposition at the end of a test.
struct Restore {
    int signo;
    struct sigaction saved {};
    explicit Restore(int s) : signo(s) { sigaction(s, nullptr, &saved); }
    ~Restore() { sigaction(signo, &saved, nullptr); }
};

TEST(SandboxSignals, AHandlerWithoutRestartInterruptsAndWakesTheThread) {
    Restore restore(SIGUSR1);
    struct sigaction sa = {};
    sa.sa_sigaction = info_handler;
    sigemptyset(&sa.sa_mask);
    sa.sa_flags = SA_SIGINFO;
    ASSERT_EQ(sigaction(SIGUSR1, &sa, nullptr), 0);
    struct sigaction seen = {};
    ASSERT_EQ(sigaction(SIGUSR1, nullptr, &seen), 0);
    EXPECT_EQ(seen.sa_sigaction, info_handler) << "the program sees its own handler";
    EXPECT_EQ(seen.sa_flags & (SA_SIGINFO | SA_RESTART), SA_SIGINFO);

    g_signo = 0;
    {
        Wakeup wake;
        g_watched = &wake.w;
        raise(SIGUSR1);
        g_watched = nullptr;
        EXPECT_EQ(g_signo.load(), SIGUSR1);
        EXPECT_TRUE(g_had_info.load()) << "the handler got its siginfo";
        EXPECT_EQ(wake.interrupted(), 1);
        // What the handler does may end other threads; by then the wait
        // must know that this thread runs again.
        EXPECT_EQ(g_interrupted_seen.load(), 1) << "marked before the handler ran";
        EXPECT_TRUE(wake.posted());
        EXPECT_FALSE(wake.posted()) << "posted once";
    }
    // No wake-up registered: the handler still runs, nothing else happens.
    g_signo = 0;
    raise(SIGUSR1);
    EXPECT_EQ(g_signo.load(), SIGUSR1);
}

TEST(SandboxSignals, ARestartingHandlerFromSignalWakesWithoutInterrupting) {
    Restore restore(SIGUSR2);
    ASSERT_NE(signal(SIGUSR2, plain_handler), SIG_ERR);
    struct sigaction seen = {};
    ASSERT_EQ(sigaction(SIGUSR2, nullptr, &seen), 0);
    EXPECT_EQ(seen.sa_handler, plain_handler);
    EXPECT_NE(seen.sa_flags & SA_RESTART, 0) << "signal() restarts, as the C library's does";
    EXPECT_EQ(seen.sa_flags & SA_SIGINFO, 0);

    g_signo = 0;
    Wakeup wake;
    raise(SIGUSR2);
    EXPECT_EQ(g_signo.load(), SIGUSR2);
    EXPECT_TRUE(wake.posted()) << "the handler ran behind the wrapper";
    EXPECT_EQ(wake.interrupted(), 0);
    EXPECT_EQ(signal(SIGUSR2, SIG_DFL), plain_handler) << "the previous handler is the program's";
}

TEST(SandboxSignals, OnlyTheThreadThatRanTheHandlerIsWoken) {
    Restore restore(SIGUSR1);
    struct sigaction sa = {};
    sa.sa_handler = plain_handler;
    sigemptyset(&sa.sa_mask);
    ASSERT_EQ(sigaction(SIGUSR1, &sa, nullptr), 0);
    Wakeup mine;
    std::atomic<bool> registered{false};
    std::atomic<int> interrupted{0};
    std::thread blocked([&] {
        Wakeup wake;
        registered = true;
        // Blocks as a simulated wait does, until a handler interrupts it
        // (or ten seconds pass, for a failure that does not hang).
        timespec until{};
        clock_gettime(CLOCK_REALTIME, &until);
        until.tv_sec += 10;
        while (wake.interrupted() == 0) {
            if (sem_timedwait(&wake.w.sem, &until) != 0 && errno == ETIMEDOUT) break;
        }
        interrupted = wake.interrupted();
    });
    while (!registered) std::this_thread::yield();
    g_signo = 0;
    pthread_kill(blocked.native_handle(), SIGUSR1);
    blocked.join();
    EXPECT_EQ(interrupted.load(), 1);
    EXPECT_EQ(g_signo.load(), SIGUSR1);
    EXPECT_FALSE(mine.posted()) << "another thread's handler does not wake this one";
    EXPECT_EQ(mine.interrupted(), 0);
}

// A clock whose sleep is interrupted by a signal, as a simulated wait may be.
int no_time(void*, clockid_t, struct timespec* ts) {
    *ts = {};
    return 0;
}
int raising_sleep(void*, clockid_t, int, const struct timespec*, struct timespec*) {
    raise(SIGUSR1);
    return 0;
}
const sandbox_clock_ops kRaisingClock = {no_time, raising_sleep};

TEST(SandboxSignals, AHandlerInterruptingACallOutRunsAsTheProgram) {
    Restore restore(SIGUSR1);
    ASSERT_NE(signal(SIGUSR1, plain_handler), SIG_ERR);
    g_in_callout = -1;
    sandbox_set_clock(&kRaisingClock, nullptr);
    const struct timespec span = {0, 1000};
    nanosleep(&span, nullptr);
    sandbox_set_clock(nullptr, nullptr);
    EXPECT_EQ(g_in_callout.load(), 0) << "outside the call-out while the handler ran";
    EXPECT_EQ(sandbox_in_callout(), 0);
}

}  // namespace
