/*
 * Fixed-point helpers for the direction and fitting code: saturating absolute value, normalisation
 * counts, Q15 division, integer square root and a table-interpolated inverse square root. DivNorm
 * pairs Norm16 with Div15 so that a quotient of two positive 16-bit values comes back as a Q15
 * mantissa and an exponent. InvSqrt uses Norm32 in the same way to bring its argument into the
 * table's range.
 */
#include "compass/fixed_point.h"

#include "compass/tables.h"
#include "wrap.h"

using namespace compass_detail;

int16_t QRSC_Abs16(int16_t x) {
    // -32768 has no positive 16-bit counterpart, so it saturates to 32767.
    if (x == -32768) return 32767;
    return static_cast<int16_t>(x < 0 ? -x : x);
}

int16_t QRSC_Norm16(int16_t x) {
    // A negative value normalises like its complement: -1 behaves as 0,
    // -16385 as 16384.
    const uint32_t v = static_cast<uint32_t>(x < 0 ? ~static_cast<int32_t>(x) : x);
    if (v == 0) return 15;
    // Counts the left shifts that bring the top set bit to bit 14; for example 1 has clz 31 and
    // gives 14, and 16384 has clz 17 and gives 0.
    return static_cast<int16_t>(__builtin_clz(v) - 17);
}

int16_t QRSC_Norm32(int32_t x) {
    const uint32_t v = static_cast<uint32_t>(x < 0 ? ~x : x);
    if (v == 0) return 31;
    return static_cast<int16_t>(__builtin_clz(v) - 1);
}

// Returns num/den scaled by 32768, truncated, one quotient bit per round; for example 1/3 gives
// 10922.
int16_t QRSC_Div15(int16_t num, int16_t den) {
    // Wrapping arithmetic keeps every argument pair defined; for the
    // supported range (num >= 0, den > 0) nothing wraps.
    int32_t rest = num;
    int32_t quotient = 0;
    for (int i = 0; i < 15; ++i) {
        quotient = (quotient << 1) & 0xFFFF;
        rest = Add32(rest, rest);
        if (rest >= den) {
            quotient += 1;
            rest = Sub32(rest, den);
        }
    }
    return static_cast<int16_t>(quotient);
}

int16_t QRSC_DivNorm(int16_t num, int16_t den, int16_t* exp) {
    const int16_t en = QRSC_Norm16(num);
    const int16_t ed = QRSC_Norm16(den);
    const int16_t nn = Trunc16(Shl32(num, en));
    const int16_t dn = Trunc16(Shl32(den, ed));
    // With both values normalised, a quotient below 1 fits Q15 directly; otherwise halving the
    // numerator keeps it below 1, and the exponent drops by one to compensate.
    if (dn >= nn) {
        *exp = static_cast<int16_t>(en - ed);
        return QRSC_Div15(nn, dn);
    }
    *exp = static_cast<int16_t>(en - ed - 1);
    return QRSC_Div15(static_cast<int16_t>(nn >> 1), dn);
}

int16_t QRSC_ISqrt(int32_t a) {
    if (a < 0) return 0;
    // Two bits of the radicand per round, taken from the top of a 32-bit word.
    uint32_t bits = static_cast<uint32_t>(a);
    uint32_t root2 = 0;
    uint32_t rem = 0;
    for (int i = 0; i < 16; ++i) {
        root2 <<= 1;
        rem = (rem << 2) + (bits >> 30);
        bits <<= 2;
        const uint32_t trial = root2 + 1;
        if (trial <= rem) {
            rem -= trial;
            root2 = trial + 1;
        }
    }
    return Trunc16(static_cast<int32_t>(root2 >> 1));
}

int32_t QRSC_InvSqrt(int32_t a, int16_t* exp) {
    if (a <= 0) {
        *exp = 0;
        // Non-positive input yields 2^30 with exponent 0 instead of reaching the table.
        return 1073741824;
    }
    const int16_t n = QRSC_Norm32(a);
    int32_t m = Shl32(a, n);  // [2^30, 2^31)
    const int k = 30 - n;
    // An even k makes the exponent halve exactly, at the cost of one bit of mantissa.
    if ((k & 1) == 0) m >>= 1;  // even power: mantissa in [2^29, 2^30)
    *exp = static_cast<int16_t>(k / 2 + 1);
    // m lies in [2^29, 2^31), so m >> 25 lies in [16, 64) and i in [0, 48); the next 15 bits
    // interpolate linearly between neighbouring table entries.
    const int i = (m >> 25) - 16;
    const int32_t frac = (m >> 10) & 32767;
    const int32_t r0 = QRSC_InvRootTable[i];
    const int32_t r1 = QRSC_InvRootTable[i + 1];
    const int32_t y = (r0 * 32768 - frac * (r0 - r1)) * 2;
    return y >> *exp;
}
