// Offset estimator: initialisation and restarts, rejected calls, the
// candidate step and acceptance test, and convergence on synthetic fields.
#include <gtest/gtest.h>

#include <cmath>
#include <cstdint>
#include <random>
#include <vector>

#include "compass/decomposition.h"
#include "compass/offset_estimator.h"
#include "compass/sphere_fit.h"
#include "compass/vector_list.h"
#include "test_support.h"

using compass_test::FibonacciDirections;
using compass_test::RandomDirection;
using compass_test::RandomNoise;
using compass_test::ToV3;
using compass_test::ToVec16;
using compass_test::V3;

namespace {

bool Same(const Vec16& a, const Vec16& b) {
    return a.x == b.x && a.y == b.y && a.z == b.z;
}

// Compares the 32-slot sample buffer, the three 16-slot buffers and the scalar fields. The
// reserved field and the table pointers are not compared.
bool SameBuffers(const QRSC_OffsetState& a, const QRSC_OffsetState& b) {
    for (int j = 0; j < 32; ++j) {
        if (!Same(a.samples[j], b.samples[j])) return false;
    }
    for (int j = 0; j < 16; ++j) {
        if (!Same(a.estimates[j], b.estimates[j]) || !Same(a.offsets[j], b.offsets[j]) ||
            !Same(a.stage1_estimates[j], b.stage1_estimates[j])) {
            return false;
        }
    }
    return a.accepted_count == b.accepted_count && a.level == b.level && a.radius == b.radius &&
           a.group == b.group && a.stage1_radius == b.stage1_radius;
}

// The daemon's use: one new history entry per call, sel_group 0, sel_level 1.
struct Estimator {
    QRSC_OffsetState s;
    Vec16 history[32];
    // ho and hdst persist across calls because EstimateOffset writes them only on some calls; a
    // rejected call leaves them as they were.
    Vec16 ho{0, 0, 0};
    int32_t hdst = 0;
    std::vector<int32_t> trace;  // hdst after every call

    explicit Estimator(int16_t group, Vec16 stored = Vec16{0, 0, 0}, int16_t stored_hdst = 0,
                       QRSC_OffsetTable main = nullptr, QRSC_OffsetTable stage1 = nullptr) {
        // Null tables are passed by default. Later tests show this gives the same results as
        // explicit copies of the built-in tables.
        QRSC_InitOffsetEstimator(&s, main, stage1, group, &stored, stored_hdst);
        QRSC_ClearHistory(history);
    }

    int16_t Feed(const Vec16& v, int16_t sel_group = 0) {
        // Pushes one entry into the 32-entry history, then reports exactly one new entry with
        // selected group 0 and level 1.
        QRSC_HistoryPush(&v, 32, 1, history);
        // The return value is the number of centres accepted by this call, 0 or 1 in these tests.
        const int16_t n = QRSC_EstimateOffset(&s, history, 1, sel_group, 1, &ho, &hdst);
        trace.push_back(hdst);
        return n;
    }
};

// Samples on a sphere with uniform noise, in random directions.
struct SphereSource {
    V3 centre;
    double radius;
    double noise;
    std::mt19937 rng;

    // centre + radius * a random unit direction + independent uniform noise on each axis,
    // converted to Vec16.
    Vec16 Next() {
        const V3 p = centre + radius * RandomDirection(rng) +
                     V3{RandomNoise(rng, noise), RandomNoise(rng, noise), RandomNoise(rng, noise)};
        return ToVec16(p);
    }
};

// Inserted samples fill from index 0, so the first invalid marker ends the count.
int InsertedCount(const QRSC_OffsetState& s) {
    int n = 0;
    while (n < 32 && !QRSC_IsInvalid(s.samples[n])) ++n;
    return n;
}

}  // namespace

