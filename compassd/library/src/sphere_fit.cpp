// Sphere fit: normal equations from the centred samples, a fixed-point
// Cholesky solve, and the residual statistics that the estimator judges.
// Sums are 32-bit and wrap; centred samples inside the decomposition window
// keep them in range for realistic field radii.
#include "compass/sphere_fit.h"

#include "compass/fixed_point.h"
#include "wrap.h"

using namespace compass_detail;

int16_t QRSC_SphereNormal(const Vec16* samples, int16_t n, Mat16* m, int16_t b[3]) {
    // Too many samples returns 0 with m and b unset.
    if (n > QRSC_kMaxFitSamples) return 0;
    const int32_t w = QRSC_Div15(1, n);  // 1/n in Q15

    int32_t weighted[3] = {0, 0, 0};
    for (int j = 0; j < n; ++j) {
        for (int i = 0; i < 3; ++i) weighted[i] = Add32(weighted[i], Mul32(w, Axis(samples[j], i)));
    }
    int32_t mean[3];
    // Weighted sums hold the mean times 32768; doubling then shifting by 16 divides by 32768, so
    // four samples of 100 (w 8192) give 3276800, doubled 6553600, then 100.
    for (int i = 0; i < 3; ++i) mean[i] = Trunc16(Add32(weighted[i], weighted[i]) >> 16);

    int32_t mxx = 0, mxy = 0, mxz = 0, myy = 0, myz = 0, mzz = 0;
    int32_t bx = 0, by = 0, bz = 0;
    for (int j = 0; j < n; ++j) {
        const int32_t x = samples[j].x, y = samples[j].y, z = samples[j].z;
        // Squared length scaled down by 2048 so its products with the deviations stay in 32 bits.
        const int32_t q = Trunc16(Add32(Add32(x * x, y * y), z * z) >> 11);
        const int32_t dx = Trunc16(x - mean[0]);
        const int32_t dy = Trunc16(y - mean[1]);
        const int32_t dz = Trunc16(z - mean[2]);
        // Multiplying a raw coordinate by a deviation from the mean gives the same sums as
        // products of two deviations, without a second centring pass.
        mxx = Add32(mxx, x * dx);
        mxy = Add32(mxy, dx * y);
        mxz = Add32(mxz, dx * z);
        myy = Add32(myy, y * dy);
        myz = Add32(myz, dy * z);
        mzz = Add32(mzz, z * dz);
        bx = Add32(bx, dx * q);
        by = Add32(by, dy * q);
        bz = Add32(bz, dz * q);
    }
    // Halving absorbs the factor 2 in the linear term of the sphere equation.
    bx >>= 1;
    by >>= 1;
    bz >>= 1;

    // One common shift that brings the largest entry to full 32-bit scale;
    // it leaves the solution unchanged.
    const int32_t entries[9] = {mxx, mxy, mxz, myy, myz, mzz, bx, by, bz};
    // s ends as the smallest normalisation count, so after the shift the largest entry lies in
    // [2^30, 2^31) and fit16 leaves it in [4096, 8192).
    int16_t s = 32;
    for (const int32_t v : entries) {
        const int16_t k = QRSC_Norm32(v);
        if (k < s) s = k;
    }
    auto fit16 = [s](int32_t v) { return Trunc16(Shl32(v, s) >> 18); };
    const int16_t sxx = fit16(mxx), sxy = fit16(mxy), sxz = fit16(mxz);
    const int16_t syy = fit16(myy), syz = fit16(myz), szz = fit16(mzz);
    *m = Mat16{{sxx, sxy, sxz, sxy, syy, syz, sxz, syz, szz}};
    b[0] = fit16(bx);
    b[1] = fit16(by);
    b[2] = fit16(bz);
    // A diagonal of 5 or less means too little spread along that axis to fit.
    return (sxx > 5 && syy > 5 && szz > 5) ? QRSC_kFitOk : 0;
}

void QRSC_FitResiduals(const Vec16* samples, int16_t n, const Vec16* centre, int16_t* radius,
                       int16_t* spread) {
    int32_t total = 0;
    int32_t r_max = 0;
    int32_t r_min = 0;
    for (int j = 0; j < n; ++j) {
        int32_t d2 = 0;
        for (int i = 0; i < 3; ++i) {
            const int32_t d = int32_t{Axis(samples[j], i)} - Axis(*centre, i);
            d2 = Add32(d2, Mul32(d, d));
        }
        const int32_t r = QRSC_ISqrt(d2);
        // The first sample seeds both extremes.
        if (j == 0 || r > r_max) r_max = r;
        if (j == 0 || r < r_min) r_min = r;
        total = Add32(total, d2);
    }
    // s1 × w1 is total × 16 / n, whose root is 4 × RMS; 16 samples all at 300 give s1 11250, w1
    // 128, product 1440000, root 1200, radius 300.
    const int32_t s1 = RoundShift(total, 7);
    const int32_t w = QRSC_Div15(1, n);
    const int32_t w1 = RoundShift(w, 4);          // 2048 / n
    const int32_t t = QRSC_ISqrt(Mul32(s1, w1));  // 4 x RMS distance
    *radius = Trunc16(RoundShift(t, 2));
    *spread = Trunc16(r_max - r_min);
}

int16_t QRSC_SphereFit(const Vec16* samples, int16_t n, Vec16* centre, Mat16* m, int16_t* radius,
                       int16_t* spread) {
    int16_t b[3];
    Mat16 factor;  // m itself goes back unfactorised
    int16_t inv_h[3];
    int16_t inv_l[3];
    // m is returned even when factoring fails, since only the copy is factorised.
    bool solvable = QRSC_SphereNormal(samples, n, m, b) == QRSC_kFitOk;
    if (solvable) {
        factor = *m;
        solvable = QRSC_CholeskyFactor(factor.e, 3, inv_h, inv_l) != 0;
    }
    // On failure the centre and radius are zeroed but spread is left as it was.
    if (!solvable) {
        *centre = Vec16{0, 0, 0};
        *radius = 0;
        return 0;
    }
    int16_t x[3];
    QRSC_CholeskySolve(factor.e, 3, inv_h, inv_l, b, x);
    *centre = Vec16{static_cast<int16_t>(x[0] >> 2), static_cast<int16_t>(x[1] >> 2),
                    static_cast<int16_t>(x[2] >> 2)};
    QRSC_FitResiduals(samples, n, centre, radius, spread);
    return QRSC_kFitOk;
}
