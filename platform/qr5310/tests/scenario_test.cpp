// Scenario files: every keyword read as documented, the shipped scenarios
// valid, and malformed input refused with the file and line, taking nothing.
#include <gtest/gtest.h>

#include <cerrno>

#include "client.h"

namespace qr5310::test {
namespace {

TEST(Scenario, EveryKeywordIsRead) {
    // One text uses every keyword at least once, including comment lines, trailing comments and
    // several "at" events in the same second.
    const Scenario s = scenario(
        "# comment line\n"
        "seed 42   # trailing comment\n"
        "clock virtual\n"
        "field weak\n"
        "hard_iron 1.5 -2 3\n"
        "noise 0.25\naccel_noise 0.02\naccel_scale 1024\n"
        "mounting 7\nlayout_byte 0\nfuse_rom 1 254 0x80\nsensitivity 0.3\nconversion 8.5\n"
        "chip_id 0x49\nchip_info 7\nselftest_field 1 2 -200\nselftest_ambient yes\n"
        "delays -1 5 200\nstart 10 -20 30\nhold 1\nmove 2 90 0 0\nturn x 3 -2\nfigure8 10 3 40\n"
        "at 2 close\nat 1 open\nat 1 delays 10 10 10\nat 3 wake\nat 4 magnet 0 0 100\nat 5 magnet "
        "off\n"
        "fail SetYPR call 7 EINTR\nfail GetAcceleration calls 2-3 EIO\nfail RxData calls 5- ENXIO\n"
        "data_error samples 3\noverflow during 1 2.5\nfail clock during 4 4.5 EINVAL\n"
        "fail thread calls 2-3 EAGAIN\nend 30\n");
    EXPECT_EQ(s.seed, 42u);
    EXPECT_TRUE(s.virtual_clock);
    // "field weak" sets both the field strength and the inclination, as the next check shows.
    EXPECT_EQ(s.field_nt, 23390);
    EXPECT_EQ(s.inclination_deg, -13.4);
    EXPECT_EQ(s.hard_iron_ut.y, -2);
    EXPECT_EQ(s.accel_counts_per_g, 1024);
    EXPECT_EQ(s.mounting, 7);
    // layout_byte 0 is what effective_layout_byte returns here, even though mounting is 7.
    EXPECT_EQ(s.effective_layout_byte(), 0);
    EXPECT_EQ(s.chip.asa[2], 0x80);
    // The conversion time is given in milliseconds and stored in nanoseconds: 8.5 ms becomes
    // 8,500,000 ns.
    EXPECT_EQ(s.chip.conversion_ns, 8'500'000);
    EXPECT_EQ(s.chip.wia, 0x49);
    EXPECT_TRUE(s.selftest_ambient);
    // A delay of -1 is stored as -1 without scaling, while 200 ms becomes 200,000,000 ns.
    EXPECT_EQ(s.delays_ns[0], -1);
    EXPECT_EQ(s.delays_ns[2], 200'000'000);
    // hold, move, turn and figure8 each add one segment, in file order, and start adds none. So
    // the turn is segment 2 and figure8 is segment 3.
    ASSERT_EQ(s.motion.size(), 4u);
    EXPECT_EQ(s.motion[2].axis, 'x');
    EXPECT_EQ(s.motion[2].turns, -2);
    EXPECT_EQ(s.motion[3].cycles, 3);
    // The six events are close at 2, open at 1, delays at 1, wake at 3, magnet at 4 and magnet off
    // at 5. After sorting, open comes before delays because ties keep file order, and magnet off
    // is last.
    ASSERT_EQ(s.events.size(), 6u);
    EXPECT_EQ(s.events[0].kind, Event::kOpen) << "sorted by time";
    EXPECT_EQ(s.events[1].kind, Event::kDelays) << "file order on ties";
    EXPECT_EQ(s.events[5].magnet_ut.z, 0) << "off";
    ASSERT_EQ(s.ioctl_faults.size(), 3u);
    EXPECT_EQ(s.ioctl_faults[0].request, kSetYPR);
    // "calls 2-3" covers calls 2 through 3 inclusive.
    EXPECT_EQ(s.ioctl_faults[1].calls.last, 3);
    // "calls 5-" has no upper end, so it covers call 1,000,000 but not call 4.
    EXPECT_FALSE(s.ioctl_faults[2].calls.contains(4));
    EXPECT_TRUE(s.ioctl_faults[2].calls.contains(1'000'000));
    EXPECT_EQ(s.ioctl_faults[2].error, ENXIO);
    // data_error (counted in samples) and overflow (given a time window) both land in
    // sample_faults, and only the windowed one is by_time.
    ASSERT_EQ(s.sample_faults.size(), 2u);
    EXPECT_TRUE(s.sample_faults[1].by_time);
    ASSERT_EQ(s.clock_faults.size(), 1u);
    EXPECT_EQ(s.clock_faults[0].from_s, 4);
    EXPECT_EQ(s.clock_faults[0].to_s, 4.5);
    EXPECT_EQ(s.clock_faults[0].error, EINVAL);
    // "fail thread" goes to thread_faults rather than ioctl_faults, so exactly three ioctl faults
    // remain.
    ASSERT_EQ(s.thread_faults.size(), 1u);
    EXPECT_EQ(s.thread_faults[0].calls.first, 2);
    EXPECT_EQ(s.thread_faults[0].calls.last, 3);
    EXPECT_EQ(s.thread_faults[0].error, EAGAIN);
    // An explicit "end" overrides the default end.
    EXPECT_EQ(s.effective_end_s(), 30);
}

// Without "end", the end is the later of the total motion time and the last event. In the first
// case hold 3 plus move 2 gives 5, which is later than the open at 4. In the second, the close at
// 9 is later than the 3 s of motion.
TEST(Scenario, TheEndDefaultsToTheLastMotionOrEvent) {
    EXPECT_EQ(scenario("hold 3\nmove 2 0 0 0\nat 4 open\n").effective_end_s(), 5);
    EXPECT_EQ(scenario("hold 3\nat 9 close\n").effective_end_s(), 9);
}

TEST(Scenario, ShippedScenariosAreValid) {
    for (const char* name : {"default.scn", "faults.scn"}) {
        Scenario s;
        std::string error;
        // QR5310_SCENARIOS names the directory holding the scenario files, and any load error is
        // shown with the failure.
        EXPECT_TRUE(load_scenario(std::string(QR5310_SCENARIOS) + "/" + name, &s, &error)) << error;
    }
    Scenario s;
    std::string error;
    ASSERT_TRUE(load_scenario(std::string(QR5310_SCENARIOS) + "/default.scn", &s, &error));
    double motion = 0;
    // Sums the durations of all motion segments of default.scn.
    for (const Segment& g : s.motion) motion += g.duration_s;
    EXPECT_GE(motion, 120) << "a minute of turning, then the held headings";
    EXPECT_GT(norm(s.hard_iron_ut), 20) << "a realistic hard-iron offset";
}

// Every case must fail with exactly the expected "<name>:<line>: message" text.
TEST(Scenario, MalformedInputIsRefusedWithItsLineAndChangesNothing) {
    const struct {
        const char* text;
        const char* error;
    } cases[] = {
        {"seed 1\nfielf 1 2\n", "t.scn:2: unknown keyword 'fielf'"},
        {"noise abc\n", "t.scn:1: bad noise (uT) 'abc'"},
        {"noise -1\n", "t.scn:1: noise (uT) -1 is outside 0..1000"},
        {"noise 1 2\n", "t.scn:1: unexpected '2'"},
        {"mounting 9\n", "t.scn:1: mounting layout 9 is outside 1..8"},
        {"mounting 2.5\n", "t.scn:1: bad mounting layout '2.5'"},
        {"fuse_rom 1 2\n", "t.scn:1: missing fuse-ROM byte"},
        {"fuse_rom 1 2 256\n", "t.scn:1: fuse-ROM byte 256 is outside 0..255"},
        {"hard_iron 1 nan 2\n", "t.scn:1: bad hard-iron offset (uT) 'nan'"},
        {"clock fast\n", "t.scn:1: clock must be virtual or real, not 'fast'"},
        {"turn w 3\n", "t.scn:1: turn axis must be z, x or y, not 'w'"},
        {"move 2 0 190 0\n", "t.scn:1: pitch 190 is outside -180..180"},
        {"move 2 0 0 95\n", "t.scn:1: roll 95 is outside -90..90"},
        {"at -1 open\n", "t.scn:1: event time (s) -1 is outside 0..1e+06"},
        {"at 1 explode\n", "t.scn:1: unknown event 'explode'"},
        {"at 1 delays 10 10\n", "t.scn:1: missing delay (ms)"},
        {"fail GetFoo call 1 EIO\n", "t.scn:1: unknown request 'GetFoo'"},
        {"fail clock call 1 EIO\n", "t.scn:1: expected 'during', not 'call'"},
        {"fail clock during 2 1 EIO\n", "t.scn:1: the time window is empty"},
        {"fail clock during 1 2 EWHAT\n", "t.scn:1: unknown error name 'EWHAT'"},
        {"fail SetMode call 0 EIO\n", "t.scn:1: bad call numbers '0' (numbers count from 1)"},
        {"fail SetMode calls 5-3 EIO\n", "t.scn:1: empty call numbers '5-3'"},
        {"fail SetMode call 1 EWHAT\n", "t.scn:1: unknown error name 'EWHAT'"},
        {"fail SetMode on 1 EIO\n", "t.scn:1: expected 'call', not 'on'"},
        {"data_error sometimes\n", "t.scn:1: expected 'samples' or 'during', not 'sometimes'"},
        {"overflow during 3 2\n", "t.scn:1: the time window is empty"},
        {"selftest_ambient maybe\n", "t.scn:1: selftest_ambient must be yes or no, not 'maybe'"},
        {"hold\n", "t.scn:1: missing duration (s)"},
    };
    for (const auto& k : cases) {
        Scenario s;
        s.seed = 77;
        std::string error;
        EXPECT_FALSE(parse_scenario(k.text, "t.scn", &s, &error)) << k.text;
        EXPECT_EQ(error, k.error);
        EXPECT_EQ(s.seed, 77u) << "the scenario given is left as it was";
    }
    Scenario s;
    std::string error;
    // A file that cannot be read reports its path followed by the system's error text.
    EXPECT_FALSE(load_scenario("/nonexistent/x.scn", &s, &error));
    EXPECT_EQ(error, "/nonexistent/x.scn: cannot read the scenario: No such file or directory");
}

}  // namespace
}  // namespace qr5310::test
