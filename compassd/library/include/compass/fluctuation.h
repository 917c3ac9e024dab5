// Field-jump detection: tells the daemon when the field has moved so far
// from a reference that offset estimation must start again.
#pragma once

#include <cstdint>

#include "compass/types.h"

// Stores the reference and the threshold. A negative threshold is stored as
// 0 and gives 0; otherwise 1.
int16_t QRSC_InitFluctuationCheck(QRSC_FlucState* f, const Vec16* ref, int16_t threshold);

// 1 (and v becomes the reference) when any axis differs from the reference by
// the threshold or more; 0, state untouched, otherwise.
int16_t QRSC_CheckFluctuation(QRSC_FlucState* f, const Vec16* v);
