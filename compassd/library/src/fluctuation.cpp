/*
 * Keeps a reference vector and reports 1 when any axis of a new vector differs from it by at least
 * the threshold, making that vector the new reference. A negative threshold is stored as 0, and
 * init then returns 0.
 */
#include "compass/fluctuation.h"

#include <cstdlib>

#include "wrap.h"

using namespace compass_detail;

int16_t QRSC_InitFluctuationCheck(QRSC_FlucState* f, const Vec16* ref, int16_t threshold) {
    f->reference = *ref;
    if (threshold < 0) {
        f->threshold = 0;
        return 0;
    }
    f->threshold = threshold;
    return 1;
}

int16_t QRSC_CheckFluctuation(QRSC_FlucState* f, const Vec16* v) {
    for (int i = 0; i < 3; ++i) {
        const int32_t diff = int32_t{Axis(*v, i)} - Axis(f->reference, i);
        if (std::abs(diff) >= f->threshold) {
            f->reference = *v;
            return 1;
        }
    }
    return 0;
}
