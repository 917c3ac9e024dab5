// Tables, angle reduction, sine and cosine, and the arctangents, checked
// against <cmath>.
#include <gtest/gtest.h>

#include <cmath>
#include <cstdint>
#include <random>

#include "compass/angles.h"
#include "compass/tables.h"
#include "test_support.h"

using compass_test::AngleDistance;
using compass_test::AngleUnits;
using compass_test::kPi;

namespace {

double DegreesToRadians(double d) {
    return d * kPi / 180.0;
}
// Angles are in 1/64 degree, so a full turn is 23040 units and 5760 is a right angle.
double UnitsToRadians(double u) {
    return u / 64.0 * kPi / 180.0;
}

}  // namespace

// Each table is rebuilt from its formula: sines at half-degree midpoints scaled by 32767 and
// rounded, tangents at the same midpoints floored, and 32768 over sqrt(1 + k/16) rounded.
TEST(Tables, RegeneratedFromTheirRules) {
    for (int k = 0; k < 90; ++k) {
        EXPECT_EQ(QRSC_SineTable[k], std::lround(32767.0 * std::sin(DegreesToRadians(k + 0.5))))
            << "sine " << k;
    }
    for (int k = 0; k < 45; ++k) {
        EXPECT_EQ(QRSC_TangentTable[k],
                  static_cast<long>(std::floor(32767.0 * std::tan(DegreesToRadians(k + 0.5)))))
            << "tangent " << k;
    }
    EXPECT_EQ(QRSC_InvRootTable[0], 32767);  // 32768 clipped to 16 bits
    for (int k = 1; k < 49; ++k) {
        EXPECT_EQ(QRSC_InvRootTable[k], std::lround(32768.0 / std::sqrt(1.0 + k / 16.0)))
            << "inverse root " << k;
    }
}

// Mode 0 reduces into 0..23039 and mode 1 into -11520..11519. The extremes test inputs many turns
// away: INT32_MIN = -93207 x 23040 + 5632, and INT32_MAX is one below that negated, -5633.
TEST(WrapAngle, WorkedValues) {
    EXPECT_EQ(QRSC_WrapAngle(-1, 0), 23039);
    EXPECT_EQ(QRSC_WrapAngle(23040, 0), 0);
    EXPECT_EQ(QRSC_WrapAngle(-23040, 0), 0);
    EXPECT_EQ(QRSC_WrapAngle(11520, 1), -11520);
    EXPECT_EQ(QRSC_WrapAngle(11519, 1), 11519);
    EXPECT_EQ(QRSC_WrapAngle(INT32_MIN, 0), 5632);
    EXPECT_EQ(QRSC_WrapAngle(INT32_MAX, 1), -5633);
}

TEST(WrapAngle, InRangeAndCongruentForAny32BitInput) {
    auto check = [](int32_t a) {
        for (int16_t mode : {0, 1}) {
            const int32_t r = QRSC_WrapAngle(a, mode);
            const int32_t lo = mode == 0 ? 0 : -11520;
            if (r < lo || r > lo + 23039) return false;
            // Widened to 64 bits because a - r can leave the 32-bit range for inputs near the
            // extremes.
            if ((int64_t{a} - r) % 23040 != 0) return false;
        }
        return true;
    };
    // 1509949440 is 65536 x 23040, so these probe exact multiples of a turn and their neighbours.
    for (int32_t a : {INT32_MIN, INT32_MIN + 1, INT32_MAX, INT32_MAX - 1, 0, -23041, 23039,
                      1509949440, -1509949440, 1509949439, -1509949441}) {
        EXPECT_TRUE(check(a)) << a;
    }
    std::mt19937 rng(21);
    for (int i = 0; i < 500000; ++i) {
        // Shifting by a random 0..31 bits spreads the samples over every magnitude instead of
        // bunching them near the 32-bit ends.
        const int32_t a = static_cast<int32_t>(rng()) >> (rng() % 32);
        ASSERT_TRUE(check(a)) << a;
    }
}

