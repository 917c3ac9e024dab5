// The sign conventions of the truth, proven against the daemon's own
// algebra: the chip's registers and the accelerometer are taken through the
// steps the daemon applies (sensitivity adjustment, offset, layout, the
// direction computation's fixed axis matrices, cross products and angle
// decomposition, the roll negation), in floating point, and the angles that
// come out must be the truth the simulator records.
#include <gtest/gtest.h>
#include <time.h>

#include <cmath>
#include <random>
#include <string>

#include "client.h"

namespace qr5310::test {
namespace {

// Row-major 3x3 times vector, small integer matrices.
Vec3 mul(const int m[9], const Vec3& v) {
    return {m[0] * v.x + m[1] * v.y + m[2] * v.z, m[3] * v.x + m[4] * v.y + m[5] * v.z,
            m[6] * v.x + m[7] * v.y + m[8] * v.z};
}

Vec3 unit(const Vec3& v) {
    return v * (1.0 / norm(v));
}

// The angles the daemon would publish for one sample, in degrees.
Angles daemon_angles(const uint8_t block[8], const int asa[3], const Vec3& offset_adjusted,
                     int layout, const int16_t accel[3]) {
    // Sensitivity adjustment to tenths of a count, then the offset.
    Vec3 have;
    for (int i = 0; i < 3; ++i) have[i] = axis_counts(block, i) * 10.0 * (asa[i] + 128) / 256.0;
    const Vec3 hvec = apply_layout(layout, have - offset_adjusted);
    const Vec3 avec{double(accel[0]), double(accel[1]), double(accel[2])};
    // The direction computation's fixed matrices for the two sensors.
    const int mag_matrix[9] = {0, 1, 0, -1, 0, 0, 0, 0, 1};
    const int acc_matrix[9] = {0, -1, 0, 1, 0, 0, 0, 0, -1};
    const Vec3 h = mul(mag_matrix, unit(hvec));
    const Vec3 a = mul(acc_matrix, unit(avec));
    // Rotation rows: N = a x (h x a), E = h x a, third row -a.
    const Vec3 e = unit(cross(h, a));
    const Vec3 n = unit(cross(a, e));
    const Vec3 u = a * -1.0;
    const double m[3][3] = {{n.x, n.y, n.z}, {e.x, e.y, e.z}, {u.x, u.y, u.z}};
    // Euler decomposition of the rotation into tilt-axis, tilt and yaw.
    const double c = (m[0][2] == 0 && m[1][2] == 0) ? 0.0 : std::atan2(m[1][2], m[0][2]);
    const double co = std::cos(c), s = std::sin(c);
    const double first = std::atan2(m[1][0] * co - m[0][0] * s, m[1][1] * co - m[0][1] * s);
    double yaw = std::fmod(deg(-first - c), 360.0);
    if (yaw < 0) yaw += 360.0;
    const double pitch90 = deg(std::atan2(-m[2][0], std::hypot(m[2][1], m[2][2])));
    const double roll90 = deg(std::atan2(m[2][1], std::hypot(m[2][2], m[2][0])));
    const double pitch180 = m[2][2] < 0 ? (pitch90 < 0 ? -180.0 : 180.0) - pitch90 : pitch90;
    return {yaw, pitch180, -roll90};  // the daemon negates roll when tilt is valid
}

struct Reading {
    Angles daemon;
    Angles truth;
};

Reading read_once(Rig& rig, const int asa[3], int layout) {
    Client c;
    uint8_t block[8];
    int16_t accel[3];
    EXPECT_EQ(c.single(block), 0);
    EXPECT_EQ(c.accel(accel), 0);
    EXPECT_EQ(block[7], 0) << "no overflow";
    const double t = static_cast<double>(rig.sim->now_ns()) / 1e9;
    const Vec3 offset = rig.sim->handset().true_offset(t);
    return {daemon_angles(block, asa, offset, layout, accel), rig.sim->handset().truth(t)};
}

std::string setup(const char* field, int layout, const char* pose, const char* extra = "") {
    return std::string(
               "clock virtual\nnoise 0\naccel_noise 0\nfuse_rom 128 140 110\n"
               "hard_iron 32.5 -18 41\nfield ") +
           field + "\nmounting " + std::to_string(layout) + "\nstart " + pose + "\n" + extra;
}

TEST(Azimuth, FlatWithTheTopEdgeNorthReadsZeroAndEastNinety) {
    const int asa[3] = {128, 140, 110};
    for (const char* field : {"default", "weak", "strong"}) {
        for (int layout = 1; layout <= 8; ++layout) {
            for (const double heading : {0.0, 90.0, 180.0, 270.0}) {
                const std::string pose = std::to_string(heading) + " 0 0";
                Rig rig(setup(field, layout, pose.c_str()));
                const Reading r = read_once(rig, asa, layout);
                SCOPED_TRACE(std::string(field) + " layout " + std::to_string(layout) +
                             " heading " + pose);
                EXPECT_NEAR(r.truth.azimuth, heading, 1e-9);
                // At 0.6 uT per count the horizontal field (11.6 uT in the
                // steep case) leaves a few degrees of quantisation.
                const double tolerance = std::string(field) == "strong" ? 3.0 : 1.5;
                EXPECT_NEAR(heading_difference(r.daemon.azimuth, heading), 0, tolerance);
                EXPECT_NEAR(r.daemon.pitch, 0, 0.2);
                EXPECT_NEAR(r.daemon.roll, 0, 0.2);
            }
        }
    }
}

TEST(Azimuth, TruthMatchesTheDaemonsAlgebraInEveryPose) {
    // Fine steps so that the comparison is not drowned in quantisation.
    const int asa[3] = {128, 140, 110};
    std::mt19937 rng(5310);
    std::uniform_real_distribution<double> az(0, 360), pitch(-180, 180), roll(-89, 89);
    int compared = 0;
    for (const char* field : {"default", "weak", "strong"}) {
        for (int layout = 1; layout <= 8; ++layout) {
            for (int i = 0; i < 12; ++i) {
                const Angles a{az(rng), pitch(rng), roll(rng)};
                // Face down the upright turn is undefined; keep away from it.
                const Mat3 o = orientation_from_angles(a.azimuth, a.pitch, a.roll);
                if (o(2, 2) < -0.95) continue;
                char pose[96];
                std::snprintf(pose, sizeof pose, "%.4f %.4f %.4f", a.azimuth, a.pitch, a.roll);
                Rig rig(setup(field, layout, pose, "sensitivity 0.05\naccel_scale 16000\n"));
                const Reading r = read_once(rig, asa, layout);
                SCOPED_TRACE(std::string(field) + " layout " + std::to_string(layout) + " pose " +
                             pose);
                EXPECT_NEAR(heading_difference(r.daemon.azimuth, r.truth.azimuth), 0, 0.5);
                EXPECT_NEAR(r.daemon.pitch, r.truth.pitch, 0.05);
                EXPECT_NEAR(r.daemon.roll, r.truth.roll, 0.05);
                ++compared;
            }
        }
    }
    EXPECT_GT(compared, 200);
}

TEST(Azimuth, TiltedHeadingsAreTheUprightTurnsHeadingNotTheProjection) {
    // The top edge at heading 30 (about the vertical, then pitch about x,
    // then roll about y), tilted so that pitch is -20 and roll 14.1 degrees:
    // the upright-turn heading is 32.66, where a plain projection of the top
    // edge would give 30.
    const Mat3 o = orientation_from_angles(30, -20, 15.0255);
    const Angles t = angles_of(o);
    EXPECT_NEAR(t.pitch, -20.0, 1e-3);
    EXPECT_NEAR(t.roll, 14.1, 1e-3);
    EXPECT_NEAR(t.azimuth, 32.66, 0.01);
    const Vec3 top = o * Vec3{0, 1, 0};
    EXPECT_NEAR(deg(std::atan2(top.x, top.y)), 30.0, 1e-9);
}

}  // namespace
}  // namespace qr5310::test
