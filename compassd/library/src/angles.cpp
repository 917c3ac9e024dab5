#include "compass/angles.h"

#include <algorithm>

#include "compass/fixed_point.h"
#include "compass/tables.h"

int16_t QRSC_WrapAngle(int32_t a, int16_t mode) {
    // Binary reduction: subtract (or add) 23040 x 2^n from the largest n down,
    // which is exact for every 32-bit input and needs no division.
    if (a >= 0) {
        for (int n = 16; n >= 0; --n) {
            const int32_t step = int32_t{QRSC_kFullTurn} << n;
            if (a >= step) a -= step;
        }
    } else {
        for (int n = 16; n >= 0; --n) {
            const int32_t step = int32_t{QRSC_kFullTurn} << n;
            if (a < -step) a += step;
        }
        a += QRSC_kFullTurn;
    }
    if (mode == 1 && a > 11519) a -= QRSC_kFullTurn;
    return static_cast<int16_t>(a);
}

int16_t QRSC_Sin(int16_t angle) {
    int32_t b = QRSC_WrapAngle(angle, 0);
    bool negative = false;
    if (b > QRSC_kHalfTurn) {
        b -= QRSC_kHalfTurn;
        negative = true;
    }
    if (b > QRSC_kQuarterTurn) b = QRSC_kHalfTurn - b;  // now 0..90 degrees
    const int32_t f = (b + 31) >> 6;                    // nearest half-degree node at or above b
    int32_t e;
    if (f == 0) {
        e = b * 286 * 2048;  // from 0 towards the first node
    } else if (f <= 89) {
        const int32_t s1 = QRSC_SineTable[f];
        const int32_t s0 = QRSC_SineTable[f - 1];
        e = (s1 * (b - 64 * f + 32) + s0 * (64 * f + 32 - b)) * 1024;
    } else {
        e = ((b - 5728) * 32767 + (5760 - b) * 32766) * 2048;  // last node to 90 degrees
    }
    const int32_t r = (e >> 16) & 0xFFFF;
    return static_cast<int16_t>(negative ? -r : r);
}

int16_t QRSC_Cos(int16_t angle) {
    const int32_t shifted = angle > 17279 ? angle - 17280 : angle + QRSC_kQuarterTurn;
    return QRSC_Sin(static_cast<int16_t>(shifted));
}

int16_t QRSC_AtanRatio(int16_t r) {
    const int16_t* t = QRSC_TangentTable;
    if (r <= 284) {
        // Linear below half a degree; 285 stands for tan(0.5 degree).
        const int32_t q = QRSC_Div15(r, 285);
        return static_cast<int16_t>((q * 64 + 32768) >> 16);
    }
    if (r > 32199) {
        // Linear between 44.5 and 45 degrees.
        const int32_t q = QRSC_Div15(static_cast<int16_t>(r - 32200), 567);
        return static_cast<int16_t>(2848 + ((q + 512) >> 10));
    }
    // The table rises strictly, so the first entry above r closes the one
    // interval T[i-1] <= r < T[i].
    const int i = static_cast<int>(std::upper_bound(t, t + 45, r) - t);
    if (i < 1 || i > 44) return 0;
    const int32_t q =
        QRSC_Div15(static_cast<int16_t>(r - t[i - 1]), static_cast<int16_t>(t[i] - t[i - 1]));
    return static_cast<int16_t>(64 * i - 32 + ((q + 256) >> 9));
}

namespace {

// Arctangent of n/d for 0 <= n <= d, d > 0.
int32_t AtanOfQuotient(int16_t n, int16_t d) {
    int16_t exp;
    const int16_t mantissa = QRSC_DivNorm(n, d, &exp);
    return QRSC_AtanRatio(static_cast<int16_t>(mantissa >> exp));
}

}  // namespace

int16_t QRSC_Atan2(int16_t x16, int16_t y16) {
    // -32768 has no 16-bit negation; its neighbour stands in for it.
    const int32_t x = x16 == -32768 ? -32767 : x16;
    const int32_t y = y16 == -32768 ? -32767 : y16;
    auto atan = [](int32_t n, int32_t d) {
        return AtanOfQuotient(static_cast<int16_t>(n), static_cast<int16_t>(d));
    };
    int32_t angle;
    if (x >= y && y > 0) {
        angle = atan(y, x);
    } else if (0 <= x && x < y) {
        angle = 5760 - atan(x, y);
    } else if (x < 0 && -x <= y) {
        angle = 5760 + atan(-x, y);
    } else if (y >= 0 && -x > y) {
        angle = 11520 - atan(y, -x);
    } else if (x <= y && y < 0) {
        angle = 11520 + atan(-y, -x);
    } else if (y < x && x <= 0) {
        angle = 17280 - atan(-x, -y);
    } else if (x > 0 && y <= -x) {
        angle = 17280 + atan(x, -y);
    } else if (x > 0 && -x < y && y <= 0) {
        angle = 23040 - atan(-y, x);
        if (angle == 23040) angle = 0;
    } else {
        return -1;  // the origin has no angle
    }
    return static_cast<int16_t>(angle);
}
