// Angles read off the Q14 rotation matrix: yaw (own axes or a reference
// direction), inclination and the two tilt angles.
#include "compass/angles.h"
#include "compass/direction.h"
#include "compass/fixed_point.h"
#include "wrap.h"

using namespace compass_detail;

namespace {

// (a x b + c x d + 16384) >> 15: a Q14 x Q15 combination rounded to Q14.
int16_t Combine(int32_t a, int32_t b, int32_t c, int32_t d) {
    return Trunc16(Add32(Add32(Mul32(a, b), Mul32(c, d)), 16384) >> 15);
}

// With Q14 entries (magnitude at most 16384) the sum stays within 2^29, inside QRSC_ISqrt's range,
// and its root is again Q14.
int32_t SumSquares(int32_t a, int32_t b) {
    return Add32(Mul32(a, a), Mul32(b, b));
}

}  // namespace

int16_t QRSC_YawToReference(const Mat16* m, const Vec16* d, int16_t* yaw) {
    // Components of d along rows 0 and 1 of m, rounded by adding 64 before the shift by 7; the yaw
    // is the angle of (row-0 part, minus row-1 part), so d along row 0 gives 0.
    const int32_t row0 =
        Add32(Add32(Add32(Mul32(d->x, m->e[0]), Mul32(d->y, m->e[1])), Mul32(d->z, m->e[2])), 64);
    const int32_t row1 =
        Add32(Add32(Add32(Mul32(d->x, m->e[3]), Mul32(d->y, m->e[4])), Mul32(d->z, m->e[5])), 64);
    const int16_t x = Trunc16(row0 >> 7);
    const int16_t y = Trunc16(Neg32(row1 >> 7));
    *yaw = QRSC_Atan2(x, y);
    // Atan2 gives -1 only at the origin, that is when d has no part along rows 0 and 1.
    return *yaw == -1 ? 0 : 1;
}

int16_t QRSC_EulerFromRotation(const Mat16* m, int16_t* a, int16_t* b, int16_t* c) {
    const int32_t m00 = m->e[0], m01 = m->e[1], m02 = m->e[2];
    const int32_t m10 = m->e[3], m11 = m->e[4], m12 = m->e[5];
    const int32_t m22 = m->e[8];
    *c = (m02 == 0 && m12 == 0) ? int16_t{0}
                                : QRSC_Atan2(static_cast<int16_t>(m02), static_cast<int16_t>(m12));
    // c is the angle of (m02, m12), so m02 x cos c + m12 x sin c below is their length, never
    // negative, which keeps b in [0, 11520].
    const int32_t s = QRSC_Sin(*c);
    const int32_t co = QRSC_Cos(*c);
    *b = QRSC_Atan2(static_cast<int16_t>(m22), Combine(m02, co, m12, s));
    if (*b == -1) return 0;
    *a = QRSC_Atan2(Combine(m11, co, -m01, s), Combine(m10, co, -m00, s));
    return *a == -1 ? 0 : 1;
}

int16_t QRSC_YawFromRotation(const Mat16* m, int16_t* yaw) {
    int16_t a, b, c;
    if (QRSC_EulerFromRotation(m, &a, &b, &c) == 0) return 0;
    *yaw = QRSC_WrapAngle(-int32_t{a} - c, 0);
    return 1;
}

void QRSC_Inclination(const Vec16* h, const Vec16* a, int16_t* inclination) {
    const int32_t dot = Add32(Add32(h->x * a->x, h->y * a->y), h->z * a->z);
    const int32_t t = Add32(dot, 64) >> 7;  // 32768 x sin(inclination)
    if (t > 32767) {
        *inclination = 5760;
    } else if (t < -32767) {
        *inclination = -5760;
    } else if (t == 0) {
        *inclination = 0;  // ISqrt(2^30) would not fit 16 bits
    } else {
        const int16_t sine = static_cast<int16_t>(t);
        // For a Q15 sine, 2^30 - sine^2 is 32768^2 x cos^2, so the root is the Q15 cosine. For
        // example, sine -16384 gives cosine 28377, Atan2 gives about 21120, and the wrap below
        // turns that into -1920 (-30 degrees).
        const int16_t cosine = QRSC_ISqrt(1073741824 - sine * sine);
        const int16_t c = QRSC_Atan2(cosine, sine);
        *inclination = static_cast<int16_t>(c > 5760 ? c - 23040 : c);
    }
}

int16_t QRSC_TiltAngles(const Mat16* m, int16_t* pitch180, int16_t* pitch90, int16_t* roll180,
                        int16_t* roll90) {
    const int32_t m20 = m->e[6], m21 = m->e[7], m22 = m->e[8];
    // x is never negative, so p lies within a quarter turn of 0; it is -1 only when all of row 2
    // is zero.
    const int16_t p = QRSC_Atan2(QRSC_ISqrt(SumSquares(m21, m22)), Trunc16(-m20));
    if (p == -1) {
        *pitch90 = -1;
        return 0;
    }
    *pitch90 = QRSC_WrapAngle(p, 1);
    *roll90 =
        QRSC_WrapAngle(QRSC_Atan2(QRSC_ISqrt(SumSquares(m22, m20)), static_cast<int16_t>(m21)), 1);
    // For example, pitch90 1920 (30 degrees) becomes pitch180 9600 (150 degrees), and -1920
    // becomes -9600.
    if (m22 < 0) {
        // Upside down: mirror the half-range angles into the full range.
        *pitch180 = static_cast<int16_t>((*pitch90 < 0 ? -11520 : 11520) - *pitch90);
        *roll180 = static_cast<int16_t>(*roll90 < 0 ? -11520 - *roll90 : 11520 - *roll90);
    } else {
        *pitch180 = *pitch90;
        *roll180 = *roll90;
    }
    return 1;
}
