// Sphere fit, Cholesky solver, residuals and plane thickness.
#include <gtest/gtest.h>

#include <algorithm>
#include <cmath>
#include <cstdint>
#include <random>
#include <vector>

#include "compass/sphere_fit.h"
#include "compass/vector_list.h"
#include "test_support.h"

using compass_test::FibonacciDirections;
using compass_test::RandomDirection;
using compass_test::RandomNoise;
using compass_test::ToV3;
using compass_test::ToVec16;
using compass_test::V3;

namespace {

// Samples centred on their extent midpoint, as the estimator hands them over.
struct Centred {
    // Every sample has had the midpoint subtracted, so coordinates are relative to the middle of
    // the per-axis extent and not to the sensor origin.
    std::vector<Vec16> samples;
    Vec16 midpoint;
};

// Takes the samples by value, finds the per-axis midpoint with QRSC_AxisExtent, and subtracts it
// from each sample in int16 arithmetic. The shifted copy is returned together with the midpoint,
// which is what callers add back to get absolute positions.
Centred CentreByExtent(std::vector<Vec16> samples) {
    Vec16 max, min, mid, span;
    QRSC_AxisExtent(samples.data(), static_cast<int16_t>(samples.size()), &max, &min, &mid, &span);
    for (Vec16& v : samples) {
        v = Vec16{int16_t(v.x - mid.x), int16_t(v.y - mid.y), int16_t(v.z - mid.z)};
    }
    return {samples, mid};
}

// Places each direction at centre + radius * d and rounds each point to the nearest integer.
// Per-axis uniform noise in [-noise, noise] is added only when an rng is passed, so noise-free
// calls draw nothing from any generator.
std::vector<Vec16> OnSphere(V3 centre, double radius, const std::vector<V3>& directions,
                            std::mt19937* noise_rng = nullptr, double noise = 0) {
    std::vector<Vec16> out;
    for (const V3& d : directions) {
        V3 p = centre + radius * d;
        if (noise_rng != nullptr) {
            p = p + V3{RandomNoise(*noise_rng, noise), RandomNoise(*noise_rng, noise),
                       RandomNoise(*noise_rng, noise)};
        }
        out.push_back(ToVec16(p));
    }
    return out;
}

// Collects the outputs of one QRSC_SphereFit call. The result is compared against 4, which the
// tests treat as a successful fit.
struct Fit {
    int16_t result;
    V3 centre;  // absolute, midpoint added back
    int16_t radius;
    // Preset to -1 by FitSphere, so a value the fit never wrote shows up as -1.
    int16_t spread;
    Mat16 m;
};

// Centres the raw samples by extent, fits the centred set, then adds the midpoint back to the
// fitted centre. Fitting the centred set keeps the sums inside int16 range for sensors whose
// offset is large compared with the field radius.
Fit FitSphere(const std::vector<Vec16>& raw) {
    const Centred c = CentreByExtent(raw);
    Fit fit{};
    Vec16 centre;
    fit.spread = -1;
    fit.result = QRSC_SphereFit(c.samples.data(), static_cast<int16_t>(c.samples.size()), &centre,
                                &fit.m, &fit.radius, &fit.spread);
    fit.centre = ToV3(centre) + ToV3(c.midpoint);
    return fit;
}

}  // namespace

TEST(CholeskySolve, WorkedDiagonalExample) {
    int16_t a[9] = {100, 0, 0, 0, 100, 0, 0, 0, 100};
    int16_t inv_h[3], inv_l[3];
    // Success returns 1 and leaves the diagonal in place. The solve needs the per-row values
    // written to inv_h and inv_l together with the factored matrix.
    ASSERT_EQ(QRSC_CholeskyFactor(a, 3, inv_h, inv_l), 1);
    EXPECT_EQ(a[0], 100);  // the diagonal keeps its input
    const int16_t b[3] = {50, 0, 0};
    int16_t x[3];
    QRSC_CholeskySolve(a, 3, inv_h, inv_l, b, x);
    EXPECT_EQ(x[0], 4090);
    EXPECT_EQ(x[1], 0);
    EXPECT_EQ(x[2], 0);
}