TEST(Sin, WorkedValues) {
    EXPECT_EQ(QRSC_Sin(5760), 32767);
    // Angle 32 is half a degree, the first table node, so it returns the first table entry
    // exactly; 33 is interpolated just past it.
    EXPECT_EQ(QRSC_Sin(32), 286);
    EXPECT_EQ(QRSC_Sin(33), 294);
    EXPECT_EQ(QRSC_Sin(-5760), -32767);
    EXPECT_EQ(QRSC_Sin(0), 0);
    EXPECT_EQ(QRSC_Sin(11520), 0);
    EXPECT_EQ(QRSC_Sin(17280), -32767);
}

TEST(Sin, HitsTheTableAtItsNodesAndInterpolatesBetween) {
    for (int f = 0; f < 90; ++f) {
        // Node f sits at f + 0.5 degrees, the angle its table entry was computed for.
        const int16_t node = static_cast<int16_t>(64 * f + 32);
        EXPECT_EQ(QRSC_Sin(node), QRSC_SineTable[f]) << node;
        // 11520 - node mirrors the angle about 90 degrees, where the sine repeats.
        EXPECT_EQ(QRSC_Sin(static_cast<int16_t>(11520 - node)), QRSC_SineTable[f]);  // mirrored
        EXPECT_EQ(QRSC_Sin(static_cast<int16_t>(-node)), -QRSC_SineTable[f]);
    }
    // Half-way between two nodes is their mean, truncated.
    for (int f = 1; f < 90; ++f) {
        const int16_t mid = static_cast<int16_t>(64 * f);
        EXPECT_EQ(QRSC_Sin(mid), (QRSC_SineTable[f] + QRSC_SineTable[f - 1]) / 2) << mid;
    }
}

// Every 16-bit angle is tried; the reference scales by 32768 while outputs stop at 32767, a gap
// the 3.5-unit bound includes.
TEST(SinCos, ErrorBelow3Point5UnitsForEveryAngle) {
    double worst_sin = 0, worst_cos = 0;
    for (int32_t a = -32768; a <= 32767; ++a) {
        const int16_t angle = static_cast<int16_t>(a);
        const double s = QRSC_Sin(angle), c = QRSC_Cos(angle);
        ASSERT_LE(std::fabs(s), 32767);
        ASSERT_LE(std::fabs(c), 32767);
        worst_sin = std::max(worst_sin, std::fabs(s - 32768.0 * std::sin(UnitsToRadians(a))));
        worst_cos = std::max(worst_cos, std::fabs(c - 32768.0 * std::cos(UnitsToRadians(a))));
    }
    EXPECT_LT(worst_sin, 3.5);
    EXPECT_LT(worst_cos, 3.5);
}

TEST(Cos, WorkedValues) {
    EXPECT_EQ(QRSC_Cos(0), 32767);
    EXPECT_EQ(QRSC_Cos(11520), -32767);
    EXPECT_EQ(QRSC_Cos(5760), 0);
    EXPECT_EQ(QRSC_Cos(17280), 0);
    // Cosine equals the sine a quarter turn later: 17279 + 5760 = 23039.
    EXPECT_EQ(QRSC_Cos(17279), QRSC_Sin(23039));
}

TEST(AtanRatio, WorkedValuesInItsThreeRegions) {
    // The argument is a tangent scaled by 32768 and the result an angle in 1/64 degree, so 2880 is
    // 45 degrees.
    EXPECT_EQ(QRSC_AtanRatio(0), 0);
    EXPECT_EQ(QRSC_AtanRatio(284), 32);      // linear region below half a degree
    EXPECT_EQ(QRSC_AtanRatio(285), 32);      // first table interval starts at 0.5 degree
    EXPECT_EQ(QRSC_AtanRatio(858), 96);      // a table node: 1.5 degrees
    EXPECT_EQ(QRSC_AtanRatio(32199), 2848);  // last table interval ends at 44.5 degrees
    EXPECT_EQ(QRSC_AtanRatio(32200), 2848);  // linear region up to 45 degrees
    EXPECT_EQ(QRSC_AtanRatio(32767), 2880);
}

