#include "compass/yaw_filter.h"

#include "compass/angles.h"
#include "compass/fixed_point.h"

int16_t QRSC_SmoothAngle(int16_t new_angle, int16_t old_angle, int16_t coefficient) {
    const int16_t e = QRSC_WrapAngle(new_angle, 1);
    const int16_t f = QRSC_WrapAngle(old_angle, 1);
    const int16_t g = QRSC_WrapAngle(int32_t{e} - f, 1);  // signed difference, +-180 degrees
    const int16_t h = QRSC_Abs16(g);
    // Small differences move by 1/16, large ones (or coefficient 0) by half.
    const int32_t gain =
        (coefficient > 0 && coefficient * QRSC_Cos(h) >= (int32_t{1} << 27)) ? 4096 : 32767;
    int32_t step = (h * gain + 32768) >> 16;
    if (g < 0) step = -step;
    return QRSC_WrapAngle(f + step, 0);
}