TEST(OffsetEstimatorInit, FreshStartClearsEverything) {
    Estimator e(1);
    EXPECT_EQ(e.s.accepted_count, 0);
    EXPECT_EQ(e.s.level, 0);
    EXPECT_EQ(e.s.group, 1);
    EXPECT_EQ(e.s.radius, 0);
    EXPECT_EQ(e.s.stage1_radius, 0);
    EXPECT_EQ(e.s.reserved, 0);
    EXPECT_EQ(e.s.main_table, nullptr);
    for (const Vec16& v : e.s.samples) EXPECT_TRUE(QRSC_IsInvalid(v));
    for (int j = 0; j < 16; ++j) {
        EXPECT_TRUE(QRSC_IsInvalid(e.s.estimates[j]));
        EXPECT_TRUE(QRSC_IsInvalid(e.s.offsets[j]));
        EXPECT_TRUE(QRSC_IsInvalid(e.s.stage1_estimates[j]));
    }
}

TEST(OffsetEstimatorInit, StoredAccuracyResumesAtItsLevel) {
    const Vec16 stored{12, -34, 56};
    const struct {
        int16_t hdst;
        int16_t level;
        int16_t count;
    } cases[] = {{0, 0, 0}, {-3, 0, 0}, {1, 0, 1}, {2, 1, 1}, {3, 2, 1}, {7, 2, 1}};
    for (const auto& c : cases) {
        Estimator e(1, stored, c.hdst);
        EXPECT_EQ(e.s.level, c.level) << c.hdst;
        EXPECT_EQ(e.s.accepted_count, c.count) << c.hdst;
        EXPECT_EQ(Same(e.s.offsets[0], stored), c.count == 1) << c.hdst;
    }
    // At level 2 with one stored centre the next call reports 3 although it
    // accepts nothing.
    Estimator e(1, stored, 3);
    // At level 2 with one stored centre, the call reports accuracy 3 without accepting anything.
    EXPECT_EQ(e.Feed(Vec16{100, 200, 300}), 0);
    EXPECT_EQ(e.hdst, 3);
    EXPECT_TRUE(Same(e.ho, Vec16{0, 0, 0}));  // untouched without an acceptance
}

TEST(OffsetEstimatorInit, ResetKeepsOrClearsTheBuffers) {
    Estimator e(0);
    // Ten noiseless points on a 500-radius sphere. The test requires more than five of them to be
    // inserted.
    SphereSource src{V3{0, 0, 0}, 500, 0, std::mt19937(71)};
    for (int i = 0; i < 10; ++i) e.Feed(src.Next());
    const int inserted = InsertedCount(e.s);
    ASSERT_GT(inserted, 5);
    const Vec16 ho{1, 2, 3};
    // With the arguments 2 and 0, the inserted samples survive and the level becomes 1. With 0 and
    // 1 below, the samples and stored offsets are cleared and the level returns to 0.
    QRSC_ResetOffsetEstimator(&e.s, &ho, 2, 0);
    EXPECT_EQ(InsertedCount(e.s), inserted);
    EXPECT_EQ(e.s.level, 1);
    QRSC_ResetOffsetEstimator(&e.s, &ho, 0, 1);
    EXPECT_EQ(InsertedCount(e.s), 0);
    EXPECT_TRUE(QRSC_IsInvalid(e.s.offsets[0]));
    EXPECT_EQ(e.s.level, 0);
}

