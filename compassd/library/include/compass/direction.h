// Six-axis direction: yaw, pitch, roll, inclination, magnitudes, rotation
// matrix and quaternion from one calibrated magnetic vector and one
// acceleration vector. Vectors are scaled to length 2048, the rotation matrix
// and quaternion are Q14 (16384 = 1.0), angles are in 1/64 degree.
#pragma once

#include <cstdint>

#include "compass/types.h"

// Result bits of QRSC_Direction6D.
inline constexpr int16_t QRSC_kYawValid = 1;
inline constexpr int16_t QRSC_kTiltValid = 2;

// Computes the orientation from hvec and avec (neither is modified). The
// layouts map the magnetometer and accelerometer frames onto the device frame
// and are applied after scaling. A non-zero dvec makes the yaw relative to
// that direction of the device frame.
// Returns 0 when avec cannot be scaled (squared length above 2^30 - 1), else
// bit 0 (yaw valid: hvec scaled and the yaw defined) and bit 1 (pitch and roll
// defined). Every output is written on every call except: a magnitude whose
// vector cannot be scaled; the yaw when the device-axis yaw is undefined; and
// pitch180, roll180 and roll90 when the tilt is undefined (pitch90 is then -1).
// hhoriz is formed from *hnorm as it then stands.
int16_t QRSC_Direction6D(const Vec16* hvec, const Vec16* avec, const Vec16* dvec,
                         const Mat16* hlayout, const Mat16* alayout, int16_t* yaw,
                         int16_t* inclination, int16_t* hnorm, int16_t* hhoriz, int16_t* anorm,
                         int16_t* pitch180, int16_t* pitch90, int16_t* roll180, int16_t* roll90,
                         Mat16* rotation, int16_t quaternion[4]);

// The steps of QRSC_Direction6D.

// Scales v to length 2048 (each component clamped to +-2048) and writes its
// length to *norm. Fails (0, nothing written) when x is -32768 or the squared
// length exceeds 2^30 - 1. The zero vector passes and stays zero.
int16_t QRSC_ScaleToUnit(Vec16* v, int16_t* norm);

// Q14 rotation matrix from h and a (both of length about 2048): row 0 the
// horizontal field direction N, row 1 E = h x a, row 2 the unit vector
// opposite to a.
void QRSC_RotationFromVectors(const Vec16* h, const Vec16* a, Mat16* m);

// Quaternion (w, x, y, z), Q14, w >= 0, of a Q14 rotation matrix.
void QRSC_QuaternionFromRotation(const Mat16* m, int16_t q[4]);

// Yaw relative to the device-frame direction d: 0 when its angle is undefined
// (*yaw is then -1), else 1.
int16_t QRSC_YawToReference(const Mat16* m, const Vec16* d, int16_t* yaw);

// Decomposes m into three angles: c, the horizontal direction of the device's
// z-axis (0 when it is vertical); b, that axis's angle from the vertical;
// and a, with -a - c the yaw. 0 when b or a is undefined.
int16_t QRSC_EulerFromRotation(const Mat16* m, int16_t* a, int16_t* b, int16_t* c);

// Yaw of the device's own axes, in [0, 23039]; 0 (yaw untouched) when undefined.
int16_t QRSC_YawFromRotation(const Mat16* m, int16_t* yaw);

// Magnetic inclination in [-5760, 5760] from h and a scaled to 2048.
void QRSC_Inclination(const Vec16* h, const Vec16* a, int16_t* inclination);

// Pitch and roll in half range [-5760, 5760] and full range [-11520, 11520].
// 0 when the pitch is undefined: *pitch90 := -1, the others untouched.
int16_t QRSC_TiltAngles(const Mat16* m, int16_t* pitch180, int16_t* pitch90, int16_t* roll180,
                        int16_t* roll90);
