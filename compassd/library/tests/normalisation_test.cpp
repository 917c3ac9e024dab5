// Offset removal with per-axis scaling, and the eight axis layouts.
#include <gtest/gtest.h>

#include <cmath>
#include <cstdint>
#include <random>

#include "compass/layout.h"
#include "compass/normalisation.h"
#include "test_support.h"

using compass_test::RandomInt;

namespace {

// Compares all three components, which the tests use in place of an equality operator.
bool Same(const Vec16& a, const Vec16& b) {
    return a.x == b.x && a.y == b.y && a.z == b.z;
}

}  // namespace

TEST(VNorm, NoFieldGivesZero) {
    const Vec16 have{123, -456, 789};
    const int16_t hs[3] = {833, 400, 1200};
    Vec16 hvec{9, 9, 9};
    // The reading equals the offset, so each difference is zero and the output is zero whatever
    // the scales. The output is pre-filled with 9 to show it is written.
    EXPECT_EQ(QRSC_VNorm(&have, &have, hs, 833, &hvec), 1);
    EXPECT_TRUE(Same(hvec, Vec16{0, 0, 0}));
}

TEST(VNorm, UnitScaleIsExactWithin16384) {
    // Every scale equals the target 833, a ratio of one, so the output must be the plain
    // difference on each axis.
    const int16_t hs[3] = {833, 833, 833};
    std::mt19937 rng(41);
    for (int i = 0; i < 20000; ++i) {
        const Vec16 ho{int16_t(RandomInt(rng, -8000, 8000)), int16_t(RandomInt(rng, -8000, 8000)),
                       int16_t(RandomInt(rng, -8000, 8000))};
        // Offsets within 8000 plus steps up to 16384 keep each reading within 24384, inside int16.
        // The x step range also covers the 16384 edge the test name refers to.
        const Vec16 have{int16_t(ho.x + RandomInt(rng, -16384, 16384)),
                         int16_t(ho.y + RandomInt(rng, -8000, 8000)),
                         int16_t(ho.z + RandomInt(rng, -100, 100))};
        Vec16 hvec;
        ASSERT_EQ(QRSC_VNorm(&have, &ho, hs, 833, &hvec), 1);
        ASSERT_EQ(hvec.x, have.x - ho.x);
        ASSERT_EQ(hvec.y, have.y - ho.y);
        ASSERT_EQ(hvec.z, have.z - ho.z);
    }
}

TEST(VNorm, RoundsTheScaledDifference) {
    // The Q15 ratio is truncated (relative error below 2^-14), so the result
    // may sit nearer zero than the exactly rounded value by that much.
    std::mt19937 rng(42);
    for (int i = 0; i < 50000; ++i) {
        // Scales from 400 to 1600 against the target 833 give per-axis ratios of roughly 0.52 to
        // 2.08.
        const int16_t hs[3] = {int16_t(RandomInt(rng, 400, 1600)),
                               int16_t(RandomInt(rng, 400, 1600)),
                               int16_t(RandomInt(rng, 400, 1600))};
        const Vec16 have{int16_t(RandomInt(rng, -9000, 9000)), int16_t(RandomInt(rng, -9000, 9000)),
                         int16_t(RandomInt(rng, -9000, 9000))};
        const Vec16 ho{int16_t(RandomInt(rng, -2000, 2000)), 0,
                       int16_t(RandomInt(rng, -2000, 2000))};
        Vec16 hvec;
        ASSERT_EQ(QRSC_VNorm(&have, &ho, hs, 833, &hvec), 1);
        const int16_t out[3] = {hvec.x, hvec.y, hvec.z};
        const int32_t diff[3] = {have.x - ho.x, have.y - ho.y, have.z - ho.z};
        for (int k = 0; k < 3; ++k) {
            // The reference rounds diff * 833 / scale half up in double precision.
            const double exact = std::floor(diff[k] * 833.0 / hs[k] + 0.5);
            // The slack allows one unit of rounding plus the relative 2^-14 lost in the truncated
            // ratio.
            const double slack = 1.0 + std::fabs(exact) / 16384;
            ASSERT_LE(std::fabs(out[k] - exact), slack) << diff[k] << " x 833 / " << hs[k];
            // Truncation pulls toward zero: a non-negative difference never reads above the
            // reference, and a non-positive one never reads below it.
            if (diff[k] >= 0) {
                ASSERT_LE(out[k], exact);
            }
            if (diff[k] <= 0) {
                ASSERT_GE(out[k], exact);
            }
        }
    }
}

TEST(VNorm, FailureLeavesEarlierAxesWritten) {
    const Vec16 have{100, 200, 300};
    const Vec16 ho{0, 0, 0};
    // A zero scale on y makes that axis fail. x has already been written as 100 and stays so,
    // while y and z keep their -1 fill.
    const int16_t hs[3] = {833, 0, 833};
    Vec16 hvec{-1, -1, -1};
    EXPECT_EQ(QRSC_VNorm(&have, &ho, hs, 833, &hvec), 0);
    EXPECT_TRUE(Same(hvec, Vec16{100, -1, -1}));
}