TEST(EstimateOffset, RejectedCallsChangeNothing) {
    Estimator base(0);
    SphereSource src{V3{0, 0, 0}, 500, 0, std::mt19937(72)};
    for (int i = 0; i < 8; ++i) base.Feed(src.Next());

    // The estimator is taken by value, so each rejected call runs on a copy and base stays intact
    // for the next case.
    auto expect_rejected = [](Estimator e, int16_t new_count, int16_t sel_group, const char* why) {
        const QRSC_OffsetState before = e.s;
        Vec16 ho{7, 7, 7};
        int32_t hdst = 77;
        EXPECT_EQ(QRSC_EstimateOffset(&e.s, e.history, new_count, sel_group, 1, &ho, &hdst), 0)
            << why;
        EXPECT_TRUE(Same(ho, Vec16{7, 7, 7})) << why;
        EXPECT_EQ(hdst, 77) << why;
        EXPECT_TRUE(SameBuffers(e.s, before)) << why;
    };
    expect_rejected(base, 0, 0, "no new entries");
    // 33 new entries is more than the 32-entry history holds.
    expect_rejected(base, 33, 0, "more entries than the history holds");
    Estimator e = base;
    e.s.group = 2;
    expect_rejected(e, 1, 0, "group 2");
    e = base;
    e.s.group = -1;  // unsigned comparison
    expect_rejected(e, 1, 0, "group -1");
    e = base;
    e.s.level = 3;
    expect_rejected(e, 1, 0, "level 3");
    e = base;
    e.s.accepted_count = 17;
    expect_rejected(e, 1, 0, "accepted count 17");
    // The built-in stage-1 table has a single group, so a selected group of 1 is out of range.
    expect_rejected(base, 1, 1, "sel_group with the single-group stage-1 table");
}

TEST(EstimateOffset, CustomTablesThatWouldOverrunTheBuffersAreRejected) {
    // These are copies of the first three group-0 records, giving a group-0 table that can be
    // edited while group 1 stays built-in.
    QRSC_OffsetParams records[3] = {QRSC_BuiltinMainTable[0][0], QRSC_BuiltinMainTable[0][1],
                                    QRSC_BuiltinMainTable[0][2]};
    const QRSC_OffsetParams* groups[2] = {records, QRSC_BuiltinMainTable[1]};
    const QRSC_OffsetParams* stage1_groups[2] = {QRSC_BuiltinStage1Table[0],
                                                 QRSC_BuiltinStage1Table[0]};
    // hdst starts at 77, so a rejected call leaves 77, while a call that passes the checks but
    // accepts nothing writes 0.
    auto run = [&](QRSC_OffsetTable main, QRSC_OffsetTable stage1, int16_t sel_group) {
        Estimator e(0, Vec16{0, 0, 0}, 0, main, stage1);
        Vec16 ho;
        int32_t hdst = 77;
        QRSC_EstimateOffset(&e.s, e.history, 1, sel_group, 1, &ho, &hdst);
        return hdst;
    };
    EXPECT_EQ(run(groups, nullptr, 0), 0);  // a copy of the built-in table works
    // 33 samples exceed the 32-slot sample buffer. 17 estimates exceed the 16-slot estimate
    // buffers. A count of zero estimates and a null group pointer are rejected as well.
    records[2].n_samples = 33;
    EXPECT_EQ(run(groups, nullptr, 0), 77);
    records[2].n_samples = 24;
    records[1].n_estimates = 17;
    EXPECT_EQ(run(groups, nullptr, 0), 77);
    records[1].n_estimates = 0;
    EXPECT_EQ(run(groups, nullptr, 0), 77);
    records[1].n_estimates = 6;
    const QRSC_OffsetParams* missing[2] = {records, nullptr};
    EXPECT_EQ(run(missing, nullptr, 0), 77);
    // A two-group stage-1 table allows sel_group.
    EXPECT_EQ(run(nullptr, stage1_groups, 1), 0);
}

TEST(EstimateOffset, CustomCopiesOfTheBuiltInTablesGiveTheSameResults) {
    const QRSC_OffsetParams* stage1_groups[2] = {QRSC_BuiltinStage1Table[0],
                                                 QRSC_BuiltinStage1Table[0]};
    Estimator built_in(0);
    Estimator custom(0, Vec16{0, 0, 0}, 0, QRSC_BuiltinMainTable, stage1_groups);
    SphereSource a{V3{300, -200, 100}, 700, 3, std::mt19937(73)};
    // Copying a also copies its generator state, so both estimators see identical samples.
    SphereSource b = a;
    for (int i = 0; i < 120; ++i) {
        ASSERT_EQ(built_in.Feed(a.Next()), custom.Feed(b.Next()));
        ASSERT_EQ(built_in.hdst, custom.hdst);
        ASSERT_TRUE(Same(built_in.ho, custom.ho));
    }
    EXPECT_EQ(built_in.hdst, 3);
}

