// Calibration of the averaged magnetic vector: offset removal and per-axis
// rescaling to a common amplitude.
#pragma once

#include <cstdint>

#include "compass/types.h"

// hvec[i] := round((have[i] - ho[i]) x target / hs[i]), rounded half up, axes
// in the order x, y, z. Returns 0 when target <= 0, when hs[i] <= 0 or when the
// scaled value does not fit 16 bits; axes before the failing one are already
// written. Ratios target/hs of 2^14 or more are outside the supported range
// (the product is then taken unscaled and nearly always fails the range test).
int16_t QRSC_VNorm(const Vec16* have, const Vec16* ho, const int16_t hs[3], int16_t target,
                   Vec16* hvec);
