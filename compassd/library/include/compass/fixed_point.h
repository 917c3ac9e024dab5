// Fixed-point kernel: saturating 16-bit helpers, normalisation counts, the
// 15-step restoring divider, integer square root and inverse square root.
// Q15 fractions use 32768 = 1.0. Pure functions; no division instruction.
#pragma once

#include <cstdint>

// |x|; -32768 gives 32767.
int16_t QRSC_Abs16(int16_t x);

// Left shifts that bring x into [16384, 32767] (x > 0) or [-32768, -16385]
// (x < 0); 15 for 0 and for -1.
int16_t QRSC_Norm16(int16_t x);

// The same on 32 bits (0..31; 31 for 0 and for -1).
int16_t QRSC_Norm32(int32_t x);

// Restoring division with 15 quotient bits: floor(num x 32768 / den) for
// 0 <= num < den, 32767 for num >= den > 0.
int16_t QRSC_Div15(int16_t num, int16_t den);

// num / den as a normalised Q15 mantissa: num/den = mantissa/32768 x 2^(-*exp).
int16_t QRSC_DivNorm(int16_t num, int16_t den, int16_t* exp);

// floor(sqrt(a)) for 0 <= a < 2^30; 0 for a < 0.
int16_t QRSC_ISqrt(int32_t a);

// About 2^30 / sqrt(a) (relative error below 0.04 %), table-interpolated;
// *exp is the shift already applied, for callers that rescale. a <= 0 gives
// 2^30 with *exp = 0.
int32_t QRSC_InvSqrt(int32_t a, int16_t* exp);