TEST(EstimateOffset, NothingBeforeSixteenSpreadSamples) {
    Estimator e(1);
    SphereSource src{V3{180, 380, -330}, 500, 0, std::mt19937(74)};
    int inserted = 0;
    Vec16 last{0, 0, 0};
    while (inserted < 15) {
        const Vec16 v = src.Next();
        // The newest inserted sample is captured before the call so the spacing rule can be
        // checked against it.
        const Vec16 newest = e.s.samples[0];
        ASSERT_EQ(e.Feed(v), 0);
        ASSERT_EQ(e.hdst, 0);
        // A sample goes in only if it differs from the newest inserted sample by at least 16 on
        // every axis.
        const bool far = std::abs(v.x - newest.x) >= 16 && std::abs(v.y - newest.y) >= 16 &&
                         std::abs(v.z - newest.z) >= 16;
        ASSERT_EQ(Same(e.s.samples[0], v), far);  // inserted exactly when far enough
        if (far) {
            ++inserted;
            last = v;
        }
    }
    EXPECT_EQ(InsertedCount(e.s), 15);
    // A sample within 15 of the newest on one axis is skipped.
    const Vec16 close{int16_t(last.x + 100), int16_t(last.y + 15), int16_t(last.z - 100)};
    EXPECT_EQ(e.Feed(close), 0);
    EXPECT_EQ(InsertedCount(e.s), 15);
    EXPECT_EQ(e.s.radius, 0);  // no fit has run yet
}

TEST(EstimateOffset, FirstTwoFitsAfterAResetAreNeverAccepted) {
    // n_estimates is 3 at level 0: the estimate history still holds markers.
    for (unsigned seed = 80; seed < 90; ++seed) {
        Estimator e(0);
        SphereSource src{V3{-250, 90, 400}, 600, 2, std::mt19937(seed)};
        int fits = 0;
        // Runs until the first acceptance. The guard below stops a run that never converges after
        // 200 calls.
        while (e.hdst == 0) {
            const Vec16 v = src.Next();
            e.Feed(v);
            // A fit runs when the sample went in and the 16 level-0 slots are full.
            if (Same(e.s.samples[0], v) && !QRSC_IsInvalid(e.s.samples[15])) ++fits;
            ASSERT_LT(e.trace.size(), 200u);
        }
        // At least three fits must run before the first acceptance, because the first two leave
        // markers in the three-deep estimate window.
        EXPECT_GE(fits, 3) << seed;
    }
}

TEST(EstimateOffset, OlderEntriesFirstWithinOneCall) {
    // Several new history entries in one call give what single calls give.
    Estimator single(0), batched(0);
    SphereSource src{V3{100, 100, 100}, 650, 3, std::mt19937(75)};
    std::vector<Vec16> samples;
    for (int i = 0; i < 150; ++i) samples.push_back(src.Next());
    for (const Vec16& v : samples) single.Feed(v);
    int32_t accepted_single = 0;
    for (int32_t h : single.trace) accepted_single += h;
    int total = 0;
    // Pushes five entries at a time and makes one call reporting all five as new.
    for (size_t i = 0; i < samples.size(); i += 5) {
        for (size_t k = i; k < i + 5; ++k) QRSC_HistoryPush(&samples[k], 32, 1, batched.history);
        total +=
            QRSC_EstimateOffset(&batched.s, batched.history, 5, 0, 1, &batched.ho, &batched.hdst);
    }
    EXPECT_GT(total, 3);
    // The final buffers, offset and accuracy must match the one-at-a-time run exactly, which holds
    // only if the older entries are processed first.
    EXPECT_TRUE(SameBuffers(single.s, batched.s));
    EXPECT_TRUE(Same(single.ho, batched.ho));
    EXPECT_EQ(single.hdst, batched.hdst);
}

