// Low-pass filter for successive yaw values.
#pragma once

#include <cstdint>

// Moves old_angle towards new_angle along the shorter way round: by 1/16 of
// the difference while coefficient x cos(difference) >= 2^27 (coefficient >
// 0), otherwise by half of it. Result in [0, 23039].
int16_t QRSC_SmoothAngle(int16_t new_angle, int16_t old_angle, int16_t coefficient);
