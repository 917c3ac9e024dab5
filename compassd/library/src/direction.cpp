/*
 * Turns a field vector and an acceleration vector into yaw, inclination and tilt outputs. Both are
 * scaled to length 2048 before the layout matrices act on them, and the rotation matrix built from
 * the pair feeds the quaternion, yaw and tilt angles. The returned flag word reports which outputs
 * can be trusted.
 */
#include "compass/direction.h"

#include "compass/angles.h"
#include "compass/vector_list.h"
#include "wrap.h"

using namespace compass_detail;

int16_t QRSC_Direction6D(const Vec16* hvec, const Vec16* avec, const Vec16* dvec,
                         const Mat16* hlayout, const Mat16* alayout, int16_t* yaw,
                         int16_t* inclination, int16_t* hnorm, int16_t* hhoriz, int16_t* anorm,
                         int16_t* pitch180, int16_t* pitch90, int16_t* roll180, int16_t* roll90,
                         Mat16* rotation, int16_t quaternion[4]) {
    Vec16 h = *hvec;
    Vec16 a = *avec;
    const bool h_scaled = QRSC_ScaleToUnit(&h, hnorm) != 0;
    const bool a_scaled = QRSC_ScaleToUnit(&a, anorm) != 0;
    int16_t result = 0;
    // Yaw needs both vectors scaled and tilt needs only the acceleration; if the acceleration
    // cannot be scaled, neither flag is set, though every output is still written.
    if (a_scaled) result = h_scaled ? (QRSC_kYawValid | QRSC_kTiltValid) : QRSC_kTiltValid;

    // Layouts act on the scaled vectors.
    QRSC_MatVec(&h, hlayout);
    QRSC_MatVec(&a, alayout);

    QRSC_RotationFromVectors(&h, &a, rotation);
    QRSC_QuaternionFromRotation(rotation, quaternion);

    // An all-zero direction vector takes yaw from the device's own axes; any other value measures
    // yaw against that reference.
    const bool own_axes = dvec->x == 0 && dvec->y == 0 && dvec->z == 0;
    const int16_t yaw_ok =
        own_axes ? QRSC_YawFromRotation(rotation, yaw) : QRSC_YawToReference(rotation, dvec, yaw);
    if (yaw_ok == 0) result &= ~QRSC_kYawValid;

    QRSC_Inclination(&h, &a, inclination);
    const int32_t p = QRSC_Cos(*inclination) * *hnorm;
    *hhoriz = Trunc16(RoundShift(p, 15));

    if (QRSC_TiltAngles(rotation, pitch180, pitch90, roll180, roll90) == 0) {
        result &= ~QRSC_kTiltValid;
    }
    return result;
}
