#include "compass/normalisation.h"

#include "compass/fixed_point.h"
#include "wrap.h"

using namespace compass_detail;

int16_t QRSC_VNorm(const Vec16* have, const Vec16* ho, const int16_t hs[3], int16_t target,
                   Vec16* hvec) {
    if (target <= 0) return 0;
    for (int i = 0; i < 3; ++i) {
        if (hs[i] <= 0) return 0;
        int16_t c;
        const int32_t q = QRSC_DivNorm(target, hs[i], &c);  // target/hs = q/32768 x 2^-c
        const int32_t diff = int32_t{Axis(*have, i)} - Axis(*ho, i);
        int32_t p = q * diff;  // |q| < 2^15, |diff| < 2^16: fits
        // c >= -15 because hs >= 1; at -15 (ratio of 2^14 or more) the product
        // stays unscaled rather than shifting by a negative count.
        if (c + 15 > 0) p = RoundShift(p, c + 15);
        if (p < -32768 || p > 32767) return 0;
        Axis(*hvec, i) = static_cast<int16_t>(p);
    }
    return 1;
}