TEST(AtanRatio, ErrorBelow0Point7UnitsForEveryRatio) {
    double worst = 0;
    int16_t previous = 0;
    // All 32768 non-negative ratios are checked both for never falling and for accuracy.
    for (int32_t r = 0; r <= 32767; ++r) {
        const int16_t angle = QRSC_AtanRatio(static_cast<int16_t>(r));
        ASSERT_GE(angle, previous) << r;  // never falls
        previous = angle;
        worst = std::max(worst, std::fabs(angle - AngleUnits(std::atan(r / 32768.0))));
    }
    EXPECT_LT(worst, 0.7);
}

TEST(Atan2, WorkedValuesOnTheAxes) {
    // The first argument is x: (100, 0) gives 0 and (0, 100) gives 5760, so angles grow from +x
    // towards +y; (-1, -1) is 225 degrees, 14400.
    EXPECT_EQ(QRSC_Atan2(100, 0), 0);
    EXPECT_EQ(QRSC_Atan2(0, 100), 5760);
    EXPECT_EQ(QRSC_Atan2(-100, 0), 11520);
    EXPECT_EQ(QRSC_Atan2(0, -100), 17280);
    EXPECT_EQ(QRSC_Atan2(-1, -1), 14400);
    // A zero vector has no direction and yields -1, outside the 0..23039 range.
    EXPECT_EQ(QRSC_Atan2(0, 0), -1);
    // -32768 has no positive counterpart in 16 bits; these check the axis and diagonal cases still
    // come out exact.
    EXPECT_EQ(QRSC_Atan2(-32768, 0), 11520);
    EXPECT_EQ(QRSC_Atan2(0, -32768), 17280);
    EXPECT_EQ(QRSC_Atan2(-32768, -32768), 14400);
}

TEST(Atan2, EveryOctantAndItsDiagonals) {
    // Points at 22.5 + 45k degrees (inside each octant) and on each diagonal.
    for (int k = 0; k < 8; ++k) {
        // Mid-octant points test each interior and the multiples of 45 test the boundaries, where
        // the octant choice switches.
        for (double degrees : {22.5 + 45 * k, 45.0 * k}) {
            const double rad = DegreesToRadians(degrees);
            const int16_t x = static_cast<int16_t>(std::lround(20000 * std::cos(rad)));
            const int16_t y = static_cast<int16_t>(std::lround(20000 * std::sin(rad)));
            const double expected = AngleUnits(std::atan2(double(y), double(x)));
            EXPECT_LT(AngleDistance(QRSC_Atan2(x, y), expected), 0.75) << degrees;
        }
    }
}

TEST(Atan2, ErrorBelow0Point75UnitsOverRandomPoints) {
    std::mt19937 rng(22);
    double worst = 0;
    for (int i = 0; i < 400000; ++i) {
        // Mixed magnitudes, so that small vectors (coarse ratios) are covered.
        const int shift = static_cast<int>(rng() % 15);
        const int16_t x = static_cast<int16_t>(static_cast<int16_t>(rng()) >> shift);
        const int16_t y = static_cast<int16_t>(static_cast<int16_t>(rng()) >> shift);
        const int16_t a = QRSC_Atan2(x, y);
        if (x == 0 && y == 0) {
            ASSERT_EQ(a, -1);
            continue;
        }
        ASSERT_GE(a, 0);
        ASSERT_LE(a, 23039);
        // -32768 stands in as -32767.
        const double fx = x == -32768 ? -32767 : x, fy = y == -32768 ? -32767 : y;
        worst = std::max(worst, AngleDistance(a, AngleUnits(std::atan2(fy, fx))));
    }
    EXPECT_LT(worst, 0.75);
}