// Builds A = sum of lambda_k e_k e_k^T over an orthonormal frame and picks a random solution. It
// rounds A and b = A·sol to int16 and compares the fixed-point solution with the exact solution of
// the rounded system.
TEST(CholeskySolve, MatchesFloatingPointOnNormalMatrices) {
    // Well-conditioned symmetric positive definite matrices of the size the
    // fit produces (entries in the thousands), solutions below 4 in magnitude.
    std::mt19937 rng(61);
    int solved = 0;
    int compared = 0;
    double total_error = 0;
    for (int i = 0; i < 20000; ++i) {
        // Random orientation, eigenvalues 1500..6000 (condition number below 4).
        const V3 e0 = RandomDirection(rng);
        const V3 e1 = compass_test::Unit(compass_test::Cross(e0, RandomDirection(rng)));
        const V3 e2 = compass_test::Cross(e0, e1);
        const V3 axes[3] = {e0, e1, e2};
        // Eigenvalues lie in [1500, 5999], so the condition number is below 4.
        const double lambda[3] = {1500.0 + rng() % 4500, 1500.0 + rng() % 4500,
                                  1500.0 + rng() % 4500};
        double full[3][3];
        int16_t a[9];
        bool fits = true;
        for (int r = 0; r < 3; ++r) {
            for (int c = 0; c < 3; ++c) {
                double v = 0;
                for (int k = 0; k < 3; ++k) {
                    const double ar[3] = {axes[k].x, axes[k].y, axes[k].z};
                    v += lambda[k] * ar[r] * ar[c];
                }
                a[3 * r + c] = static_cast<int16_t>(std::lround(v));
                if (std::fabs(v) > 8191) fits = false;
            }
        }
        if (!fits) continue;
        for (int r = 0; r < 3; ++r) {
            for (int c = 0; c < 3; ++c) full[r][c] = a[3 * r + c];
        }
        // With |sol_k| ≤ 2 and no entry of A above 6000, each b stays below about 6000 · 3.5 =
        // 21000, inside int16.
        const double sol[3] = {RandomNoise(rng, 2), RandomNoise(rng, 2), RandomNoise(rng, 2)};
        int16_t b[3];
        for (int r = 0; r < 3; ++r) {
            b[r] = static_cast<int16_t>(
                std::lround(full[r][0] * sol[0] + full[r][1] * sol[1] + full[r][2] * sol[2]));
        }
        // Exact solution of the rounded system, by Cramer's rule.
        auto det = [](double m[3][3]) {
            return m[0][0] * (m[1][1] * m[2][2] - m[1][2] * m[2][1]) -
                   m[0][1] * (m[1][0] * m[2][2] - m[1][2] * m[2][0]) +
                   m[0][2] * (m[1][0] * m[2][1] - m[1][1] * m[2][0]);
        };
        const double d = det(full);
        int16_t inv_h[3], inv_l[3];
        ASSERT_EQ(QRSC_CholeskyFactor(a, 3, inv_h, inv_l), 1);
        int16_t x[3];
        QRSC_CholeskySolve(a, 3, inv_h, inv_l, b, x);
        for (int k = 0; k < 3; ++k) {
            double mk[3][3];
            for (int r = 0; r < 3; ++r) {
                for (int c = 0; c < 3; ++c) mk[r][c] = c == k ? b[r] : full[r][c];
            }
            const double exact = det(mk) / d;
            // x is read at 8192 per unit, so int16 can only hold magnitudes below 32767 / 8192 ≈
            // 4. Components near that limit are skipped.
            if (std::fabs(exact) > 3.9) continue;
            // Each scaling truncates; the error grows with the conditioning.
            const double error = std::fabs(x[k] / 8192.0 - exact);
            // For exact = 2 the allowed error is 0.008 + 0.004 = 0.012, or about 98 raw units.
            ASSERT_LT(error, 0.008 + 0.002 * std::fabs(exact)) << i << " " << k;
            total_error += error;
            ++compared;
        }
        ++solved;
    }
    EXPECT_GT(solved, 5000);
    EXPECT_LT(total_error / compared, 0.001);
}

// In the indefinite case the second pivot is 100 - 200² / 100 = -300. The last two calls show that
// sizes 4 and 0 are rejected even when the matrix is valid.
TEST(CholeskyFactor, NonPositivePivotFails) {
    int16_t zero_pivot[9] = {0, 0, 0, 0, 100, 0, 0, 0, 100};
    int16_t inv_h[3], inv_l[3];
    EXPECT_EQ(QRSC_CholeskyFactor(zero_pivot, 3, inv_h, inv_l), 0);
    // Positive diagonal, but not positive definite: the second pivot is negative.
    int16_t indefinite[9] = {100, 200, 0, 200, 100, 0, 0, 0, 100};
    EXPECT_EQ(QRSC_CholeskyFactor(indefinite, 3, inv_h, inv_l), 0);
    int16_t fine[9] = {100, 0, 0, 0, 100, 0, 0, 0, 100};
    EXPECT_EQ(QRSC_CholeskyFactor(fine, 4, inv_h, inv_l), 0);
    EXPECT_EQ(QRSC_CholeskyFactor(fine, 0, inv_h, inv_l), 0);
}

