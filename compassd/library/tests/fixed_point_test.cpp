// Saturating helpers, normalisation counts, the restoring divider and the
// two square roots.
#include <gtest/gtest.h>

#include <cmath>
#include <cstdint>
#include <random>

#include "compass/fixed_point.h"
#include "test_support.h"

using compass_test::RandomInt;

namespace {

// Doublings of x (in 16 or 32 bits) until it leaves the band around zero:
// the definition the normalisation counts follow.
int DoublingsUntilNormal(int64_t x, int bits) {
    // The band is [-(2^(bits-2)), 2^(bits-2) - 1], which is [-16384, 16383] for 16 bits. Values
    // inside it have their sign bit and the next bit equal, so they can be doubled without leaving
    // the signed range.
    const int64_t upper = (int64_t{1} << (bits - 2)) - 1;  // 16383 or 0x3FFFFFFF
    const int64_t lower = -(int64_t{1} << (bits - 2));
    // Zero never leaves the band, so it gets the cap of bits - 1 directly: 15 for 16 bits and 31
    // for 32 bits.
    if (x == 0) return bits - 1;
    int n = 0;
    // The doubling runs in 64 bits and cannot overflow. The cap at bits - 1 is what stops -1: in
    // 16 bits it doubles 15 times to -32768, which is still inside the band, so the loop breaks at
    // n = 15.
    while ((x > 0 && x <= upper) || (x < 0 && x >= lower)) {
        x *= 2;
        ++n;
        if (n == bits - 1) break;
    }
    return n;
}

}  // namespace

// -32768 has no positive 16-bit counterpart, so it is expected to clamp to 32767, the same result
// as -32767.
TEST(Abs16, SaturatesTheMostNegativeValue) {
    EXPECT_EQ(QRSC_Abs16(-32768), 32767);
    EXPECT_EQ(QRSC_Abs16(-32767), 32767);
    EXPECT_EQ(QRSC_Abs16(-5), 5);
    EXPECT_EQ(QRSC_Abs16(0), 0);
    EXPECT_EQ(QRSC_Abs16(32767), 32767);
}

TEST(Norm16, WorkedValues) {
    // Traced with the reference: 1 takes 14 doublings to reach 16384. -16384 is inside the band
    // and doubles once to -32768. -16385 is already below the band, so it needs none.
    EXPECT_EQ(QRSC_Norm16(1), 14);
    EXPECT_EQ(QRSC_Norm16(16384), 0);
    EXPECT_EQ(QRSC_Norm16(-1), 15);
    EXPECT_EQ(QRSC_Norm16(-16384), 1);
    EXPECT_EQ(QRSC_Norm16(-16385), 0);
    EXPECT_EQ(QRSC_Norm16(0), 15);
}

TEST(Norm16, CountsDoublingsForEveryValue) {
    // The loop variable is 32-bit, so the bound x <= 32767 can end the loop. All 65536 16-bit
    // values are checked against the doubling reference.
    for (int32_t x = -32768; x <= 32767; ++x) {
        ASSERT_EQ(QRSC_Norm16(static_cast<int16_t>(x)), DoublingsUntilNormal(x, 16)) << x;
    }
}

TEST(Norm32, WorkedValuesAndRandomDoublings) {
    EXPECT_EQ(QRSC_Norm32(1), 30);
    EXPECT_EQ(QRSC_Norm32(-1), 31);
    EXPECT_EQ(QRSC_Norm32(0), 31);
    // 0x40000000 is 2^30, one above the 32-bit band's upper limit, so it needs no shift. INT32_MIN
    // and INT32_MAX are also already outside the band.
    EXPECT_EQ(QRSC_Norm32(0x40000000), 0);
    EXPECT_EQ(QRSC_Norm32(INT32_MIN), 0);
    EXPECT_EQ(QRSC_Norm32(INT32_MAX), 0);
    std::mt19937 rng(7);
    for (int i = 0; i < 100000; ++i) {
        // Shifting a random word right by a random 0 to 30 places spreads the inputs over many
        // magnitudes. This way the small counts and the large ones both get exercised.
        const int32_t x = static_cast<int32_t>(rng()) >> (rng() % 31);
        ASSERT_EQ(QRSC_Norm32(x), DoublingsUntilNormal(x, 32)) << x;
    }
}

