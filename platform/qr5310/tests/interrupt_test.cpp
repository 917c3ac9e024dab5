// The open and close waits are interruptible as a kernel driver's are: a
// signal handled in the waiting thread ends them with EINTR, unless the
// handler was installed with SA_RESTART, in which case the wait goes on.
#include <gtest/gtest.h>

#include <poll.h>
#include <pthread.h>
#include <signal.h>

#include <atomic>
#include <thread>

#include "client.h"

namespace qr5310::test {
namespace {

std::atomic<int> g_handled{0};
void on_signal(int) {
    g_handled.fetch_add(1);
}

// SIGUSR1 handled for one test, with or without SA_RESTART.
class Handler {
public:
    explicit Handler(bool restart) {
        g_handled = 0;
        struct sigaction sa = {};
        sa.sa_handler = on_signal;
        sigemptyset(&sa.sa_mask);
        sa.sa_flags = restart ? SA_RESTART : 0;
        sigaction(SIGUSR1, &sa, &saved_);
    }
    ~Handler() { sigaction(SIGUSR1, &saved_, nullptr); }

private:
    struct sigaction saved_ {};
};

// Real time passing without a simulator call: on the virtual clock this
// thread keeps running, so simulation time stands still meanwhile.
void pause_ms(int ms) {
    poll(nullptr, 0, ms);
}

// A client thread blocked in one of the waits (the close wait after the
// open wait), and how its request ended.
class Waiter {
public:
    Waiter(Rig& rig, unsigned long request) : rig_(rig), request_(request) {
        thread_ = std::thread([this] {
            Client c;
            int32_t status = -1;
            if (request_ == kGetCloseStatus && c.open_status(&status) != 0) return;
            rc_ = request_ == kGetCloseStatus ? c.close_status(&status) : c.open_status(&status);
            returned_ns_ = rig_.sim->now_ns();
            back_ = true;
        });
    }
    ~Waiter() {
        if (thread_.joinable()) thread_.join();
    }
    // Waits (real time) until the request is in the simulator.
    bool in_wait() {
        for (int i = 0; i < 10000 && rig_.sim->calls(request_) == 0; ++i) pause_ms(1);
        return rig_.sim->calls(request_) == 1;
    }
    void signal() { pthread_kill(thread_.native_handle(), SIGUSR1); }
    bool back() const { return back_; }
    // Waits (real time) for the request to return by itself: joining
    // would let the virtual clock move on to the scenario's next event.
    void wait_back() {
        for (int i = 0; i < 10000 && !back_; ++i) pause_ms(1);
    }
    void join() { thread_.join(); }
    int rc() const { return rc_; }
    double returned_s() const { return seconds(returned_ns_); }

private:
    Rig& rig_;
    unsigned long request_;
    std::atomic<bool> back_{false};
    int rc_ = -1;
    int64_t returned_ns_ = -1;
    std::thread thread_;
};

void wait_for_handler() {
    for (int i = 0; i < 10000 && g_handled == 0; ++i) pause_ms(1);
}

TEST(Interrupt, ACloseWaitEndsWithEintrOnTheVirtualClock) {
    Rig rig("clock virtual\nat 0 open\nat 5 close\nend 10\n");
    Handler handler(false);
    Waiter w(rig, kGetCloseStatus);
    ASSERT_TRUE(w.in_wait());
    w.signal();
    w.wait_back();
    w.join();
    EXPECT_EQ(g_handled.load(), 1);
    EXPECT_EQ(w.rc(), EINTR);
    EXPECT_EQ(w.returned_s(), 0.0) << "time did not move: this thread kept running";
    EXPECT_TRUE(rig.sim->sensor_open());
    ASSERT_FALSE(rig.sim->requests().empty());
    EXPECT_EQ(rig.sim->requests().back().error, EINTR);
}

TEST(Interrupt, AnOpenWaitEndsWithEintrOnTheVirtualClock) {
    Rig rig("clock virtual\nat 5 open\nend 10\n");
    Handler handler(false);
    Waiter w(rig, kGetOpenStatus);
    ASSERT_TRUE(w.in_wait());
    w.signal();
    w.wait_back();
    w.join();
    EXPECT_EQ(w.rc(), EINTR);
    EXPECT_EQ(w.returned_s(), 0.0);
    EXPECT_FALSE(rig.sim->scheduler_stalled());
}

TEST(Interrupt, ACloseWaitEndsWithEintrOnTheRealClock) {
    Rig rig("clock real\nat 0 open\nat 30 close\nend 30\n");
    Handler handler(false);
    Waiter w(rig, kGetCloseStatus);
    ASSERT_TRUE(w.in_wait());
    w.signal();
    w.join();
    EXPECT_EQ(w.rc(), EINTR);
    EXPECT_LT(w.returned_s(), 10.0) << "long before the closing";
}

TEST(Interrupt, WithSaRestartTheCloseWaitGoesOnUntilTheClosing) {
    Rig rig("clock virtual\nat 0 open\nat 5 close\nend 10\n");
    Handler handler(true);
    Waiter w(rig, kGetCloseStatus);
    ASSERT_TRUE(w.in_wait());
    w.signal();
    wait_for_handler();
    ASSERT_EQ(g_handled.load(), 1);
    pause_ms(100);
    EXPECT_FALSE(w.back()) << "still waiting after the handler";
    w.join();  // now every thread waits: time moves on to the closing
    EXPECT_EQ(w.rc(), 0);
    EXPECT_EQ(w.returned_s(), 5.0);
}

TEST(Interrupt, WithSaRestartTheCloseWaitGoesOnOnTheRealClock) {
    Rig rig("clock real\nat 0 open\nat 0.5 close\nend 1\n");
    Handler handler(true);
    Waiter w(rig, kGetCloseStatus);
    ASSERT_TRUE(w.in_wait());
    w.signal();
    wait_for_handler();
    w.join();
    EXPECT_EQ(g_handled.load(), 1);
    EXPECT_EQ(w.rc(), 0);
    EXPECT_GE(w.returned_s(), 0.5);
}

TEST(Interrupt, ASignalHandledBeforeTheRequestDoesNotEndIt) {
    Rig rig("clock virtual\nat 0 open\nat 2 close\nend 10\n");
    Handler handler(false);
    int rc = -1;
    int64_t returned = -1;
    std::thread t([&] {
        Client c;
        int32_t status = -1;
        c.open_status(&status);
        raise(SIGUSR1);
        rc = c.close_status(&status);
        returned = rig.sim->now_ns();
    });
    t.join();
    EXPECT_EQ(g_handled.load(), 1);
    EXPECT_EQ(rc, 0);
    EXPECT_EQ(seconds(returned), 2.0);
}

}  // namespace
}  // namespace qr5310::test