struct SphereCase {
    V3 centre;
    double radius;
};

// Several seeds per sphere; the offset lands within 5 units of the centre
// with the accuracy rising 1, 2, 3 and never falling.
void ExpectConvergence(const SphereCase& c, int16_t group) {
    for (unsigned seed = 1; seed <= 4; ++seed) {
        SCOPED_TRACE(testing::Message() << "radius " << c.radius << " centre " << c.centre.x << ","
                                        << c.centre.y << "," << c.centre.z << " seed " << seed);
        Estimator e(group);
        SphereSource src{c.centre, c.radius, 3, std::mt19937(seed)};
        // 150 samples with noise of 3 units on each axis.
        for (int i = 0; i < 150; ++i) e.Feed(src.Next());
        EXPECT_EQ(e.hdst, 3);
        EXPECT_LE(compass_test::Norm(ToV3(e.ho) - src.centre), 5.0);
        int32_t previous = 0;
        // Across every call, the reported accuracy may rise by at most one step and may never
        // fall.
        for (int32_t h : e.trace) {
            ASSERT_GE(h, previous);
            ASSERT_LE(h - previous, 1);
            previous = h;
        }
    }
}

TEST(EstimateOffset, NoisySpheresConvergeFromGroup0) {
    for (const SphereCase& c : {SphereCase{{180, 380, -330}, 500}, SphereCase{{-900, 50, 700}, 400},
                                SphereCase{{2500, -1800, 300}, 700}, SphereCase{{0, 0, 0}, 1000},
                                SphereCase{{-4000, 3000, -2000}, 850}}) {
        ExpectConvergence(c, 0);
    }
}

TEST(EstimateOffset, NoisySpheresConvergeFromGroup1) {
    for (const SphereCase& c : {SphereCase{{180, 380, -330}, 600}, SphereCase{{-900, 50, 700}, 800},
                                SphereCase{{2500, -1800, 300}, 1000}}) {
        ExpectConvergence(c, 1);
    }
}

TEST(EstimateOffset, GroupFollowsTheFieldRadius) {
    Estimator large(0);
    SphereSource big{V3{50, 60, 70}, 800, 2, std::mt19937(76)};
    // Stops at the first group change or after 60 calls.
    for (int i = 0; i < 60 && large.s.group == 0; ++i) large.Feed(big.Next());
    // An 800-radius field moves a group-0 estimator to group 1 with a stage-1 radius of at least
    // 640. A 420-radius field below moves group 1 to group 0 with a stage-1 radius of at most 480.
    EXPECT_EQ(large.s.group, 1);
    EXPECT_GE(large.s.stage1_radius, 640);

    Estimator small(1);
    SphereSource little{V3{50, 60, 70}, 420, 2, std::mt19937(77)};
    for (int i = 0; i < 60 && small.s.group == 1; ++i) small.Feed(little.Next());
    EXPECT_EQ(small.s.group, 0);
    EXPECT_LE(small.s.stage1_radius, 480);
}