// The 2×2 matrix [[400, 100], [100, 300]] sits at a[0], a[1], a[3] and a[4]. The 7777 entries are
// sentinels that must survive the call.
TEST(CholeskyFactor, TwoByTwoUsesRowStrideThree) {
    // Only the upper-left block is read; the rest of the storage is left alone.
    int16_t a[9] = {400, 100, 7777, 100, 300, 7777, 7777, 7777, 7777};
    int16_t inv_h[2], inv_l[2];
    ASSERT_EQ(QRSC_CholeskyFactor(a, 2, inv_h, inv_l), 1);
    for (int k : {2, 5, 6, 7, 8}) EXPECT_EQ(a[k], 7777) << k;
    // 400 + 100 = 500 and 100 + 300 = 400.
    const int16_t b[2] = {500, 400};  // solution (1, 1)
    int16_t x[2];
    QRSC_CholeskySolve(a, 2, inv_h, inv_l, b, x);
    EXPECT_NEAR(x[0], 8192, 40);
    EXPECT_NEAR(x[1], 8192, 40);
}

// Twenty-four lattice points on a sphere of radius 800 centred far from the origin. The spread
// allows for rounding the points to integers.
TEST(SphereFit, FibonacciSphereOfRadius800) {
    const V3 truth{-312, 49, 279};
    const Fit fit = FitSphere(OnSphere(truth, 800, FibonacciDirections(24)));
    ASSERT_EQ(fit.result, 4);
    EXPECT_LE(compass_test::Norm(fit.centre - truth), 2.0);
    EXPECT_LE(std::abs(fit.radius - 800), 2);
    EXPECT_LE(fit.spread, 6);
}

TEST(SphereFit, RandomSpheresWithinAFewUnits) {
    // Random direction sets are less even than the lattice; the truncations
    // in the solver and the rounded 1/n weight cost a few units, and the
    // radius reads slightly low on average.
    std::mt19937 rng(62);
    double worst_centre = 0;
    int worst_radius = 0;
    double radius_bias = 0;
    int fitted = 0;
    // Centres lie within ±3000 and radii in [300, 1199], so points reach at most about 4200 in
    // magnitude. Each set has 16 to 32 random directions.
    for (int i = 0; i < 300; ++i) {
        const V3 truth{RandomNoise(rng, 3000), RandomNoise(rng, 3000), RandomNoise(rng, 3000)};
        const double radius = 300 + rng() % 900;
        const int n = 16 + static_cast<int>(rng() % 17);
        std::vector<V3> dirs;
        for (int k = 0; k < n; ++k) dirs.push_back(RandomDirection(rng));
        const Fit fit = FitSphere(OnSphere(truth, radius, dirs));
        // Fits that do not return 4 are dropped, but at least 250 of the 300 must succeed.
        if (fit.result != 4) continue;
        const V3 e = fit.centre - truth;
        worst_centre = std::max({worst_centre, std::fabs(e.x), std::fabs(e.y), std::fabs(e.z)});
        worst_radius = std::max(worst_radius, std::abs(fit.radius - static_cast<int>(radius)));
        radius_bias += fit.radius - radius;
        ++fitted;
    }
    ASSERT_GT(fitted, 250);
    EXPECT_LE(worst_centre, 5.0);  // per axis
    EXPECT_LE(worst_radius, 4);
    // The mean signed radius error must lie strictly between -3 and 0.
    EXPECT_LT(radius_bias / fitted, 0.0);
    EXPECT_GT(radius_bias / fitted, -3.0);
}

// Thirty-three samples are one more than the largest count the other tests use. Both calls must
// refuse them. SphereNormal must leave m untouched, while SphereFit zeroes the centre and radius
// but must not write spread.
TEST(SphereFit, TooManySamplesFail) {
    std::vector<Vec16> samples = OnSphere(V3{0, 0, 0}, 500, FibonacciDirections(33));
    Vec16 centre{9, 9, 9};
    Mat16 m{};
    m.e[0] = 1234;
    int16_t radius = 9, spread = 9;
    int16_t b[3] = {5, 5, 5};
    EXPECT_EQ(QRSC_SphereNormal(samples.data(), 33, &m, b), 0);
    EXPECT_EQ(m.e[0], 1234);  // untouched
    EXPECT_EQ(QRSC_SphereFit(samples.data(), 33, &centre, &m, &radius, &spread), 0);
    EXPECT_EQ(centre.x, 0);
    EXPECT_EQ(centre.z, 0);
    EXPECT_EQ(radius, 0);
    EXPECT_EQ(spread, 9);  // not written
}