TEST(Div15, WorkedValues) {
    // 1/3 in Q15 is 32768/3 = 10922.67, which floors to 10922. Any quotient of one or more would
    // be 32768, which does not fit, so it saturates to 32767.
    EXPECT_EQ(QRSC_Div15(1, 3), 10922);
    EXPECT_EQ(QRSC_Div15(5, 5), 32767);
    EXPECT_EQ(QRSC_Div15(0, 7), 0);
    EXPECT_EQ(QRSC_Div15(7, 7), 32767);
    EXPECT_EQ(QRSC_Div15(32767, 1), 32767);
}

TEST(Div15, IsTheFlooredQ15QuotientBelowOne) {
    std::mt19937 rng(11);
    for (int i = 0; i < 200000; ++i) {
        const int16_t den = static_cast<int16_t>(RandomInt(rng, 1, 32767));
        const int16_t num = static_cast<int16_t>(RandomInt(rng, 0, den - 1));
        // The reference is num * 2^15 / den in 32-bit integer division, which truncates. Because
        // num < den, the reference stays below 32768.
        ASSERT_EQ(QRSC_Div15(num, den), int32_t{num} * 32768 / den) << num << "/" << den;
    }
    // This checks numerators from den up to 999 above it. The num < 32767 bound keeps ++num from
    // wrapping, and for den = 32767 it skips the loop entirely.
    for (int16_t den : {1, 2, 3, 285, 567, 32767}) {
        for (int16_t num = den; num < 32767 && num < den + 1000; ++num) {
            ASSERT_EQ(QRSC_Div15(num, den), 32767);
        }
    }
}

TEST(DivNorm, WorkedValues) {
    int16_t exp = 99;
    // The value is m / 32768 * 2^-exp. For 1/3, 21845/32768 is about 2/3, and an exponent of 1
    // halves it. For 3/1, 24576/32768 = 0.75, and an exponent of -2 multiplies it by 4 to give 3.
    // An exact 1 saturates to 32767 with exponent 0.
    EXPECT_EQ(QRSC_DivNorm(1, 3, &exp), 21845);
    EXPECT_EQ(exp, 1);
    EXPECT_EQ(QRSC_DivNorm(3, 1, &exp), 24576);
    EXPECT_EQ(exp, -2);
    EXPECT_EQ(QRSC_DivNorm(100, 100, &exp), 32767);
    EXPECT_EQ(exp, 0);
    EXPECT_EQ(QRSC_DivNorm(0, 5, &exp), 0);
}

TEST(DivNorm, MantissaIsNormalisedAndMatchesTheQuotient) {
    std::mt19937 rng(12);
    for (int i = 0; i < 100000; ++i) {
        const int16_t num = static_cast<int16_t>(RandomInt(rng, 1, 32767));
        const int16_t den = static_cast<int16_t>(RandomInt(rng, 1, 32767));
        int16_t exp;
        const int16_t m = QRSC_DivNorm(num, den, &exp);
        // The mantissa must be normalised to at least 16383, about one half in Q15, for every
        // positive num and den.
        ASSERT_GE(m, 16383) << num << "/" << den;
        const double value = m / 32768.0 * std::ldexp(1.0, -exp);
        const double truth = double(num) / den;
        // The reconstructed quotient must be within a relative 2^-13 of the double-precision one,
        // and never above it.
        ASSERT_NEAR(value / truth, 1.0, 1.0 / 8192) << num << "/" << den;
        ASSERT_LE(value, truth) << num << "/" << den;  // the divider truncates
    }
}

TEST(ISqrt, WorkedValues) {
    EXPECT_EQ(QRSC_ISqrt(0), 0);
    // 1073741823 is 2^30 - 1, whose floor square root is 32767, the largest result in the exact
    // range.
    EXPECT_EQ(QRSC_ISqrt(1073741823), 32767);
    // Negative radicands, down to INT32_MIN, give 0.
    EXPECT_EQ(QRSC_ISqrt(-5), 0);
    EXPECT_EQ(QRSC_ISqrt(INT32_MIN), 0);
    EXPECT_EQ(QRSC_ISqrt(1), 1);
    EXPECT_EQ(QRSC_ISqrt(3), 1);
    EXPECT_EQ(QRSC_ISqrt(4), 2);
}

