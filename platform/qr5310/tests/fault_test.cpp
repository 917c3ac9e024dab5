// Each kind of injected fault, as a client of the driver sees it.
#include <gtest/gtest.h>
#include <time.h>

#include <cerrno>
#include <cmath>
#include <string>

#include "client.h"

namespace qr5310::test {
namespace {

TEST(Faults, ARequestFailsOnItsChosenCallsOnly) {
    // A single call, a closed range and an open-ended range. Calls are counted from 1 for each
    // request separately.
    Rig rig(
        "clock virtual\nfail GetDelay call 2 EIO\nfail SetMode calls 3-4 EBUSY\n"
        "fail GetOpenStatus calls 2- ENODEV\nat 0 open\nend 10\n");
    Client c;
    int64_t d[3];
    EXPECT_EQ(c.delays(d), 0);
    EXPECT_EQ(c.delays(d), EIO);
    EXPECT_EQ(c.delays(d), 0);
    EXPECT_EQ(c.set_mode(0), 0);
    EXPECT_EQ(c.set_mode(1), 0);
    // SetMode calls 3 and 4 fail whatever the mode. Call 5 succeeds again.
    EXPECT_EQ(c.set_mode(1), EBUSY);
    EXPECT_EQ(c.set_mode(0), EBUSY) << "a failed call changes nothing either";
    EXPECT_EQ(c.set_mode(0), 0);
    int32_t s;
    // The first open wait returns at once, since the sensor opens at 0. Calls 2 onward give
    // ENODEV.
    EXPECT_EQ(c.open_status(&s), 0);
    for (int i = 0; i < 3; ++i) EXPECT_EQ(c.open_status(&s), ENODEV);
    // Failed calls are counted too: three GetDelay calls, one of which failed.
    EXPECT_EQ(rig.sim->calls(kGetDelay), 3);
    int noted = 0;
    for (const Happening& h : rig.sim->happenings()) noted += h.text.rfind("fault ", 0) == 0;
    // One failed GetDelay, two failed SetMode and three failed GetOpenStatus calls give 6 fault
    // notes.
    EXPECT_EQ(noted, 1 + 2 + 3) << "each injected failure is in the trace";
}

TEST(Faults, DataErrorAndOverflowOnChosenSamples) {
    Rig rig(
        "clock virtual\ndata_error samples 2\noverflow samples 4-5\ndata_error during 1.0 1.1\n");
    Client c;
    uint8_t st2[7];
    for (int i = 0; i < 6; ++i) {
        uint8_t b[8];
        ASSERT_EQ(c.single(b), 0);
        // Byte 7 of the block is the second status byte: 0x04 here for a data error and 0x08 for
        // an overflow.
        st2[i] = b[7];
    }
    EXPECT_EQ(st2[0], 0x00);
    EXPECT_EQ(st2[1], 0x04);
    EXPECT_EQ(st2[2], 0x00);
    EXPECT_EQ(st2[3], 0x08);
    EXPECT_EQ(st2[4], 0x08);
    EXPECT_EQ(st2[5], 0x00);
    // Moves simulation time to 1.05 s, inside the window.
    sleep_to(*rig.sim, 1.05);
    uint8_t b[8];
    ASSERT_EQ(c.single(b), 0);
    EXPECT_EQ(b[7], 0x04) << "inside the time window";
    sleep_to(*rig.sim, 1.2);
    ASSERT_EQ(c.single(b), 0);
    EXPECT_EQ(b[7], 0x00);
}

TEST(Faults, NotReadyLeavesTheStatusClearOnChosenSamples) {
    // Byte 0 of the block is the first status byte. It is 0x01 on a normal sample and stays clear
    // on sample 2 only.
    Rig rig("clock virtual\nnot_ready samples 2\n");
    Client c;
    uint8_t st1[3];
    for (uint8_t& s : st1) {
        uint8_t b[8];
        ASSERT_EQ(c.single(b), 0);
        s = b[0];
    }
    EXPECT_EQ(st1[0], 0x01);
    EXPECT_EQ(st1[1], 0x00) << "the conversion ended but never flagged its result";
    EXPECT_EQ(st1[2], 0x01) << "and no overrun follows from it";
    int noted = 0;
    for (const Happening& h : rig.sim->happenings()) noted += h.text == "fault sample 2 not_ready";
    EXPECT_EQ(noted, 1);
}

TEST(Faults, AMagnetBroughtCloseMakesTheFieldJump) {
    // With noise off, the z reading changes only because of the magnet added at 2 s and removed at
    // 4 s.
    Rig rig("clock virtual\nnoise 0\nat 2 magnet 0 0 300\nat 4 magnet off\n");
    Client c;
    uint8_t b[8];
    ASSERT_EQ(c.single(b), 0);
    const int before = axis_counts(b, 2);
    sleep_to(*rig.sim, 3);
    ASSERT_EQ(c.single(b), 0);
    // 300 / 0.6 = 500 counts.
    EXPECT_EQ(axis_counts(b, 2) - before, 500) << "300 uT at 0.6 uT per count";
    // 500 counts at 10 adjusted units per count is 5000.
    EXPECT_NEAR(rig.sim->handset().true_offset(3).z, 5000, 1e-9) << "it moves the offset too";
    sleep_to(*rig.sim, 5);
    ASSERT_EQ(c.single(b), 0);
    // After the magnet is removed, the reading returns exactly to its value before, because noise
    // is off.
    EXPECT_EQ(axis_counts(b, 2), before);
}

TEST(Faults, DelaysChangeWhileOpen) {
    // The delays change at 1.5 s while the sensor stays open.
    Rig rig("clock virtual\ndelays 20 20 60\nat 0 open\nat 1.5 delays 10 200 -1\nend 5\n");
    Client c;
    int64_t d[3];
    ASSERT_EQ(c.delays(d), 0);
    EXPECT_EQ(d[1], 20'000'000);
    sleep_to(*rig.sim, 1.5);
    ASSERT_EQ(c.delays(d), 0);
    EXPECT_EQ(d[0], 10'000'000);
    EXPECT_EQ(d[1], 200'000'000);
    EXPECT_EQ(d[2], -1);
    // Changing the delays does not close the sensor.
    EXPECT_TRUE(rig.sim->sensor_open());
}

TEST(Faults, OpenCloseSequencesAndWakes) {
    // Two wakes and two open/close pairs, ending at 6 s.
    Rig rig(
        "clock virtual\nat 1 wake\nat 2 open\nat 3 close\nat 4 open\nat 5 close\nat 5.5 wake\nend "
        "6\n");
    Client c;
    std::vector<std::pair<int, int64_t>> seen;  // status and time of each open wait
    // Runs open waits, adding a close wait after each opening, until the end turns the open wait
    // into ENODEV.
    for (;;) {
        int32_t s = -1;
        const int rc = c.open_status(&s);
        if (rc != 0) {
            EXPECT_EQ(rc, ENODEV);
            break;
        }
        seen.push_back({s, rig.sim->now_ns()});
        if (s == 1) {
            ASSERT_EQ(c.close_status(&s), 0);
        }
    }
    const std::vector<std::pair<int, int64_t>> want = {
        {0, 1'000'000'000}, {1, 2'000'000'000}, {1, 4'000'000'000}, {0, 5'500'000'000}};
    EXPECT_EQ(seen, want);
    EXPECT_EQ(rig.sim->now_ns(), 6'000'000'000);
}

TEST(Faults, AWakeIsKeptUntilSomeoneWaits) {
    // The wake at 1 s happens before anyone is waiting.
    Rig rig("clock virtual\nat 1 wake\nat 3 open\nend 4\n");
    Client c;
    sleep_to(*rig.sim, 2);
    int32_t s = -1;
    ASSERT_EQ(c.open_status(&s), 0);
    EXPECT_EQ(s, 0);
    // The kept wake ends the wait immediately at 2 s without moving the clock. A second wait
    // blocks until the opening at 3 s.
    EXPECT_EQ(rig.sim->now_ns(), 2'000'000'000) << "at once";
    ASSERT_EQ(c.open_status(&s), 0);
    EXPECT_EQ(s, 1);
}

TEST(Faults, LayoutByteOfZeroOrAllOnes) {
    for (const int byte : {0, 255}) {
        // The layout byte changes only what GetLayout reports, not how the chip is mounted.
        Rig rig("clock virtual\nmounting 4\nlayout_byte " + std::to_string(byte) + "\n");
        Client c;
        uint8_t l = 9;
        ASSERT_EQ(c.layout(&l), 0);
        EXPECT_EQ(l, byte);
        // The chip is still mounted as layout 4.
        EXPECT_NEAR(rig.sim->handset().field_in_chip(0).x, rig.sim->handset().field_in_handset(0).y,
                    1e-12);
    }
}

TEST(Faults, ASlowConversionMakesTheDaemonsReadWait) {
    // Conversions take 15 ms.
    Rig rig("clock virtual\nconversion 15\n");
    Client c;
    ASSERT_EQ(c.set_mode(1), 0);
    sleep_to(*rig.sim, 0.010);  // the daemon reads 10 ms after the start
    uint8_t b[8];
    ASSERT_EQ(c.measurement(b), 0);
    EXPECT_EQ(b[0], 0x01);
    // A read 10 ms into the conversion blocks the remaining 5 ms and returns a ready sample at 15
    // ms.
    EXPECT_EQ(rig.sim->now_ns(), 15'000'000);
}

}  // namespace
}  // namespace qr5310::test
