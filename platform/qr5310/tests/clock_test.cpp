// The clock: on the virtual clock time moves only while every thread of
// the program waits, so a daemon-shaped program runs fast and the same seed
// gives the same trace; on the real clock the waits take real time.
#include <gtest/gtest.h>

#include <pthread.h>
#include <cerrno>

#include <time.h>
#include <vector>

#include <atomic>
#include <chrono>
#include <cstring>
#include <thread>

#include "client.h"
#include "standin.h"

namespace qr5310::test {
namespace {

int64_t monotonic_ns() {
    timespec ts{};
    clock_gettime(CLOCK_MONOTONIC, &ts);
    return int64_t{ts.tv_sec} * 1'000'000'000 + ts.tv_nsec;
}

void sleep_ns(int64_t ns) {
    const timespec ts{static_cast<time_t>(ns / 1'000'000'000),
                      static_cast<long>(ns % 1'000'000'000)};
    nanosleep(&ts, nullptr);
}

const char* kCycles =
    "clock virtual\nhard_iron 20 -10 35\nfuse_rom 128 140 110\nmounting 3\ndelays 20 20 60\n"
    "at 0.5 open\nat 4 delays 20 50 100\nat 6 close\nat 6.5 wake\nat 7 open\nat 11 close\n"
    "start 0 0 0\nfigure8 8 1 50\nmove 1 90 0 0\nhold 3\nend 12\n";

struct RunResult {
    int code;
    std::vector<Published> published;
    std::vector<Happening> happenings;
};

RunResult run_standin(const std::string& text) {
    Rig rig(text);
    RunResult r;
    r.code = standin::run();
    r.published = rig.sim->published();
    r.happenings = rig.sim->happenings();
    EXPECT_FALSE(rig.sim->scheduler_stalled());
    return r;
}

// Results up to each closing. At a closing the main thread and the
// measurement thread run at the same instant and race on the stop flag, as
// they would on a handset, so the last result of a run may come or not.
std::vector<Published> up_to_closings(const std::vector<Published>& all) {
    std::vector<Published> kept;
    for (const Published& p : all) {
        if (p.t_ns < 6'000'000'000 || (p.t_ns >= 7'000'000'000 && p.t_ns < 11'000'000'000))
            kept.push_back(p);
    }
    return kept;
}

bool same(const std::vector<Published>& all_a, const std::vector<Published>& all_b) {
    const std::vector<Published> a = up_to_closings(all_a), b = up_to_closings(all_b);
    if (a.size() != b.size()) return false;
    for (std::size_t i = 0; i < a.size(); ++i) {
        if (a[i].t_ns != b[i].t_ns ||
            std::memcmp(&a[i].record, &b[i].record, sizeof(ResultRecord)) != 0 ||
            a[i].truth.azimuth != b[i].truth.azimuth) {
            return false;
        }
    }
    return true;
}

TEST(VirtualClock, ADaemonShapedProgramRunsTheScenarioDeterministically) {
    const RunResult first = run_standin(kCycles);
    EXPECT_EQ(first.code, -4) << "the open wait fails at the scenario's end";
    // One result per magnetometer period while open: 3.5 s at 20 ms, 2 s
    // at 50 ms, 4 s at 50 ms.
    ASSERT_NEAR(static_cast<double>(up_to_closings(first.published).size()), 175 + 40 + 80, 2);
    // The measurement thread starts at the opening; its first result comes
    // after its 10 ms conversion wait, to the nanosecond.
    EXPECT_EQ(first.published.front().t_ns, 510'000'000);
    // The thread sees the stop request within one period of the closing.
    EXPECT_LE(first.published.back().t_ns, 11'050'000'000);
    std::vector<std::string> texts;
    for (const Happening& h : first.happenings) texts.push_back(h.text);
    EXPECT_EQ(texts, (std::vector<std::string>{"open", "delays 20000000 50000000 100000000",
                                               "close", "wake", "open", "close", "end"}));
    // Nothing is published while the sensor is closed.
    for (const Published& p : first.published) {
        EXPECT_FALSE(p.t_ns > 6'050'000'000 && p.t_ns < 7'000'000'000) << p.t_ns;
    }

    const RunResult second = run_standin(kCycles);
    EXPECT_TRUE(same(first.published, second.published)) << "same seed, same trace";
    EXPECT_EQ(first.happenings.size(), second.happenings.size());

    const RunResult other = run_standin(std::string(kCycles) + "seed 99\n");
    EXPECT_EQ(up_to_closings(other.published).size(), up_to_closings(first.published).size())
        << "timing does not depend on noise";
    EXPECT_FALSE(same(first.published, other.published)) << "another seed, other noise";
}

TEST(VirtualClock, TimeStandsStillWhileAnyThreadRuns) {
    Rig rig("clock virtual\nend 100\n");
    std::atomic<bool> sleeper_back{false};
    int64_t sleeper_woke = 0;
    std::thread sleeper([&] {
        sleep_ns(1'000'000'000);
        sleeper_woke = monotonic_ns();
        sleeper_back = true;
    });
    // This thread keeps running (no simulator call) for a while of real
    // time; the sleeper's second must not pass meanwhile.
    const int64_t t0 = monotonic_ns();
    const auto until = std::chrono::steady_clock::now();  // reads the virtual clock too
    (void)until;
    volatile uint64_t spin = 0;
    for (int i = 0; i < 20'000'000 && !sleeper_back; ++i) spin = spin + 1;
    EXPECT_EQ(monotonic_ns(), t0);
    EXPECT_FALSE(sleeper_back);
    sleeper.join();  // now every thread waits: time moves to the sleeper's deadline
    EXPECT_EQ(sleeper_woke - t0, 1'000'000'000);
    EXPECT_EQ(monotonic_ns() - t0, 1'000'000'000);
}

TEST(VirtualClock, ClockReadsFailInTheirWindowOnly) {
    Rig rig("clock virtual\nfail clock during 1 1.5 EINVAL\nend 100\n");
    timespec ts{};
    EXPECT_EQ(clock_gettime(CLOCK_MONOTONIC, &ts), 0);
    const int64_t start = int64_t{ts.tv_sec} * 1'000'000'000 + ts.tv_nsec;
    sleep_ns(999'999'999);
    EXPECT_EQ(clock_gettime(CLOCK_MONOTONIC, &ts), 0) << "just before the window";
    sleep_ns(1);
    errno = 0;
    EXPECT_EQ(clock_gettime(CLOCK_MONOTONIC, &ts), -1);
    EXPECT_EQ(errno, EINVAL);
    sleep_ns(499'999'999);
    EXPECT_EQ(clock_gettime(CLOCK_MONOTONIC, &ts), -1) << "the window's last nanosecond";
    sleep_ns(1);
    ASSERT_EQ(clock_gettime(CLOCK_MONOTONIC, &ts), 0) << "the window is over";
    EXPECT_EQ(int64_t{ts.tv_sec} * 1'000'000'000 + ts.tv_nsec - start, 1'500'000'000);
    EXPECT_EQ(clock_gettime(CLOCK_REALTIME, &ts), 0) << "other clocks are the host's";
}

TEST(VirtualClock, ChosenThreadCreationsFail) {
    Rig rig("clock virtual\nfail thread call 2 EAGAIN\nend 100\n");
    std::vector<int> results;
    for (int i = 0; i < 3; ++i) {
        pthread_t t;
        const int rc = pthread_create(
            &t, nullptr, [](void*) -> void* { return nullptr; }, nullptr);
        results.push_back(rc);
        if (rc == 0) pthread_join(t, nullptr);
    }
    EXPECT_EQ(results, (std::vector<int>{0, EAGAIN, 0}));
    // The failed creation left no thread counted: time still moves on.
    sleep_ns(1'000'000);
    EXPECT_FALSE(rig.sim->scheduler_stalled());
}

TEST(VirtualClock, SleepsOfSeveralThreadsEndInDeadlineOrder) {
    Rig rig("clock virtual\nend 100\n");
    const int64_t t0 = monotonic_ns();
    std::vector<int64_t> woke(4, 0);
    std::vector<std::thread> threads;
    const int64_t span[4] = {30'000'000, 10'000'000, 20'000'000, 10'000'000};
    for (int i = 0; i < 4; ++i) {
        threads.emplace_back([&, i] {
            sleep_ns(span[i]);
            woke[static_cast<std::size_t>(i)] = monotonic_ns() - t0;
            sleep_ns(5'000'000);  // and once more after waking
        });
    }
    for (std::thread& t : threads) t.join();
    for (int i = 0; i < 4; ++i) EXPECT_EQ(woke[static_cast<std::size_t>(i)], span[i]) << i;
    EXPECT_EQ(monotonic_ns() - t0, 35'000'000);
    // An absolute sleep on the monotonic clock lands exactly too.
    const timespec at{static_cast<time_t>((t0 + 2'000'000'000) / 1'000'000'000),
                      static_cast<long>((t0 + 2'000'000'000) % 1'000'000'000)};
    EXPECT_EQ(clock_nanosleep(CLOCK_MONOTONIC, TIMER_ABSTIME, &at, nullptr), 0);
    EXPECT_EQ(monotonic_ns() - t0, 2'000'000'000);
}

TEST(RealClock, WaitsTakeRealTime) {
    // Taken before the simulator starts its clock: the opening cannot come
    // sooner than 60 ms after it.
    const auto t0 = std::chrono::steady_clock::now();
    Rig rig("clock real\nat 0.06 open\nend 0.2\n");
    Client c;
    int32_t status = 0;
    ASSERT_EQ(c.open_status(&status), 0);
    EXPECT_EQ(status, 1);
    EXPECT_GE(std::chrono::steady_clock::now() - t0, std::chrono::milliseconds(60));
    EXPECT_GE(rig.sim->now_ns(), 60'000'000);
    // A data read waits for the conversion in real time as well.
    uint8_t block[8];
    const auto t1 = std::chrono::steady_clock::now();
    ASSERT_EQ(c.single(block), 0);
    EXPECT_EQ(block[0], 0x01);
    EXPECT_GE(std::chrono::steady_clock::now() - t1, std::chrono::microseconds(7100));
    EXPECT_EQ(c.open_status(&status), 0);
    EXPECT_EQ(c.close_status(&status), 0) << "the end closes the sensor";
    EXPECT_EQ(c.open_status(&status), ENODEV);
}

}  // namespace
}  // namespace qr5310::test