TEST(EstimateOffset, PublishedOffsetAveragesTheNewestAcceptedCentres) {
    Estimator e(0);
    SphereSource src{V3{-123, 456, -78}, 550, 4, std::mt19937(78)};
    int accepted = 0;
    // Feeds samples until two centres have been accepted.
    while (accepted < 2) {
        accepted += e.Feed(src.Next());
        ASSERT_LT(e.trace.size(), 200u);
    }
    ASSERT_GE(e.s.accepted_count, 2);
    // The published offset is compared with the mean of the newest offsets, up to three of them.
    const int n = std::min<int>(e.s.accepted_count, 3);
    double sum[3] = {0, 0, 0};
    for (int j = 0; j < n; ++j) {
        sum[0] += e.s.offsets[j].x;
        sum[1] += e.s.offsets[j].y;
        sum[2] += e.s.offsets[j].z;
    }
    // The 1/n weight is a truncated Q15 value, so the mean may read a unit low.
    EXPECT_NEAR(e.ho.x, sum[0] / n, 1.0);
    EXPECT_NEAR(e.ho.y, sum[1] / n, 1.0);
    EXPECT_NEAR(e.ho.z, sum[2] / n, 1.0);
}

TEST(EstimateOffset, NeverAcceptsFlatOrNarrowSampleSets) {
    std::mt19937 rng(79);
    const V3 centre{200, -100, 50};
    // Each generator gets 400 calls from both groups, and every call must accept nothing.
    auto run = [&](auto make_sample, const char* what) {
        for (int16_t group : {0, 1}) {
            Estimator e(group);
            for (int i = 0; i < 400; ++i) ASSERT_EQ(e.Feed(make_sample()), 0) << what;
            EXPECT_EQ(e.hdst, 0) << what;
        }
    };
    // A ring in a tilted plane: the handset turned about one axis only.
    const V3 n = compass_test::Unit(V3{0.3, -0.5, 0.8});
    // n is a unit vector, so u = unit(n x X) and w = n x u are orthonormal and span the plane
    // perpendicular to n.
    const V3 u = compass_test::Unit(compass_test::Cross(n, V3{1, 0, 0}));
    const V3 w = compass_test::Cross(n, u);
    run(
        [&] {
            // The angle takes one of 10000 evenly spaced values around the ring.
            const double t = 2 * compass_test::kPi * (rng() % 10000) / 10000.0;
            return ToVec16(centre + 600 * (std::cos(t) * u + std::sin(t) * w) +
                           V3{RandomNoise(rng, 2), RandomNoise(rng, 2), RandomNoise(rng, 2)});
        },
        "ring");
    // A line through the centre.
    run(
        [&] {
            // Points at a random distance along the direction (1, 2, -1) through the centre, plus
            // small noise.
            return ToVec16(centre + RandomNoise(rng, 600) * compass_test::Unit(V3{1, 2, -1}) +
                           V3{RandomNoise(rng, 2), RandomNoise(rng, 2), RandomNoise(rng, 2)});
        },
        "line");
    // A patch: directions within 30 degrees of one pole.
    run(
        [&] {
            V3 d = RandomDirection(rng);
            // Shrinking x and y by 0.55 and forcing z to 1 puts every direction within atan(0.55),
            // about 28.8 degrees, of +z.
            d = compass_test::Unit(V3{0.55 * d.x, 0.55 * d.y, 1.0});
            return ToVec16(centre + 600 * d);
        },
        "patch");
}