TEST(VNorm, OverflowOfTheScaledValueFails) {
    // 20000 * 833 / 400 is about 41650, beyond int16, so y fails after x has already been written
    // as 0.
    const Vec16 have{0, 20000, 0};
    const Vec16 ho{0, 0, 0};
    const int16_t hs[3] = {833, 400, 833};
    Vec16 hvec{-1, -1, -1};
    EXPECT_EQ(QRSC_VNorm(&have, &ho, hs, 833, &hvec), 0);
    EXPECT_EQ(hvec.x, 0);
    EXPECT_EQ(hvec.y, -1);
}

TEST(VNorm, BadScalesAndTargetsFailCleanly) {
    const Vec16 have{1, 2, 3};
    const Vec16 ho{0, 0, 0};
    const int16_t hs[3] = {833, 833, 833};
    Vec16 hvec{-1, -1, -1};
    // A zero or negative target fails before any axis is written.
    EXPECT_EQ(QRSC_VNorm(&have, &ho, hs, 0, &hvec), 0);
    EXPECT_EQ(QRSC_VNorm(&have, &ho, hs, -833, &hvec), 0);
    EXPECT_TRUE(Same(hvec, Vec16{-1, -1, -1}));
    const int16_t negative[3] = {-833, 833, 833};
    // A negative scale, even on the first axis, fails with nothing written.
    EXPECT_EQ(QRSC_VNorm(&have, &ho, negative, 833, &hvec), 0);
    EXPECT_TRUE(Same(hvec, Vec16{-1, -1, -1}));
}

TEST(VNorm, RatiosOf2To14AndAboveStayDefined) {
    // Outside the supported range the product is used unshifted: a difference
    // of 0 or 1 fits, anything larger fails.
    const int16_t hs[3] = {1, 1, 1};
    const Vec16 ho{0, 0, 0};
    Vec16 hvec;
    const Vec16 small{0, 1, -1};
    EXPECT_EQ(QRSC_VNorm(&small, &ho, hs, 32767, &hvec), 1);
    EXPECT_EQ(hvec.x, 0);
    EXPECT_GT(hvec.y, 16000);
    const Vec16 large{2, 0, 0};
    EXPECT_EQ(QRSC_VNorm(&large, &ho, hs, 32767, &hvec), 0);
    // Differences of -65535 on x and 65535 on y must fail rather than wrap.
    const Vec16 extreme{-32768, 32767, 0};
    const Vec16 far{32767, -32768, 0};
    EXPECT_EQ(QRSC_VNorm(&extreme, &far, hs, 16384, &hvec), 0);
}

TEST(ApplyLayout, AllEightLayouts) {
    // The rows are the images of (1, 2, 3). Layouts 1 to 4 keep z and turn x and y by successive
    // quarter turns. Layouts 5 to 8 negate z and mirror x and y.
    const int16_t expected[8][3] = {
        {1, 2, 3},   {2, -1, 3}, {-1, -2, 3}, {-2, 1, 3},
        {-1, 2, -3}, {2, 1, -3}, {1, -2, -3}, {-2, -1, -3},
    };
    for (int16_t layout = 1; layout <= 8; ++layout) {
        Vec16 v{1, 2, 3};
        EXPECT_EQ(QRSC_ApplyLayout(layout, &v), 1);
        const int16_t* e = expected[layout - 1];
        EXPECT_TRUE(Same(v, Vec16{e[0], e[1], e[2]})) << "layout " << layout;
    }
}

TEST(ApplyLayout, EachLayoutIsASignedPermutation) {
    // The images of the three unit axes are three different axes, each +-1.
    for (int16_t layout = 1; layout <= 8; ++layout) {
        bool axis_used[3] = {false, false, false};
        for (int k = 0; k < 3; ++k) {
            // This is the unit vector along axis k.
            Vec16 v{int16_t(k == 0), int16_t(k == 1), int16_t(k == 2)};
            ASSERT_EQ(QRSC_ApplyLayout(layout, &v), 1);
            const int16_t c[3] = {v.x, v.y, v.z};
            int nonzero = 0;
            for (int i = 0; i < 3; ++i) {
                if (c[i] == 0) continue;
                ++nonzero;
                EXPECT_TRUE(c[i] == 1 || c[i] == -1);
                // axis_used is shared by the three unit vectors of one layout. A layout that sent
                // two input axes onto the same output axis would trip this check.
                EXPECT_FALSE(axis_used[i]) << "layout " << layout;
                axis_used[i] = true;
            }
            EXPECT_EQ(nonzero, 1) << "layout " << layout;
        }
    }
}

TEST(ApplyLayout, UnknownLayoutsLeaveTheVector) {
    // 0, 9, -1 and 32767 fall outside 1 to 8. They return 0 and leave the vector as it was.
    for (int16_t layout : {0, 9, -1, 32767}) {
        Vec16 v{4, 5, 6};
        EXPECT_EQ(QRSC_ApplyLayout(layout, &v), 0);
        EXPECT_TRUE(Same(v, Vec16{4, 5, 6}));
    }
}

TEST(ApplyLayout, NegationIs16Bit) {
    // Layout 8 negates all three axes. -(-32768) wraps back to -32768 in 16 bits, so the vector
    // comes back unchanged.
    Vec16 v{-32768, -32768, -32768};
    EXPECT_EQ(QRSC_ApplyLayout(8, &v), 1);
    EXPECT_TRUE(Same(v, Vec16{-32768, -32768, -32768}));
}
