// The handset's physics against outside references: constant field and
// gravity magnitudes while turning, the World Magnetic Model's components,
// the mounting undone by the daemon's layout table, seeded Gaussian noise,
// and the published-angle conventions the truth follows.
#include <gtest/gtest.h>
#include <time.h>

#include <cmath>
#include <random>
#include <string>
#include <vector>

#include "client.h"

namespace qr5310::test {
namespace {

const std::string kTumbling =
    "clock virtual\nnoise 0\naccel_noise 0\nhard_iron 25 -40 60\n"
    "start 10 20 30\nturn z 4 1\nturn x 4 1\nturn y 4 1\nfigure8 8 2 70\n";

TEST(Physics, FieldAndGravityMagnitudesStayConstantWhileTheHandsetTurns) {
    Scenario s = scenario(kTumbling);
    Handset h(s);
    const double f = 46.533;  // microtesla
    for (double t = 0; t <= 20.0; t += 0.0731) {
        const Vec3 b = h.field_in_handset(t) - s.hard_iron_ut;
        EXPECT_NEAR(norm(b), f, 1e-9) << t;
        EXPECT_NEAR(norm(h.specific_force(t)), 1.0, 1e-12) << t;
        // The angle between field and gravity is fixed by the inclination.
        const double dip = deg(std::asin(-dot(b, h.specific_force(t)) / f));
        EXPECT_NEAR(dip, 61.0, 1e-9) << t;
    }
}

TEST(Physics, ReadingsThroughTheDriverKeepTheirMagnitudes) {
    // Fine steps (yet a range of 400 uT) so that quantisation stays below
    // the tolerance.
    Rig rig(kTumbling + "sensitivity 0.05\naccel_scale 10000\nfuse_rom 100 150 128\n");
    Client c;
    const Vec3 offset = rig.sim->handset().to_chip(Vec3{25, -40, 60});
    const int asa[3] = {100, 150, 128};
    for (int i = 0; i < 200; ++i) {
        uint8_t b[8];
        int16_t a[3];
        ASSERT_EQ(c.single(b), 0);
        ASSERT_EQ(c.accel(a), 0);
        Vec3 field;
        for (int axis = 0; axis < 3; ++axis) {
            field[axis] = axis_counts(b, axis) * (asa[axis] + 128) / 256.0 * 0.05 - offset[axis];
        }
        EXPECT_EQ(b[7], 0) << "no overflow";
        EXPECT_NEAR(norm(field), 46.533, 0.08) << i;
        EXPECT_NEAR(norm(Vec3{double(a[0]), double(a[1]), double(a[2])}), 10000, 1.0) << i;
        sleep_to(*rig.sim, 0.1 * i);
    }
}

TEST(Physics, EarthFieldHasTheWorldMagneticModelComponents) {
    struct Case {
        const char* name;
        double total_ut, inclination;
    } cases[] = {{"default", 46.533, 61.0}, {"weak", 23.390, -13.4}, {"strong", 62.510, -79.3}};
    for (const Case& k : cases) {
        // Flat, top edge to magnetic north: y sees the horizontal part, z
        // (out of the screen, up) the vertical part, negative when the field
        // dips below the horizon.
        Handset h(scenario(std::string("field ") + k.name + "\n"));
        const Vec3 b = h.field_in_handset(0);
        EXPECT_NEAR(b.x, 0, 1e-12) << k.name;
        EXPECT_NEAR(b.y, k.total_ut * std::cos(k.inclination * kPi / 180), 1e-9) << k.name;
        EXPECT_NEAR(b.z, -k.total_ut * std::sin(k.inclination * kPi / 180), 1e-9) << k.name;
    }
    // Turned to face east, the horizontal part lies along -x (the left edge
    // points north).
    Handset east(scenario("start 90 0 0\n"));
    EXPECT_NEAR(east.field_in_handset(0).x, -22.560, 1e-3);
    EXPECT_NEAR(east.field_in_handset(0).y, 0, 1e-9);
}

TEST(Physics, TheDaemonsLayoutStepRestoresTheHandsetAxesForEveryMounting) {
    for (int layout = 1; layout <= 8; ++layout) {
        Handset h(scenario("hard_iron 3 -7 11\nstart 37 -25 12\nmounting " +
                           std::to_string(layout) + "\n"));
        const Vec3 back = apply_layout(layout, h.field_in_chip(0));
        const Vec3 want = h.field_in_handset(0);
        for (int i = 0; i < 3; ++i) EXPECT_NEAR(back[i], want[i], 1e-12) << "layout " << layout;
        // The mounting is a proper rotation of the chip, not a mirror image.
        const Mat3 m = layout_matrix(layout);
        const double det = m(0, 0) * (m(1, 1) * m(2, 2) - m(1, 2) * m(2, 1)) -
                           m(0, 1) * (m(1, 0) * m(2, 2) - m(1, 2) * m(2, 0)) +
                           m(0, 2) * (m(1, 0) * m(2, 1) - m(1, 1) * m(2, 0));
        EXPECT_EQ(det, 1.0) << layout;
    }
}

TEST(Physics, NoiseIsGaussianSeededAndSeparatePerSensor) {
    auto draw = [](uint64_t seed, bool with_accel_reads) {
        Handset h(scenario("noise 0.3\nseed " + std::to_string(seed) + "\n"));
        const Vec3 clean = h.field_in_chip(0);
        std::vector<double> e;
        for (int i = 0; i < 3000; ++i) {
            if (with_accel_reads) h.accelerometer(0);
            const Vec3 b = h.magnetometer_ut(0);
            for (int k = 0; k < 3; ++k) e.push_back(b[k] - clean[k]);
        }
        return e;
    };
    const std::vector<double> a = draw(7, false);
    EXPECT_EQ(a, draw(7, true)) << "accelerometer reads do not disturb the magnetometer's stream";
    EXPECT_NE(a, draw(8, false));
    double sum = 0, sq = 0;
    int within = 0;
    for (double x : a) {
        sum += x;
        sq += x * x;
        within += std::abs(x) <= 0.3;
    }
    const double n = static_cast<double>(a.size());
    EXPECT_NEAR(sum / n, 0.0, 0.02);
    EXPECT_NEAR(std::sqrt(sq / n), 0.3, 0.015);
    EXPECT_NEAR(within / n, 0.6827, 0.02) << "one sigma holds 68 % of a normal distribution";
}

// The default accelerometer noise is a typical handset part's: a noise
// density of 220 ug/sqrt(Hz) over a 50 Hz bandwidth, at 720 counts per g,
// about 1.1 counts (plus the rounding's 1/12 count squared).
TEST(Physics, DefaultAccelerometerNoiseIsATypicalPartsNoise) {
    Handset h(scenario("seed 3\n"));
    const double expected = std::sqrt(std::pow(220e-6 * std::sqrt(50.0) * 720, 2) + 1.0 / 12);
    std::vector<double> reads[3];
    for (int i = 0; i < 4000; ++i) {
        const auto a = h.accelerometer(0);
        for (int k = 0; k < 3; ++k) reads[k].push_back(a[k]);
    }
    for (int k = 0; k < 3; ++k) {
        double sum = 0, sq = 0;
        for (double x : reads[k]) sum += x;
        const double mean = sum / static_cast<double>(reads[k].size());
        for (double x : reads[k]) sq += (x - mean) * (x - mean);
        const double sigma = std::sqrt(sq / static_cast<double>(reads[k].size()));
        EXPECT_NEAR(sigma, expected, 0.1 * expected) << "axis " << k;
    }
}

TEST(Physics, TruthFollowsThePublishedAngleConventions) {
    // Pitch positive with the top edge down, roll positive with the right
    // edge up, azimuth clockwise from north.
    struct Case {
        double az, pitch, roll;
        double top_up, right_up;  // elevation of the edges, degrees
    } cases[] = {{0, 20, 0, -20, 0}, {0, -20, 0, 20, 0}, {0, 0, 30, 0, 30}, {0, 0, -70, 0, -70}};
    for (const Case& k : cases) {
        const Mat3 r = orientation_from_angles(k.az, k.pitch, k.roll);
        const Vec3 top = r * Vec3{0, 1, 0}, right = r * Vec3{1, 0, 0};
        EXPECT_NEAR(deg(std::asin(top.z)), k.top_up, 1e-9);
        EXPECT_NEAR(deg(std::asin(right.z)), k.right_up, 1e-9);
        const Angles a = angles_of(r);
        EXPECT_NEAR(a.pitch, k.pitch, 1e-9);
        EXPECT_NEAR(a.roll, k.roll, 1e-9);
    }
    // Headings of the top edge, flat.
    for (double az : {0.0, 45.0, 90.0, 180.0, 270.0, 359.0}) {
        const Mat3 r = orientation_from_angles(az, 0, 0);
        const Vec3 top = r * Vec3{0, 1, 0};
        EXPECT_NEAR(deg(std::atan2(top.x, top.y)) + (top.x < -1e-12 ? 360 : 0), az, 1e-9);
        EXPECT_NEAR(heading_difference(angles_of(r).azimuth, az), 0, 1e-9);
    }
    // Face down: pitch continues past 90 degrees.
    EXPECT_NEAR(angles_of(orientation_from_angles(0, 150, 0)).pitch, 150, 1e-9);
    EXPECT_NEAR(angles_of(orientation_from_angles(0, -150, 0)).pitch, -150, 1e-9);
    EXPECT_NEAR(angles_of(orientation_from_angles(0, 180, 0)).pitch, 180, 1e-9);
}

TEST(Physics, MotionIsSmoothAndEndsWhereItShould) {
    Scenario s = scenario("start 0 0 0\nmove 2 90 0 0\nhold 1\nturn z 4 1\nturn x 4 -1\n");
    Trajectory t(s.start, s.motion);
    EXPECT_EQ(t.duration(), 11.0);
    EXPECT_NEAR(angles_of(t.at(2.0)).azimuth, 90, 1e-9);
    EXPECT_NEAR(angles_of(t.at(1.0)).azimuth, 45, 1e-9);
    EXPECT_NEAR(angles_of(t.at(0.2)).azimuth, 90 * (0.01 * 3 - 0.001 * 2), 1e-9) << "eased start";
    EXPECT_NEAR(angles_of(t.at(5.0)).azimuth, 270, 1e-9) << "half a turn after the hold";
    EXPECT_NEAR(angles_of(t.at(7.0)).azimuth, 90, 1e-9) << "a whole turn back where it was";
    EXPECT_NEAR(angles_of(t.at(9.0)).pitch, -180, 1e-6) << "half a turn top edge up";
    // No jumps: neighbouring instants differ by a small rotation.
    for (double x = 0; x < 12; x += 0.01) {
        const Mat3 a = t.at(x), b = t.at(x + 0.01);
        const Mat3 d = a.transposed() * b;
        const double angle =
            deg(std::acos(std::clamp((d(0, 0) + d(1, 1) + d(2, 2) - 1) / 2, -1.0, 1.0)));
        EXPECT_LT(angle, 1.5) << x;
    }
}

}  // namespace
}  // namespace qr5310::test
