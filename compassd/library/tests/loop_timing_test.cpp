// Loop timing helpers and the version queries.
#include <gtest/gtest.h>

#include <cstdint>
#include <ctime>
#include <limits>

#include "compass/loop_timing.h"
#include "compass/version.h"

TEST(NsToTimespec, SplitsIntoSecondsAndNanoseconds) {
    // A negative count splits with both fields negative. For example, -1.5 s becomes -1 s and
    // -500000000 ns, the truncation toward zero of integer / and %.
    const struct {
        int64_t ns;
        int64_t sec;
        int64_t nsec;
    } cases[] = {{999999999, 0, 999999999},
                 {1000000000, 1, 0},
                 {2500000000, 2, 500000000},
                 {0, 0, 0},
                 {1, 0, 1},
                 {-1500000000, -1, -500000000}};
    for (const auto& c : cases) {
        const timespec t = NsToTimespec(c.ns);
        EXPECT_EQ(t.tv_sec, c.sec) << c.ns;
        EXPECT_EQ(t.tv_nsec, c.nsec) << c.ns;
    }
}

TEST(NsToTimespec, SecondsBeyondTimeTSaturate) {
    const int64_t huge = std::numeric_limits<int64_t>::max();
    const timespec t = NsToTimespec(huge);
    // INT64_MAX nanoseconds is about 9.2e9 seconds. That exceeds a 32-bit time_t, so the seconds
    // clamp and the nanoseconds are pinned at their largest value. A 64-bit time_t holds the exact
    // quotient and remainder.
    if (sizeof(time_t) == 4) {
        // 32-bit ARM: the seconds do not fit; saturate instead of wrapping.
        EXPECT_EQ(t.tv_sec, std::numeric_limits<time_t>::max());
        EXPECT_EQ(t.tv_nsec, 999999999);
        EXPECT_EQ(NsToTimespec(std::numeric_limits<int64_t>::min()).tv_sec,
                  std::numeric_limits<time_t>::min());
    } else {
        EXPECT_EQ(t.tv_sec, huge / 1000000000);
        EXPECT_EQ(t.tv_nsec, huge % 1000000000);
    }
}

TEST(TimespecDiffNs, WorkedDifferences) {
    const timespec a{5, 100}, b{4, 900000000};
    // 5 s 100 ns minus 4 s 900000000 ns borrows one second, leaving 100000100 ns.
    EXPECT_EQ(TimespecDiffNs(&a, &b), 100000100);
    const timespec c{4, 0}, d{5, 0};
    EXPECT_EQ(TimespecDiffNs(&c, &d), 0);  // clock went backwards
    const timespec e{10, 0}, f{5, 0};
    EXPECT_EQ(TimespecDiffNs(&e, &f), 5000000000);
    const timespec g{7, 5}, h{7, 6};
    // Even a one-nanosecond backward step clamps to 0, as does an equal pair.
    EXPECT_EQ(TimespecDiffNs(&g, &h), 0);
    EXPECT_EQ(TimespecDiffNs(&g, &g), 0);
}

TEST(TimespecDiffNs, ExtremeStampsSaturate) {
    // These are the widest possible stamps. With a 64-bit time_t their gap in nanoseconds exceeds
    // int64, so the result is expected to clamp at INT64_MAX.
    const timespec late{std::numeric_limits<time_t>::max(), 999999999};
    const timespec early{std::numeric_limits<time_t>::min(), 0};
    const int64_t diff = TimespecDiffNs(&late, &early);
    if (sizeof(time_t) == 4) {
        // Fits 64 bits: (2^32 - 1) seconds and a bit.
        EXPECT_EQ(diff, int64_t{4294967295} * 1000000000 + 999999999);
    } else {
        EXPECT_EQ(diff, std::numeric_limits<int64_t>::max());
    }
    // The reversed order is a backward step and clamps to 0.
    EXPECT_EQ(TimespecDiffNs(&early, &late), 0);
}

TEST(SelectLoopInterval, RoundsUpToTheNextStep) {
    const struct {
        int64_t request;
        int64_t interval;
        int16_t decimator;
    } cases[] = {
        {16666666, 16666667, 6},   {16666667, 16666667, 6}, {30000000, 50000000, 2},
        {200000000, 125000000, 1}, {0, 10000000, 10},       {-1, 10000000, 10},
        {10000000, 10000000, 10},  {10000001, 16666667, 6}, {20000000, 20000000, 5},
        {25000000, 25000000, 4},   {62500000, 62500000, 2}, {62500001, 100000000, 1},
        {125000000, 125000000, 1},
    };
    for (const auto& c : cases) {
        // The decimator starts at -1 so each case shows it is written. Requests above 125 ms come
        // back as 125 ms with decimator 1, and requests of 0 or below come back as 10 ms with
        // decimator 10.
        int64_t interval = c.request;
        int16_t decimator = -1;
        // The call is expected to return 1 for every request in the table, including the
        // out-of-range ones.
        EXPECT_EQ(SelectLoopInterval(&interval, &decimator), 1);
        EXPECT_EQ(interval, c.interval) << c.request;
        EXPECT_EQ(decimator, c.decimator) << c.request;
    }
}

TEST(Version, Is1_0_0_120) {
    EXPECT_EQ(QRSC_VersionMajor(), 1);
    EXPECT_EQ(QRSC_VersionMinor(), 0);
    EXPECT_EQ(QRSC_VersionRevision(), 0);
    EXPECT_EQ(QRSC_VersionBuild(), 120);
}
