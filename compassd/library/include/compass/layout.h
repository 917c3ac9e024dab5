// The eight mounting layouts of the magnetometer: signed permutations that
// turn the sensor's axes into the handset's.
#pragma once

#include <cstdint>

#include "compass/types.h"

// Applies layout 1..8 to v in place (negation is 16-bit: -(-32768) stays
// -32768). Any other layout leaves v unchanged and gives 0.
int16_t QRSC_ApplyLayout(int16_t layout, Vec16* v);
