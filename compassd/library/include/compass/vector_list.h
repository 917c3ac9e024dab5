// Small vector and vector-list routines shared by the decomposition, the
// direction computation and the offset estimator.
#pragma once

#include <cstdint>

#include "compass/types.h"

// v := m x v, each component saturated to 16 bits. Meant for layout matrices
// (entries 0, +-1).
void QRSC_MatVec(Vec16* v, const Mat16* m);

// Pushes src[0..n-1] to the front of buf[0..len-1] (newest first); the n
// oldest entries fall off the end. Nothing happens when n <= 0 or n > len.
void QRSC_HistoryPush(const Vec16* src, int16_t len, int16_t n, Vec16* buf);

// Per-axis maximum, minimum, midpoint (rounded upwards, computed without
// overflow) and span (max - min, 32767 when that does not fit 16 bits) of
// list[0..count-1]. An empty list (count < 1) gives zeros in all four outputs.
void QRSC_AxisExtent(const Vec16* list, int16_t count, Vec16* max, Vec16* min, Vec16* centre,
                     Vec16* span);
