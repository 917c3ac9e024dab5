// Fixed-point Cholesky factorisation and solution for the 2x2 and 3x3 normal
// equations of the sphere fit and the plane search. Values carry a factor of
// 32768 into the accumulations; reciprocal pivots are kept as a 31-bit value
// split into invH (high 16 bits) and invL (next 15 bits).
#include "compass/fixed_point.h"
#include "compass/sphere_fit.h"
#include "wrap.h"

using namespace compass_detail;

namespace {

// acc x (reciprocal root of pivot i) x 2^-31, from the split parts of both.
// acc = hi x 65536 + (acc mod 65536) with the non-negative remainder.
int16_t Scale(int32_t acc, int16_t inv_h, int16_t inv_l) {
    const int32_t hi = acc >> 16;
    const int32_t lo = (acc & 0xFFFF) >> 1;
    const int32_t sum = Add32(Add32(hi * inv_h, (hi * inv_l) >> 15), (lo * inv_h) >> 15);
    return Trunc16(Add32(sum, sum));
}

}  // namespace

int16_t QRSC_CholeskyFactor(int16_t* a, int16_t n, int16_t* invH, int16_t* invL) {
    if (n < 1 || n > 3) return 0;
    for (int i = 0; i < n; ++i) {
        for (int j = i; j < n; ++j) {
            int32_t dot = 0;
            for (int k = 0; k < i; ++k) dot = Add32(dot, a[3 * j + k] * a[3 * i + k]);
            const int32_t acc = Sub32(a[3 * i + j] * 32768, Mul32(4, dot));
            if (j == i) {
                if (acc <= 0) return 0;
                int16_t exp;
                const int32_t y = QRSC_InvSqrt(acc, &exp);
                invH[i] = static_cast<int16_t>(y >> 16);
                invL[i] = static_cast<int16_t>((y & 0xFFFF) >> 1);
            } else {
                a[3 * j + i] = Scale(acc, invH[i], invL[i]);
            }
        }
    }
    return 1;
}

void QRSC_CholeskySolve(const int16_t* a, int16_t n, const int16_t* invH, const int16_t* invL,
                        const int16_t* b, int16_t* x) {
    if (n < 1 || n > 3) return;
    for (int i = 0; i < n; ++i) {
        int32_t dot = 0;
        for (int k = 0; k < i; ++k) dot = Add32(dot, x[k] * a[3 * i + k]);
        x[i] = Scale(Sub32(b[i] * 32768, Mul32(4, dot)), invH[i], invL[i]);
    }
    for (int i = n - 1; i >= 0; --i) {
        int32_t dot = 0;
        for (int k = i + 1; k < n; ++k) dot = Add32(dot, x[k] * a[3 * k + i]);
        x[i] = Scale(Sub32(x[i] * 32768, Mul32(4, dot)), invH[i], invL[i]);
    }
}
