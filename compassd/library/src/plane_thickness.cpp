// How far the samples extend across their best-fit plane: a ring or a patch
// of samples gives a sphere fit that means nothing, and this is how the
// estimator sees it.
#include "compass/fixed_point.h"
#include "compass/sphere_fit.h"
#include "wrap.h"

using namespace compass_detail;

int16_t QRSC_PlaneThickness(const Vec16* samples, int16_t n, const Mat16* m, int16_t plane[4],
                            int16_t* thickness) {
    // Fewer than one sample returns 0 with the outputs unset.
    if (n < 1) return 0;
    // Only the upper triangle of the symmetric fit matrix is read.
    const int16_t mxx = m->e[0], mxy = m->e[1], mxz = m->e[2];
    const int16_t myy = m->e[4], myz = m->e[5], mzz = m->e[8];

    // The normal's largest component is the one whose minor is largest; fix it
    // at 2048 and solve for the other two.
    const int32_t minors[3] = {Sub32(myy * mzz, myz * myz), Sub32(mxx * mzz, mxz * mxz),
                               Sub32(mxx * myy, mxy * mxy)};
    int pick = 0;
    for (int k = 1; k < 3; ++k) {
        if (minors[k] > minors[pick]) pick = k;
    }
    // No positive minor means no 2×2 system below can be solved; outputs stay unset.
    if (minors[pick] <= 0) return 0;

    int16_t a[9] = {};
    int16_t rhs[2];
    // The two rows other than the picked component form a symmetric 2×2 system whose right side is
    // the negated picked column.
    switch (pick) {
        case 0:
            a[0] = myy;
            a[1] = a[3] = myz;
            a[4] = mzz;
            rhs[0] = Neg16(mxy);
            rhs[1] = Neg16(mxz);
            break;
        case 1:
            a[0] = mzz;
            a[1] = a[3] = mxz;
            a[4] = mxx;
            rhs[0] = Neg16(myz);
            rhs[1] = Neg16(mxy);
            break;
        default:
            a[0] = mxx;
            a[1] = a[3] = mxy;
            a[4] = myy;
            rhs[0] = Neg16(mxz);
            rhs[1] = Neg16(myz);
            break;
    }
    int16_t inv_h[2];
    int16_t inv_l[2];
    // A failed factorisation returns 0 before any output is written.
    if (QRSC_CholeskyFactor(a, 2, inv_h, inv_l) == 0) return 0;
    int16_t solved[2];
    QRSC_CholeskySolve(a, 2, inv_h, inv_l, rhs, solved);
    const int16_t u = static_cast<int16_t>(solved[0] >> 2);
    const int16_t v = static_cast<int16_t>(solved[1] >> 2);
    int16_t normal[3];
    switch (pick) {
        case 0:
            normal[0] = 2048;
            normal[1] = u;
            normal[2] = v;
            break;
        case 1:
            normal[0] = v;
            normal[1] = 2048;
            normal[2] = u;
            break;
        default:
            normal[0] = u;
            normal[1] = v;
            normal[2] = 2048;
            break;
    }

    // Normalise to length 2048.
    int16_t exp;
    const int32_t y = QRSC_InvSqrt(
        Add32(Add32(normal[0] * normal[0], normal[1] * normal[1]), normal[2] * normal[2]), &exp);
    const int32_t f = Trunc16(y >> 8);
    for (int16_t& c : normal) c = Trunc16(Mul32(Mul32(c, f), 32) >> 16);

    int32_t p_max = 0;
    int32_t p_min = 0;
    int32_t p_sum = 0;
    for (int j = 0; j < n; ++j) {
        const int32_t p =
            Add32(Add32(Mul32(samples[j].x, normal[0]), Mul32(samples[j].y, normal[1])),
                  Mul32(samples[j].z, normal[2]));
        // The first projection seeds both extremes, so negative-only projections are handled.
        if (j == 0 || p > p_max) p_max = p;
        if (j == 0 || p < p_min) p_min = p;
        p_sum = Add32(p_sum, p);
    }
    *thickness = Trunc16(Sub32(p_max, p_min) >> 11);
    plane[0] = normal[0];
    plane[1] = normal[1];
    plane[2] = normal[2];
    // Mean projection as (p_sum / 2048) times 1/n in Q15, negated so the plane reads normal · x +
    // plane[3] = 0 at the mean.
    const int32_t mean = Mul32(QRSC_Div15(1, n), Trunc16(p_sum >> 11)) >> 15;
    plane[3] = Trunc16(Neg32(mean));
    return 1;
}
