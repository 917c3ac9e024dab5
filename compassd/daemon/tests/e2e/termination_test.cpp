// SIGTERM on the simulated handset: it interrupts the daemon's wait for a
// closing (the daemon then stops the measurement, powers the chip down, saves
// what it learnt and ends with -6) or its wait for an opening (it ends with
// -4 and writes nothing).
#include <gtest/gtest.h>

#include <signal.h>

#include <cmath>
#include <map>
#include <sstream>
#include <string>

#include "harness.h"

namespace e2e {
namespace {

constexpr double kUtPerUnit = 0.06;  // tenths of a nominal count of 0.6 uT

// About 40 s of motion through every orientation, then held still for a
// day: the sensor is opened once and never closed.
const char* kNeverCloses =
    "seed 5310\nhard_iron 32.5 -18.0 41.0\nfuse_rom 128 140 110\nat 0.5 open\n"
    "start 0 0 0\nhold 1\nfigure8 20 2 60\nturn z 6 1\nturn x 6 1\nturn y 6 1\nhold 86400\n";

TEST(Termination, SigtermInTheCloseWaitStopsMeasuringPowersDownAndSaves) {
    Root root;
    Session s(root, options_for(kNeverCloses));
    // Any request at 45 s of simulation: calibrated by then.
    ASSERT_TRUE(s.wait_for_request("\n45.", 300.0)) << "the run got past the motion";
    s.signal(SIGTERM);
    const RunResult r = s.finish();
    ASSERT_TRUE(r.exited) << r.err;
    EXPECT_EQ(r.exit_code, -6) << r.err;
    EXPECT_EQ(r.count_logged("Compass Opened."), 1);
    EXPECT_EQ(r.count_logged("Compass Closed."), 1);
    EXPECT_TRUE(r.logged_text("QR5310/B for Android end (-6)."));

    const auto closes = r.requests_named("GetCloseStatus");
    ASSERT_EQ(closes.size(), 1u);
    EXPECT_EQ(closes[0].outcome, "EINTR");
    EXPECT_LT(closes[0].out_s, 3600.0) << "long before the scenario's end";
    const auto modes = r.requests_named("SetMode");
    ASSERT_FALSE(modes.empty());
    EXPECT_EQ(modes.back().detail, "0") << "the chip powered down";
    EXPECT_GE(modes.back().in_s, closes[0].out_s);
    for (const Request& q : r.requests) {
        EXPECT_LE(q.in_s, closes[0].out_s + 1.0) << q.name << ": the measurement went on";
    }

    ASSERT_FALSE(r.rows.empty());
    const Row& last = r.rows.back();
    EXPECT_EQ(last.level, 3);
    const auto p = parameters(r.file("/data/misc/qrnd_set.txt"));
    ASSERT_EQ(p.size(), 20u) << r.file("/data/misc/qrnd_set.txt");
    EXPECT_EQ(p.at("HSUC_HDST_FORM0"), 3);
    double d2 = 0;
    const char* axes[] = {"x", "y", "z"};
    for (int i = 0; i < 3; ++i) {
        const double saved = static_cast<double>(p.at(std::string("HSUC_HO_FORM0.") + axes[i]) +
                                                 p.at(std::string("HSUC_HBASE_FORM0.") + axes[i]));
        d2 += (saved - last.true_offset[i]) * (saved - last.true_offset[i]);
    }
    EXPECT_LE(std::sqrt(d2) * kUtPerUnit, 1.0) << "saved offset in uT from the true hard iron";
}

TEST(Termination, SigtermInTheOpenWaitEndsWithoutWriting) {
    // The real clock: on the virtual one time would jump straight to the
    // opening while the daemon waits alone.
    Options o = options_for("at 20 open\nstart 0 0 0\nhold 30\n");
    o.clock = "real";
    Root root;
    Session s(root, o);
    // The fuse ROM's power-down is the last request before the handlers
    // are installed and the open wait begins.
    ASSERT_TRUE(s.wait_for_request("SetMode ok 0", 15.0));
    struct timespec pause = {0, 500'000'000};
    nanosleep(&pause, nullptr);
    s.signal(SIGTERM);
    const RunResult r = s.finish();
    ASSERT_TRUE(r.exited) << r.err;
    EXPECT_EQ(r.exit_code, -4) << r.err;
    EXPECT_FALSE(r.logged_text("Compass Opened."));
    EXPECT_TRUE(r.logged_text("QR5310/B for Android end (-4)."));
    const auto opens = r.requests_named("GetOpenStatus");
    ASSERT_EQ(opens.size(), 1u);
    EXPECT_EQ(opens[0].outcome, "EINTR");
    EXPECT_LT(opens[0].out_s, 20.0) << "before the opening";
    EXPECT_TRUE(r.rows.empty());
    EXPECT_FALSE(r.has_file("/data/misc/qrnd_set.txt"));
}

}  // namespace
}  // namespace e2e
