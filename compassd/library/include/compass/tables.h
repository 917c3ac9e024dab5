// Constant tables behind the library's interpolations.
#pragma once

#include <cstdint>

// Sine at half-degree nodes: round(32767 x sin((k + 0.5) degrees)), k = 0..89.
extern const int16_t QRSC_SineTable[90];

// Tangent at half-degree nodes: floor(32767 x tan((k + 0.5) degrees)), k = 0..44.
extern const int16_t QRSC_TangentTable[45];

// Inverse root: round(32768 / sqrt(1 + k/16)), k = 0..48, first entry clipped to 32767.
extern const int16_t QRSC_InvRootTable[49];
