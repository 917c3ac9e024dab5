// Least-squares sphere fit in 16/32-bit fixed point, with its Cholesky
// solver, residual statistics and the thickness of the samples across their
// best-fit plane. Samples must already be centred (by the midpoint of their
// per-axis extent) so that squares and sums stay within 32 bits.
#pragma once

#include <cstdint>

#include "compass/types.h"

inline constexpr int16_t QRSC_kFitOk = 4;
inline constexpr int QRSC_kMaxFitSamples = 32;

// Fits a sphere to samples[0..n-1]: centre, normal matrix m (unfactorised, for
// QRSC_PlaneThickness), RMS radius and spread (largest - smallest sample
// radius). Returns 4, or 0 with centre (0, 0, 0) and radius 0 (spread
// untouched) when the normal equations are unusable or not positive definite.
int16_t QRSC_SphereFit(const Vec16* samples, int16_t n, Vec16* centre, Mat16* m, int16_t* radius,
                       int16_t* spread);

// Normal equations m x (centre / 2048) = b, commonly scaled so that the
// largest entry uses the 16 bits. Returns 4 when every diagonal entry exceeds
// 5, else 0; n > 32 gives 0 with m and b untouched.
int16_t QRSC_SphereNormal(const Vec16* samples, int16_t n, Mat16* m, int16_t b[3]);

// In-place fixed-point Cholesky factorisation of the n x n (n = 1..3)
// upper-left block of a, stored with row stride 3: the strict lower triangle
// receives the scaled factor, the diagonal keeps its input; invH and invL hold
// the high 16 and next 15 bits of each pivot's inverse root. Returns 0 on a
// non-positive pivot (or n outside 1..3), else 1.
int16_t QRSC_CholeskyFactor(int16_t* a, int16_t n, int16_t* invH, int16_t* invL);

// Solves with a factor from QRSC_CholeskyFactor; x is 8192 times the solution,
// truncated. Nothing is written for n outside 1..3.
void QRSC_CholeskySolve(const int16_t* a, int16_t n, const int16_t* invH, const int16_t* invL,
                        const int16_t* b, int16_t* x);

// RMS distance of the samples from centre (rounded) and the spread of their
// distances. n < 1 gives 0 for both.
void QRSC_FitResiduals(const Vec16* samples, int16_t n, const Vec16* centre, int16_t* radius,
                       int16_t* spread);

// The direction in which the samples extend least (from the normal matrix m
// of QRSC_SphereNormal) as plane (nx, ny, nz, offset) with a normal of length
// 2048, and the extent of the samples along it. Returns 0 when no minor of m
// is positive, when the 2x2 factorisation fails or when n < 1; else 1.
int16_t QRSC_PlaneThickness(const Vec16* samples, int16_t n, const Mat16* m, int16_t plane[4],
                            int16_t* thickness);
