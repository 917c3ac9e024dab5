/*
 * Unit tests of the measurement loop's timers. TickTimer counts a LoopTimer down by the elapsed
 * nanoseconds, fires it when 3 ms or less remain, and otherwise lowers the shortest wait.
 * SetSensorTimers reads the requested delays through the DriverTest fixture's simulated driver and
 * sets the five timers and the magnetometer decimator. Each test follows their intervals and
 * remaining times over one or more calls.
 */
#include <gtest/gtest.h>

#include <cerrno>
#include <string>

#include "../device.h"
#include "../loop_timers.h"
#include "../report.h"
#include "driver_fixture.h"

using namespace compassd;

namespace {

// Trace: 20 ms less 16,999,999 ns leaves 3,000,001 ns, which is above the 3 ms tolerance, so the
// timer does not fire and that value becomes the shortest wait; one more nanosecond leaves exactly
// 3 ms, and the timer fires.
TEST(TickTimer, FiresWithinToleranceAndReloadsFully) {
    LoopTimer t{20'000'000, 20'000'000};
    int64_t shortest = 1'000'000'000;
    EXPECT_EQ(TickTimer(&t, 16'999'999, &shortest), 0);
    EXPECT_EQ(shortest, 3'000'001);
    EXPECT_EQ(TickTimer(&t, 1, &shortest), 1) << "exactly 3 ms left fires";
    EXPECT_EQ(t.remaining, 20'000'000) << "full reload, lateness not carried";
    shortest = 1'000'000'000;
    EXPECT_EQ(TickTimer(&t, 25'000'000, &shortest), 1) << "late firing";
    EXPECT_EQ(t.remaining, 20'000'000);
    EXPECT_EQ(shortest, 1'000'000'000) << "a firing timer does not shorten the wait";

    // An interval of -1 marks the timer as disabled.
    LoopTimer off{-1, 0};
    EXPECT_EQ(TickTimer(&off, 1'000'000'000, &shortest), 0);
    EXPECT_EQ(off.remaining, 0) << "a disabled timer does not move";
}

class SensorTimers : public DriverTest {
protected:
    // All five timers start disabled and the decimator starts at 1; set() can be called again on
    // the same fixture, so state carries from one call to the next.
    LoopTimer acc_out{-1, 0}, mag_out{-1, 0}, ori_out{-1, 0}, measure{-1, 0}, acc_read{-1, 0};
    int16_t decimator = 1;

    // Serves a driver that reports these delays (ns; negative: not
    // requested) plus `more` scenario lines, and sets the timers from it.
    int16_t set(int64_t mag, int64_t ori, const std::string& more = "") {
        serve("delays -1 " + ms(mag) + " " + ms(ori) + "\n" + more);
        return SetSensorTimers(&acc_out, &mag_out, &ori_out, &measure, &acc_read, &decimator);
    }
    // Converts nanoseconds to decimal milliseconds for the scenario line, e.g. 5,000,000 becomes
    // "5.000000".
    static std::string ms(int64_t ns) {
        return ns < 0 ? "-1" : std::to_string(static_cast<double>(ns) / 1e6);
    }
};

TEST_F(SensorTimers, ShortDelaysBecomeTenMilliseconds) {
    ASSERT_EQ(set(0, 5'000'000), 0);
    EXPECT_EQ(mag_out.interval, 10'000'000);
    EXPECT_EQ(mag_out.remaining, 10'000'000) << "first output one interval later";
    EXPECT_EQ(ori_out.interval, 10'000'000);
    EXPECT_EQ(measure.interval, 10'000'000);
    EXPECT_EQ(measure.remaining, 0) << "first measurement at once";
    // Together with the next test: a 10 ms measurement gives a decimator of 10, 20 ms gives 5 and
    // 125 ms gives 1.
    EXPECT_EQ(decimator, 10);
    EXPECT_EQ(acc_read.interval, 10'000'000);
    EXPECT_EQ(acc_read.remaining, 0);
    EXPECT_EQ(acc_out.interval, -1);
}

TEST_F(SensorTimers, SlowRequestMeasuresAtTheLongestStep) {
    ASSERT_EQ(set(200'000'000, 60'000'000), 0);
    EXPECT_EQ(measure.interval, 125'000'000);
    EXPECT_EQ(decimator, 1);
    EXPECT_EQ(mag_out.interval, 200'000'000) << "output keeps the requested rate";
    ASSERT_EQ(set(20'000'000, 60'000'000), 0);
    EXPECT_EQ(measure.interval, 20'000'000);
    EXPECT_EQ(decimator, 5);
}

TEST_F(SensorTimers, NegativeDelaysDisable) {
    ASSERT_EQ(set(-1, -1), 0);
    EXPECT_LT(mag_out.interval, 0);
    EXPECT_LT(ori_out.interval, 0);
    EXPECT_LT(measure.interval, 0);
    EXPECT_EQ(acc_read.interval, -1);
    EXPECT_EQ(decimator, 1) << "left alone when the magnetometer is off";
}

TEST_F(SensorTimers, UnchangedDelaysLeaveRunningTimersAlone) {
    ASSERT_EQ(set(20'000'000, 60'000'000), 0);
    mag_out.remaining = 7;
    measure.remaining = 8;
    ASSERT_EQ(set(20'000'000, 60'000'000), 0);
    EXPECT_EQ(mag_out.remaining, 7);
    EXPECT_EQ(measure.remaining, 8);
    ASSERT_EQ(set(5'000'000, 60'000'000), 0);
    EXPECT_EQ(mag_out.remaining, 10'000'000) << "a change reprograms";
}

TEST_F(SensorTimers, UnreadableDelaysChangeNothing) {
    ASSERT_EQ(set(20'000'000, 60'000'000), 0);
    // A failed GetDelay read returns 128 and keeps the previous intervals.
    EXPECT_EQ(set(50'000'000, 50'000'000, "fail GetDelay calls 1- EIO\n"), 128);
    EXPECT_EQ(mag_out.interval, 20'000'000);
    EXPECT_EQ(log.texts("QRND2").back(), "QRD_GetDelay:284 ioctl Error (Input/output error).");
}

}  // namespace