TEST(CandidateStep, RestoresTheBufferAndPushesTheFittedCentre) {
    QRSC_OffsetParams p = QRSC_BuiltinMainTable[0][0];
    Vec16 samples[32], estimates[16];
    for (Vec16& v : samples) v = QRSC_kInvalidVec;
    for (Vec16& v : estimates) v = QRSC_kInvalidVec;
    const V3 centre{1500, -700, 300};
    const std::vector<V3> dirs = FibonacciDirections(16);
    // -5 and -1 are sentinels that show whether the calls write radius and inserted.
    int16_t radius = -5, inserted = -1;
    Vec16 fitted{};
    // Fifteen well-spread points, each inserted, return 0 without fitting because fewer than
    // sixteen are held.
    for (int k = 0; k < 15; ++k) {
        const Vec16 v = ToVec16(centre + 500 * dirs[k]);
        EXPECT_EQ(QRSC_CandidateStep(&v, &p, samples, estimates, &radius, 0, &inserted, &fitted),
                  0);
        EXPECT_EQ(inserted, 1);
    }
    EXPECT_EQ(radius, -5);  // no fit yet
    EXPECT_TRUE(QRSC_IsInvalid(estimates[0]));
    const Vec16 last = ToVec16(centre + 500 * dirs[15]);
    Vec16 before[32];
    // The sixteenth point triggers a fit. The fitted radius is within 2 of 500, the centre is
    // within 3 units, and the centre is pushed into estimates[0].
    QRSC_CandidateStep(&last, &p, samples, estimates, &radius, 0, &inserted, &fitted);
    for (int j = 0; j < 32; ++j) before[j] = samples[j];
    EXPECT_EQ(inserted, 1);
    EXPECT_NEAR(radius, 500, 2);
    EXPECT_LE(compass_test::Norm(ToV3(fitted) - centre), 3.0);
    EXPECT_TRUE(Same(estimates[0], fitted));
    // Mode 1 fits the same buffer again without inserting, and leaves it as it was.
    QRSC_CandidateStep(&last, &p, samples, estimates, &radius, 1, &inserted, &fitted);
    EXPECT_EQ(inserted, 0);
    for (int j = 0; j < 32; ++j) EXPECT_TRUE(Same(samples[j], before[j])) << j;
    // Mode 1 pushes a second estimate equal to the first.
    EXPECT_TRUE(Same(estimates[1], estimates[0]));
}

TEST(CandidateStep, FailedFitPushesTheExtentMidpoint) {
    // Sixteen samples on a line: the normal matrix is singular and the fit fails.
    QRSC_OffsetParams p = QRSC_BuiltinMainTable[0][0];
    Vec16 samples[32], estimates[16];
    for (Vec16& v : samples) v = QRSC_kInvalidVec;
    for (Vec16& v : estimates) v = QRSC_kInvalidVec;
    int16_t radius = -5, inserted;
    Vec16 fitted;
    int16_t result = -1;
    for (int k = 0; k < 16; ++k) {
        // Points step 60 along (1, 1, -1), each at least 16 from the previous one on every axis,
        // so all sixteen are inserted.
        const Vec16 v{int16_t(-450 + 60 * k), int16_t(-300 + 60 * k), int16_t(900 - 60 * k)};
        result = QRSC_CandidateStep(&v, &p, samples, estimates, &radius, 0, &inserted, &fitted);
    }
    EXPECT_EQ(result, 0);
    EXPECT_EQ(radius, 0);  // written by the failed fit
    Vec16 max, min, mid, span;
    // The fallback estimate is the midpoint of the per-axis extent of the sixteen samples.
    QRSC_AxisExtent(samples, 16, &max, &min, &mid, &span);
    EXPECT_TRUE(Same(estimates[0], mid));
    EXPECT_TRUE(Same(fitted, mid));
}