// For samples along x, the sums involving y and z are zero, so the second and third diagonal
// entries stay at or below 5 after scaling.
TEST(SphereNormal, LineAndFlatCircleAreUnusable) {
    std::vector<Vec16> line;
    for (int k = 0; k < 20; ++k) line.push_back(Vec16{int16_t(-500 + 50 * k), 0, 0});
    Mat16 m;
    int16_t b[3];
    EXPECT_EQ(QRSC_SphereNormal(line.data(), 20, &m, b), 0);
    EXPECT_LE(m.e[4], 5);
    EXPECT_LE(m.e[8], 5);

    std::vector<V3> circle;
    for (int k = 0; k < 20; ++k)
        circle.push_back({std::cos(k * 0.314159), std::sin(k * 0.314159), 0});
    const std::vector<Vec16> ring = OnSphere(V3{0, 0, 0}, 500, circle);
    // Every ring sample has z = 0, so the third diagonal entry is exactly 0 and the call must
    // fail.
    EXPECT_EQ(QRSC_SphereNormal(ring.data(), 20, &m, b), 0);
    EXPECT_EQ(m.e[8], 0);
}

// The reference radius is the root-mean-square distance to the given centre. The reference spread
// is the largest floor distance minus the smallest. Counts run from 1 to 32 and distances from
// about 100 to 2300.
TEST(FitResiduals, RmsRadiusAndSpreadAgainstFloatingPoint) {
    std::mt19937 rng(63);
    for (int i = 0; i < 2000; ++i) {
        const int n = 1 + static_cast<int>(rng() % 32);
        std::vector<Vec16> samples;
        for (int k = 0; k < n; ++k) {
            samples.push_back(ToVec16((200 + rng() % 2000) * RandomDirection(rng)));
        }
        // The int16_t cast truncates the noise toward zero, keeping each centre coordinate within
        // ±99.
        const Vec16 centre{int16_t(RandomNoise(rng, 100)), int16_t(RandomNoise(rng, 100)),
                           int16_t(RandomNoise(rng, 100))};
        int16_t radius, spread;
        QRSC_FitResiduals(samples.data(), static_cast<int16_t>(n), &centre, &radius, &spread);
        double sum = 0, lo = 1e9, hi = 0;
        for (const Vec16& v : samples) {
            const double d = compass_test::Norm(ToV3(v) - ToV3(centre));
            sum += d * d;
            lo = std::min(lo, std::floor(d));
            hi = std::max(hi, std::floor(d));
        }
        const double rms = std::sqrt(sum / n);
        // 1/n is a rounded Q15 weight; about 0.2 % at most for n up to 32.
        ASSERT_NEAR(radius, rms, 1.0 + 0.003 * rms) << n;
        ASSERT_EQ(spread, hi - lo);
    }
}

