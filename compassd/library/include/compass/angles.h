// Angles and trigonometry. Angles are signed 16-bit in 1/64 degree
// (23040 = 360 degrees); sines, cosines and ratios are Q15.
#pragma once

#include <cstdint>

inline constexpr int16_t QRSC_kFullTurn = 23040;    // 360 degrees
inline constexpr int16_t QRSC_kHalfTurn = 11520;    // 180 degrees
inline constexpr int16_t QRSC_kQuarterTurn = 5760;  // 90 degrees

// Exact reduction modulo 23040 of any 32-bit angle: mode 0 gives [0, 23039],
// mode 1 gives [-11520, 11519].
int16_t QRSC_WrapAngle(int32_t a, int16_t mode);

// Q15 sine and cosine (-32767..32767), error below 3.5 units.
int16_t QRSC_Sin(int16_t angle);
int16_t QRSC_Cos(int16_t angle);

// Arctangent of r/32768 for 0 <= r <= 32767, as an angle in 0..2880;
// error below 0.7 units.
int16_t QRSC_AtanRatio(int16_t r);

// Angle of the point (x, y) in 0..23039 (x is the cosine-like component),
// or -1 for the origin; error below 0.75 units.
int16_t QRSC_Atan2(int16_t x, int16_t y);