TEST(AcceptanceTest, EachQualityTestCanRejectOnItsOwn) {
    // A clean fit that passes, then one threshold at a time moved past the
    // measured value.
    const std::vector<V3> dirs = FibonacciDirections(24);
    Vec16 samples[24];
    // 24 evenly spread points on a 600-radius sphere about the origin.
    for (int k = 0; k < 24; ++k) samples[k] = ToVec16(600 * dirs[k]);
    Vec16 centre;
    Mat16 m;
    int16_t radius, spread;
    // The fit is expected to return 4, which is also the value passed to AcceptanceTest below for
    // a successful fit.
    ASSERT_EQ(QRSC_SphereFit(samples, 24, &centre, &m, &radius, &spread), 4);
    Vec16 estimates[16];
    // Every estimate is 3 off the centre on x, except estimates[1], which is 23 off, so the
    // estimate span on x is 20.
    for (Vec16& v : estimates) v = Vec16{int16_t(centre.x + 3), centre.y, centre.z};
    estimates[1].x = static_cast<int16_t>(estimates[1].x + 20);
    Vec16 max, min, mid, span;
    QRSC_AxisExtent(samples, 24, &max, &min, &mid, &span);
    int16_t plane[4], thickness;
    ASSERT_EQ(QRSC_PlaneThickness(samples, 24, &m, plane, &thickness), 1);

    const QRSC_OffsetParams pass{24, 8, 48, 200, 1200, 40, 224, 1167, 300, 420, 3, 3, -1, -1};
    ASSERT_EQ(QRSC_AcceptanceTest(samples, estimates, &pass, &m, 4, radius, spread), 1);
    // The same data with a fit result of 0 is rejected.
    EXPECT_EQ(QRSC_AcceptanceTest(samples, estimates, &pass, &m, 0, radius, spread), 0);

    auto rejects = [&](auto change) {
        QRSC_OffsetParams p = pass;
        change(p);
        return QRSC_AcceptanceTest(samples, estimates, &p, &m, 4, radius, spread) == 0;
    };
    // Setting any single threshold exactly to the measured value is enough to reject, so each
    // comparison is strict. For example, the radius must exceed the minimum and stay below the
    // maximum.
    EXPECT_TRUE(rejects([&](QRSC_OffsetParams& p) { p.min_radius = radius; }));
    EXPECT_TRUE(rejects([&](QRSC_OffsetParams& p) { p.max_radius = radius; }));
    EXPECT_TRUE(rejects([&](QRSC_OffsetParams& p) {
        p.max_spread_ratio = static_cast<int16_t>(spread * 2048 / radius);
    }));
    // A maximum span of 20 equals the span and rejects, while 21 passes.
    EXPECT_TRUE(rejects([&](QRSC_OffsetParams& p) { p.max_estimate_span = 20; }));
    EXPECT_FALSE(rejects([&](QRSC_OffsetParams& p) { p.max_estimate_span = 21; }));
    // With only one estimate counted, the outlying estimates[1] is ignored and a span limit of 1
    // passes.
    EXPECT_FALSE(rejects([&](QRSC_OffsetParams& p) {
        p.n_estimates = 1;
        p.max_estimate_span = 1;
    }));
    EXPECT_TRUE(rejects([&](QRSC_OffsetParams& p) { p.min_axis_span = span.y; }));
    // The span sum may equal its minimum but not fall below it, so this bound is inclusive, unlike
    // the others.
    EXPECT_TRUE(rejects([&](QRSC_OffsetParams& p) {
        p.min_span_sum = static_cast<int16_t>(span.x + span.y + span.z + 1);
    }));
    EXPECT_FALSE(rejects([&](QRSC_OffsetParams& p) {
        p.min_span_sum = static_cast<int16_t>(span.x + span.y + span.z);
    }));
    EXPECT_TRUE(rejects([&](QRSC_OffsetParams& p) { p.min_thickness = thickness; }));
}

TEST(EstimateOffset, ArbitrarySamplesStayDefined) {
    // Random 16-bit history entries (markers and extremes included) must not
    // overflow anything, whatever they do to the estimate.
    std::mt19937 rng(90);
    for (int16_t group : {0, 1}) {
        // A stored accuracy of 2 starts each run at level 1 with a stored centre.
        Estimator e(group, Vec16{1, 2, 3}, 2);
        for (int i = 0; i < 3000; ++i) {
            Vec16 v{int16_t(rng()), int16_t(rng()), int16_t(rng())};
            // Every seventh entry is the invalid marker and every eleventh is an extreme corner.
            // The remaining entries are random across the full int16 range.
            if (i % 7 == 0) v = QRSC_kInvalidVec;
            if (i % 11 == 0) v = Vec16{-32768, 32767, -32768};
            const int16_t n = e.Feed(v);
            ASSERT_GE(n, 0);
            ASSERT_LE(n, 1);
            ASSERT_GE(e.hdst, 0);
            ASSERT_LE(e.hdst, 3);
        }
    }
}