// Sample k lies on a ring of radius 150, 300 or 450 (by k % 3). Even samples sit on one side of
// the plane and odd samples on the other, by half the thickness.
TEST(PlaneThickness, FlatAndThinSlabsAndAFullSphere) {
    // Rings of three radii in planes of random orientation, split evenly to
    // both sides of the plane by half the slab thickness, then moved off the
    // origin along the normal.
    std::mt19937 rng(64);
    for (double thick : {0.0, 40.0}) {
        for (int trial = 0; trial < 50; ++trial) {
            const V3 normal = RandomDirection(rng);
            const V3 u = compass_test::Unit(compass_test::Cross(normal, V3{1, 0.3, 0.1}));
            const V3 w = compass_test::Cross(normal, u);
            std::vector<Vec16> slab;
            for (int k = 0; k < 24; ++k) {
                const double across = 100 + ((k % 2 == 0) ? -thick / 2 : thick / 2);
                const double angle = 2 * compass_test::kPi * k / 24, r = 150 + 150 * (k % 3);
                slab.push_back(
                    ToVec16(r * std::cos(angle) * u + r * std::sin(angle) * w + across * normal));
            }
            Mat16 m;
            int16_t b[3];
            // Only sets for which SphereNormal returns 4 go on to the thickness check. The others
            // are skipped without failing.
            if (QRSC_SphereNormal(slab.data(), 24, &m, b) != 4) continue;
            int16_t plane[4], thickness;
            ASSERT_EQ(QRSC_PlaneThickness(slab.data(), 24, &m, plane, &thickness), 1);
            // The plane normal is read at 2048 per unit and must come out of unit length to within
            // 0.2 %.
            const V3 n{plane[0] / 2048.0, plane[1] / 2048.0, plane[2] / 2048.0};
            ASSERT_NEAR(compass_test::Norm(n), 1.0, 0.002);
            const double cosine = compass_test::Dot(n, normal) / compass_test::Norm(n);
            // A flat set gives its normal exactly; a slab tilts it slightly,
            // which adds to the measured extent.
            ASSERT_GE(std::fabs(cosine), std::cos(compass_test::Radians(thick == 0 ? 0.25 : 1.0)));
            ASSERT_GE(thickness, thick - 1);
            ASSERT_LE(thickness, thick == 0 ? 2 : thick + 10);
            // The offset is minus the mean distance along the found normal.
            ASSERT_NEAR(plane[3], -100 * (cosine > 0 ? 1 : -1), 2);
        }
    }

    const std::vector<Vec16> ball = OnSphere(V3{0, 0, 0}, 500, FibonacciDirections(24));
    Mat16 m;
    int16_t b[3];
    ASSERT_EQ(QRSC_SphereNormal(ball.data(), 24, &m, b), 4);
    int16_t plane[4], thickness;
    ASSERT_EQ(QRSC_PlaneThickness(ball.data(), 24, &m, plane, &thickness), 1);
    // A sphere of radius 500 spans about 1000 along any axis, so the measured thickness must
    // exceed 850.
    EXPECT_GT(thickness, 850);  // about a diameter in any direction
}

// A zero normal matrix with one sample fails, and so does a valid matrix with zero samples. On
// failure the thickness output keeps its preset 9.
TEST(PlaneThickness, DegenerateInputsFail) {
    const Mat16 zero{};
    const Vec16 one{1, 2, 3};
    int16_t plane[4] = {9, 9, 9, 9}, thickness = 9;
    EXPECT_EQ(QRSC_PlaneThickness(&one, 1, &zero, plane, &thickness), 0);
    const Mat16 some{{100, 0, 0, 0, 100, 0, 0, 0, 100}};
    EXPECT_EQ(QRSC_PlaneThickness(&one, 0, &some, plane, &thickness), 0);
    EXPECT_EQ(thickness, 9);
}

TEST(SphereFit, TiltedFlatRingFailsOrShowsNoThickness) {
    // Depending on the orientation the factorisation fails or the fit
    // passes; a passing fit then shows a thickness of a few units at most.
    int passed = 0, failed = 0;
    // Covers 17 tilts × 4 spins × 3 radii = 204 great circles of one sphere. Every ring lies
    // exactly in a plane through the sphere centre.
    for (int tilt_deg = 5; tilt_deg <= 85; tilt_deg += 5) {
        for (double spin : {0.0, 0.3, 1.0, 2.0}) {
            for (double radius : {400.0, 613.0, 800.0}) {
                const double tilt = compass_test::Radians(tilt_deg);
                const V3 n{std::sin(tilt) * std::cos(spin), std::sin(tilt) * std::sin(spin),
                           std::cos(tilt)};
                const V3 u = compass_test::Unit(compass_test::Cross(n, V3{0.2, 1, 0.1}));
                const V3 w = compass_test::Cross(n, u);
                std::vector<V3> dirs;
                for (int k = 0; k < 24; ++k) {
                    // The 0.1 radian phase keeps the points off the axes of the u, w frame.
                    const double t = 2 * compass_test::kPi * k / 24 + 0.1;
                    dirs.push_back(std::cos(t) * u + std::sin(t) * w);
                }
                const Centred c = CentreByExtent(OnSphere(V3{-731, 254, 1033}, radius, dirs));
                Vec16 centre;
                Mat16 m;
                int16_t fit_radius, spread;
                if (QRSC_SphereFit(c.samples.data(), 24, &centre, &m, &fit_radius, &spread) != 4) {
                    ++failed;
                    continue;
                }
                ++passed;
                int16_t plane[4], thickness = -1;
                if (QRSC_PlaneThickness(c.samples.data(), 24, &m, plane, &thickness) == 1) {
                    EXPECT_LE(thickness, 4) << tilt_deg << " " << spin << " " << radius;
                }
            }
        }
    }
    // Across all orientations, at least one case must pass and at least one must fail.
    EXPECT_GT(passed, 0);
    EXPECT_GT(failed, 0);
}
