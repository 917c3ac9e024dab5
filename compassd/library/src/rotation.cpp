// Scaling to unit length and the rotation matrix and quaternion of the
// direction computation. The rounding of every step shows in the published
// angles. Sums go through the wrapping helpers: when a vector could not be
// scaled the steps still run on its raw values, whose products may exceed
// 32 bits; those outputs carry no meaning but must stay defined.
#include "compass/direction.h"
#include "compass/fixed_point.h"
#include "wrap.h"

using namespace compass_detail;

int16_t QRSC_ScaleToUnit(Vec16* v, int16_t* norm) {
    const int32_t limit = 1073741823;
    const int32_t xx = v->x * v->x;
    if (xx == 1073741824) return 0;
    int32_t s = xx + v->y * v->y;  // < 2^31
    if (s > limit) return 0;
    s += v->z * v->z;  // < 2^31
    if (s > limit) return 0;
    *norm = QRSC_ISqrt(s);

    int16_t e;
    const int32_t r = QRSC_InvSqrt(s, &e);  // about 2^30 / |v|
    const int32_t f = Trunc16(r >> (16 - e));
    const int e2 = e + 3;
    for (int i = 0; i < 3; ++i) {
        int32_t c = (Axis(*v, i) * f + (int32_t{1} << (e2 - 1))) >> e2;
        if (c > 2048) c = 2048;
        if (c < -2048) c = -2048;
        Axis(*v, i) = static_cast<int16_t>(c);
    }
    return 1;
}

void QRSC_RotationFromVectors(const Vec16* h, const Vec16* a, Mat16* m) {
    // E = h x a / 256, rounded.
    const int32_t ex = RoundShift(Sub32(h->y * a->z, h->z * a->y), 8);
    const int32_t ey = RoundShift(Sub32(h->z * a->x, h->x * a->z), 8);
    const int32_t ez = RoundShift(Sub32(h->x * a->y, h->y * a->x), 8);
    // N = a x E / 2048, rounded.
    const int32_t nx = RoundShift(Sub32(Mul32(a->y, ez), Mul32(a->z, ey)), 11);
    const int32_t ny = RoundShift(Sub32(Mul32(a->z, ex), Mul32(a->x, ez)), 11);
    const int32_t nz = RoundShift(Sub32(Mul32(a->x, ey), Mul32(a->y, ex)), 11);

    m->e[6] = Trunc16(Mul32(-8, a->x));
    m->e[7] = Trunc16(Mul32(-8, a->y));
    m->e[8] = Trunc16(Mul32(-8, a->z));

    // One factor for both rows: |N| = |E| when |a| = 2048.
    int16_t e;
    const int32_t r = QRSC_InvSqrt(Add32(Add32(Mul32(ex, ex), Mul32(ey, ey)), Mul32(ez, ez)), &e);
    const int sh = 16 - e;
    const int32_t f = Trunc16(sh > 0 ? RoundShift(r, sh) : r);
    const int32_t rows[6] = {nx, ny, nz, ex, ey, ez};
    for (int k = 0; k < 6; ++k) {
        int32_t p = Mul32(rows[k], f);
        if (e > 0) p = RoundShift(p, e);
        m->e[k] = Trunc16(p);
    }
}

void QRSC_QuaternionFromRotation(const Mat16* m, int16_t q[4]) {
    const int32_t m00 = m->e[0], m01 = m->e[1], m02 = m->e[2];
    const int32_t m10 = m->e[3], m11 = m->e[4], m12 = m->e[5];
    const int32_t m20 = m->e[6], m21 = m->e[7], m22 = m->e[8];
    const int32_t t[4] = {
        m00 + m11 + m22 + 16384,
        m00 - m11 - m22 + 16384,
        m11 - m00 - m22 + 16384,
        m22 - m11 - m00 + 16384,
    };
    int best = 0;
    for (int k = 0; k < 4; ++k) {
        if (t[k] <= 0) {
            q[k] = 0;
        } else if (t[k] > 65535) {
            q[k] = 16384;
        } else {
            q[k] = QRSC_ISqrt(t[k] * 4096);
        }
        if (q[k] > q[best]) best = k;
    }
    // Signs from the off-diagonal sums and differences, formed in 32 bits
    // (m01 + m10 may reach 32768).
    int32_t s[4];
    switch (best) {
        case 0:
            s[0] = 1;
            s[1] = m12 - m21;
            s[2] = m20 - m02;
            s[3] = m01 - m10;
            break;
        case 1:
            s[0] = m12 - m21;
            s[1] = 1;
            s[2] = m01 + m10;
            s[3] = m02 + m20;
            break;
        case 2:
            s[0] = m20 - m02;
            s[1] = m01 + m10;
            s[2] = 1;
            s[3] = m21 + m12;
            break;
        default:
            s[0] = m01 - m10;
            s[1] = m02 + m20;
            s[2] = m21 + m12;
            s[3] = 1;
            break;
    }
    for (int k = 1; k < 4; ++k) {
        if ((s[0] >= 0 && s[k] < 0) || (s[0] < 0 && s[k] > 0)) q[k] = Neg16(q[k]);
    }
}
