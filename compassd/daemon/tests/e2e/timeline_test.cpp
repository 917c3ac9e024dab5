// The measurement loop's timeline at requested delays of 20 ms (magnetometer)
// and 60 ms (orientation), read off the simulator's request log on the
// virtual clock, where every wake-up lands exactly on its deadline.
#include <gtest/gtest.h>

#include <cmath>
#include <cstdio>
#include <string>
#include <vector>

#include "harness.h"

namespace e2e {
namespace {

const char* kTurning =
    "seed 21\nhard_iron 20 -12 30\nfuse_rom 128 140 110\ndelays 20 20 60\n"
    "at 0.5 open\nat 20.5 close\nstart 0 0 0\nfigure8 20 2 60\nend 21\n";

// Microseconds after the opening, exactly.
long long us_after(double t, double t0) {
    return std::llround((t - t0) * 1e6);
}

TEST(Timeline, TwentyAndSixtyMillisecondsOnTheVirtualClock) {
    const RunResult r = run(options_for(kTurning));
    ASSERT_EQ(r.exit_code, -4) << r.err;
    const double t0 = 0.5, t_close = 20.5;
    // The stop flag meets the loop at the closing; compare up to shortly before.
    const double until = t_close - 0.1;

    // What the loop must do, from the timeline: a single measurement every
    // 20 ms from the start, read 10 ms after it; the acceleration read every
    // 60 ms from the start; the delays read at the start and polled every
    // 500 ms, the first poll at once; one SendResults per 20 ms from one
    // interval on, carrying the orientation bit every 60 ms as well.
    std::vector<std::string> expected;
    char line[96];
    const long long end_us = us_after(until, t0);
    expected.push_back("0 GetDelay ");
    expected.push_back("0 SetMode 0");  // the chip powered down before the first start
    for (long long t = 0; t < end_us; t += 10'000) {
        const bool on20 = t % 20'000 == 0, on60 = t % 60'000 == 0, on500 = t % 500'000 == 0;
        // Within one iteration: start, read, acceleration, results, delay poll.
        if (on20) expected.push_back(std::to_string(t) + " SetMode 1");
        if (!on20) expected.push_back(std::to_string(t) + " GetMagneticData ");
        if (on60) expected.push_back(std::to_string(t) + " GetAcceleration ");
        if (on20 && t > 0) {
            std::snprintf(line, sizeof line, "%lld SetYPR %d", t, on60 ? 6 : 2);
            expected.push_back(line);
        }
        if (on500) expected.push_back(std::to_string(t) + " GetDelay ");
    }

    std::vector<std::string> seen;
    for (const Request& q : r.requests) {
        if (q.in_s < t0 || q.in_s >= until) continue;
        if (q.name == "GetOpenStatus" || q.name == "GetCloseStatus") continue;
        EXPECT_EQ(q.outcome, "ok") << q.name;
        seen.push_back(std::to_string(us_after(q.in_s, t0)) + " " + q.name + " " + q.detail);
    }
    ASSERT_GT(expected.size(), 3000u);
    for (std::size_t i = 0; i < std::min(seen.size(), expected.size()); ++i) {
        ASSERT_EQ(seen[i], expected[i]) << "request " << i;
    }
    EXPECT_EQ(seen.size(), expected.size());
    // The published records agree with the requests that carried them.
    std::size_t results = 0;
    for (const Row& w : r.rows) results += w.t < until;
    EXPECT_EQ(results, static_cast<std::size_t>((end_us - 1) / 20'000));
}

TEST(Timeline, OffsetEstimationRunsOnTheFirstAndThenEveryFifthMeasurement) {
    const RunResult r = run(options_for(kTurning));
    ASSERT_EQ(r.exit_code, -4) << r.err;
    // Samples the loop drops (a field jump, a moved base) do not count
    // towards the decimator; this calm run must have none.
    for (const std::string& t : r.logged('E')) {
        ASSERT_EQ(t.rfind("GetMagneticVector has failed", 0), std::string::npos) << t;
    }
    const std::vector<Request> reads = r.requests_named("GetMagneticData");
    // The level rises only when an estimate is accepted; the record that
    // first shows it follows the read that ran the estimation.
    int rises = 0, previous = r.rows.empty() ? 0 : r.rows[0].level;
    for (const Row& w : r.rows) {
        if (w.level > previous) {
            ++rises;
            std::size_t n = 0;
            while (n < reads.size() && reads[n].in_s < w.t) ++n;
            EXPECT_EQ((n - 1) % 5, 0u)
                << "level " << w.level << " at " << w.t << " s after read " << n;
        }
        previous = w.level;
    }
    EXPECT_GE(rises, 3) << "the level climbs to 3 in steps";
    EXPECT_EQ(previous, 3);
}

// Times (microseconds) of one request, or of SetYPR with its selector, in
// [from, to).
std::vector<long long> times_of(const RunResult& r, const std::string& what, double from,
                                double to) {
    std::vector<long long> out;
    for (const Request& q : r.requests) {
        if (q.in_s < from || q.in_s >= to) continue;
        if (q.name + " " + q.detail == what || (q.name == what && q.detail.empty())) {
            out.push_back(std::llround(q.in_s * 1e6));
        }
    }
    return out;
}

std::vector<long long> every(double first, double step, double to) {
    std::vector<long long> out;
    for (long long t = std::llround(first * 1e6); t < std::llround(to * 1e6);
         t += std::llround(step * 1e6)) {
        out.push_back(t);
    }
    return out;
}

TEST(Timeline, RequestedDelaysChangeAtTheNextPoll) {
    // Polls at 0.5, 1.0, 1.5 ... s. The change at 1.2 s is seen at 1.5 s:
    // 200 ms measures every 125 ms and outputs every 200 ms. The change at
    // 2.7 s, seen at 3.0 s, disables both: only the polls go on.
    const RunResult r = run(options_for(
        "delays 20 20 60\nat 0.5 open\nat 1.2 delays -1 200 200\nat 2.7 delays -1 -1 -1\n"
        "at 4.5 close\nstart 0 0 0\nhold 5\nend 5\n"));
    ASSERT_EQ(r.exit_code, -4) << r.err;
    const double from = 1.5, to = 4.4;
    // At 1.5 s the old timers still start a measurement; it is read 10 ms
    // later, and the new measurement timer, due since the change, starts
    // the next one at once; then every 125 ms until the poll at 3.0 s.
    std::vector<long long> starts = {1'500'000};
    for (long long t : every(1.51, 0.125, 3.0)) starts.push_back(t);
    std::vector<long long> reads;
    for (long long t : starts) reads.push_back(t + 10'000);
    EXPECT_EQ(times_of(r, "SetMode 1", from, to), starts);
    EXPECT_EQ(times_of(r, "GetMagneticData", from, to), reads);
    // The acceleration is read in the iteration after the change, then
    // every 200 ms; both outputs come one full interval later.
    EXPECT_EQ(times_of(r, "GetAcceleration", from, to), every(1.5, 0.2, 3.0));
    EXPECT_EQ(times_of(r, "SetYPR 6", from, to), every(1.7, 0.2, 3.0));
    EXPECT_EQ(times_of(r, "SetYPR 2", from, to), std::vector<long long>{1'500'000})
        << "the last output of the old 20 ms timer";
    EXPECT_EQ(times_of(r, "GetDelay", from, to), every(1.5, 0.5, to));
    EXPECT_TRUE(times_of(r, "SetMode 0", from, to).empty()) << "no power-down while open";
}

}  // namespace
}  // namespace e2e