TEST(ISqrt, IsTheExactFloorBelow2To30) {
    // Every step of the floor (k^2 - 1 and k^2), then random radicands.
    for (int64_t k = 1; k <= 32767; ++k) {
        // k * k is formed in 64 bits. Since k <= 32767, the square stays below 2^30, so the cast
        // to int32 keeps its value.
        ASSERT_EQ(QRSC_ISqrt(static_cast<int32_t>(k * k)), k);
        ASSERT_EQ(QRSC_ISqrt(static_cast<int32_t>(k * k - 1)), k - 1);
    }
    std::mt19937 rng(13);
    for (int i = 0; i < 1000000; ++i) {
        // Dropping two bits gives radicands in [0, 2^30), the range where the floor is claimed
        // exact.
        const int32_t a = static_cast<int32_t>(rng() >> 2);
        const int64_t r = QRSC_ISqrt(a);
        // r is 64-bit, so (r + 1)^2 cannot overflow even when r is 32767.
        ASSERT_LE(r * r, a);
        ASSERT_GT((r + 1) * (r + 1), a);
    }
}

TEST(InvSqrt, WorkedValuesAndExponent) {
    int16_t exp = 99;
    // The result approximates 2^30 / sqrt(a). For a = 1 it is 2^30 - 32768, and for a = 4 it is
    // 2^29 - 16384. The exponent is the left shift that lifts the result into [2^30, 2^31); for
    // example, 32767 << 16 for a = 2^30.
    EXPECT_EQ(QRSC_InvSqrt(1, &exp), 1073709056);
    EXPECT_EQ(exp, 1);
    EXPECT_EQ(QRSC_InvSqrt(1 << 30, &exp), 32767);
    EXPECT_EQ(exp, 16);
    EXPECT_EQ(QRSC_InvSqrt(4, &exp), 536854528);
    EXPECT_EQ(exp, 2);
    // Zero and negative radicands both give 2^30 with exponent 0.
    EXPECT_EQ(QRSC_InvSqrt(0, &exp), 1073741824);
    EXPECT_EQ(exp, 0);
    // The exponent is reset to 99 so that the check below shows the negative case also writes it.
    exp = 99;
    EXPECT_EQ(QRSC_InvSqrt(-7, &exp), 1073741824);
    EXPECT_EQ(exp, 0);
}

TEST(InvSqrt, RelativeErrorBelowFourHundredthsOfAPercent) {
    // The exponent is the shift applied to a mantissa in [2^30, 2^31), so the
    // result times 2^exp lands in that band.
    auto check = [](int32_t a) {
        int16_t exp;
        const int32_t y = QRSC_InvSqrt(a, &exp);
        // The reference is 2^30 / sqrt(a) in double precision.
        const double truth = 1073741824.0 / std::sqrt(double(a));
        if (std::fabs(y / truth - 1.0) >= 0.0004) return false;
        const double mantissa = std::ldexp(double(y), exp);
        // The lower bound allows the shifted result to sit one step of 2^exp below 2^30, the room
        // a truncated result needs near the bottom of the band.
        return mantissa >= 1073741824.0 - std::ldexp(1.0, exp) && mantissa < 2147483648.0;
    };
    // Every radicand below 2^16 is checked exhaustively.
    for (int32_t a = 1; a < 65536; ++a) ASSERT_TRUE(check(a)) << a;
    std::mt19937 rng(14);
    for (int i = 0; i < 300000; ++i) {
        // Halving, then shifting by 0 to 15 places, gives positive radicands of many sizes. It can
        // also give 0, which the next line skips.
        const int32_t a = static_cast<int32_t>(rng() >> 1) >> (rng() % 16);
        if (a > 0) {
            ASSERT_TRUE(check(a)) << a;
        }
    }
    // The largest radicand must meet the same error bound and band.
    ASSERT_TRUE(check(INT32_MAX));
}
