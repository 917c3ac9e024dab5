// Six-axis direction: worked cases, its steps against floating point, and
// the geometric properties of the yaw and the tilt.
#include <gtest/gtest.h>

#include <cmath>
#include <cstdint>
#include <random>

#include "compass/angles.h"
#include "compass/direction.h"
#include "compass/yaw_filter.h"
#include "test_support.h"

using compass_test::AngleDistance;
using compass_test::AngleUnits;
using compass_test::Identity;
using compass_test::kPi;
using compass_test::Radians;
using compass_test::RandomDirection;
using compass_test::Rotate;
using compass_test::ToV3;
using compass_test::ToVec16;
using compass_test::Unit;
using compass_test::V3;

namespace {

struct Direction {
    int16_t result = 0;
    int16_t yaw = -99, inclination = -99, hnorm = -99, hhoriz = -99, anorm = -99;
    int16_t pitch180 = -99, pitch90 = -99, roll180 = -99, roll90 = -99;
    Mat16 rotation{};
    int16_t quaternion[4] = {-99, -99, -99, -99};

    void Run(const Vec16& h, const Vec16& a, const Vec16& d = Vec16{0, 0, 0},
             const Mat16& hl = Identity(), const Mat16& al = Identity()) {
        result = QRSC_Direction6D(&h, &a, &d, &hl, &al, &yaw, &inclination, &hnorm, &hhoriz, &anorm,
                                  &pitch180, &pitch90, &roll180, &roll90, &rotation, quaternion);
    }
};

// The daemon's fixed matrices from the Android device frame into the
// library's frame.
const Mat16 kDaemonMagnetometer{{0, 1, 0, -1, 0, 0, 0, 0, 1}};
const Mat16 kDaemonAccelerometer{{0, -1, 0, 1, 0, 0, 0, 0, -1}};

// Earth's field in a world frame (x east, y north, z up) for an inclination
// in degrees, and its reading in a device frame given by its axes.
V3 FieldInDevice(double inclination_deg, double strength, V3 dx, V3 dy, V3 dz) {
    const V3 field{0, strength * std::cos(Radians(inclination_deg)),
                   -strength * std::sin(Radians(inclination_deg))};
    return {compass_test::Dot(field, dx), compass_test::Dot(field, dy),
            compass_test::Dot(field, dz)};
}

}  // namespace

TEST(Direction6D, FlatFieldAlongY) {
    Direction d;
    d.Run(Vec16{0, 2048, 0}, Vec16{0, 0, 2048});
    EXPECT_EQ(d.result, 3);
    const int16_t rotation[9] = {0, 16384, 0, 16384, 0, 0, 0, 0, -16384};
    for (int k = 0; k < 9; ++k) EXPECT_EQ(d.rotation.e[k], rotation[k]) << k;
    EXPECT_EQ(d.quaternion[0], 0);
    EXPECT_EQ(d.quaternion[1], 11585);
    EXPECT_EQ(d.quaternion[2], 11585);  // m01 + m10 = 32768 counts as positive
    EXPECT_EQ(d.quaternion[3], 0);
    EXPECT_EQ(d.yaw, 17280);
    EXPECT_EQ(d.inclination, 0);
    EXPECT_EQ(d.hnorm, 2048);
    EXPECT_EQ(d.anorm, 2048);
    EXPECT_EQ(d.hhoriz, 2048);
    EXPECT_EQ(d.pitch180, 11520);
    EXPECT_EQ(d.pitch90, 0);
    EXPECT_EQ(d.roll180, 11520);
    EXPECT_EQ(d.roll90, 0);
}

TEST(Direction6D, RolledByThirtyDegrees) {
    Direction d;
    d.Run(Vec16{0, 300, -500}, Vec16{0, 500, 866});
    EXPECT_EQ(d.result, 3);
    EXPECT_EQ(d.hnorm, 583);
    EXPECT_EQ(d.anorm, 999);
    EXPECT_EQ(d.yaw, 17280);
    EXPECT_EQ(d.roll90, -1920);
    EXPECT_EQ(d.roll180, -9600);
    EXPECT_EQ(d.pitch90, 0);
    EXPECT_EQ(d.pitch180, 11520);
    // Not among the worked numbers: inclination and horizontal part against
    // the angle between the two vectors.
    const double s = compass_test::Dot(V3{0, 300, -500}, V3{0, 500, 866}) /
                     (compass_test::Norm(V3{0, 300, -500}) * compass_test::Norm(V3{0, 500, 866}));
    EXPECT_NEAR(d.inclination, std::asin(s) * 180 / kPi * 64, 3);
    EXPECT_NEAR(d.hhoriz, 583 * std::cos(std::asin(s)), 1.5);
}

TEST(Direction6D, MagneticVectorThatCannotBeScaled) {
    Direction d;
    d.Run(Vec16{-32768, 0, 0}, Vec16{0, 0, 2048});
    EXPECT_EQ(d.result & QRSC_kYawValid, 0);
    EXPECT_EQ(d.result, QRSC_kTiltValid);
    EXPECT_EQ(d.hnorm, -99);  // not written
    EXPECT_EQ(d.anorm, 2048);
    d.Run(Vec16{20000, 20000, 20000}, Vec16{0, 0, 2048});
    EXPECT_EQ(d.result, QRSC_kTiltValid);
}

TEST(Direction6D, AccelerationThatCannotBeScaled) {
    Direction d;
    d.Run(Vec16{0, 2048, 0}, Vec16{20000, 20000, 20000});
    EXPECT_EQ(d.result, 0);
    EXPECT_EQ(d.anorm, -99);
    EXPECT_EQ(d.hnorm, 2048);
}

TEST(Direction6D, UndefinedAnglesClearTheirBits) {
    {
        // Field parallel to gravity: no horizontal direction, yaw untouched.
        Direction d;
        d.Run(Vec16{0, 0, -700}, Vec16{0, 0, 1000});
        EXPECT_EQ(d.result, QRSC_kTiltValid);
        EXPECT_EQ(d.yaw, -99);
        EXPECT_EQ(d.inclination, -5760);
    }
    {
        // No acceleration: tilt undefined; pitch90 -1, the others untouched.
        Direction d;
        d.Run(Vec16{0, 500, 0}, Vec16{0, 0, 0});
        EXPECT_EQ(d.result, 0);
        EXPECT_EQ(d.anorm, 0);
        EXPECT_EQ(d.pitch90, -1);
        EXPECT_EQ(d.pitch180, -99);
        EXPECT_EQ(d.roll90, -99);
        EXPECT_EQ(d.roll180, -99);
    }
}

TEST(Direction6D, ReferenceDirectionSelectsThePath) {
    std::mt19937 rng(51);
    for (int i = 0; i < 50; ++i) {
        const double heading = 360.0 * (rng() % 3600) / 3600.0;
        // Library frame: the acceleration vector points down.
        const V3 h{700 * std::cos(Radians(heading)), 700 * std::sin(Radians(heading)), 900};
        const Vec16 a{0, 0, -1000};
        Direction own, along_x, along_y;
        own.Run(ToVec16(h), a);
        // Flat, the device-axis yaw is the yaw of the x direction.
        along_x.Run(ToVec16(h), a, Vec16{200, 0, 0});
        along_y.Run(ToVec16(h), a, Vec16{0, 200, 0});
        ASSERT_EQ(own.result, 3);
        ASSERT_EQ(along_x.result, 3);
        EXPECT_LE(AngleDistance(own.yaw, along_x.yaw), 3) << heading;
        EXPECT_LE(AngleDistance(QRSC_WrapAngle(along_x.yaw - 5760, 0), along_y.yaw), 3) << heading;
    }
}

TEST(Direction6D, YawFollowsATurnAboutTheVertical) {
    // The acceleration vector is the gravity direction (down). Turning the
    // field about the upward vertical turns the yaw by the same angle,
    // whatever the tilt.
    std::mt19937 rng(52);
    double worst = 0;
    double total = 0;
    int count = 0;
    for (int i = 0; i < 2000; ++i) {
        V3 up = RandomDirection(rng);
        if (up.z < 0.35) up.z = 0.35 + 0.5 * (up.z + 1);  // tilt below about 70 degrees
        up = Unit(up);
        const V3 down = -1.0 * up;
        const V3 field = 800.0 * RandomDirection(rng);
        // Keep the field away from the vertical, where the yaw degenerates.
        if (std::fabs(compass_test::Dot(Unit(field), up)) > 0.95) continue;
        const double turn = 2 * kPi * (rng() % 10000) / 10000.0;
        const double g = 600 + rng() % 1500;
        Direction before, after;
        before.Run(ToVec16(field), ToVec16(g * down));
        after.Run(ToVec16(Rotate(field, up, turn)), ToVec16(g * down));
        ASSERT_EQ(before.result, 3);
        ASSERT_EQ(after.result, 3);
        const double moved = after.yaw - before.yaw;
        const double error = AngleDistance(moved, AngleUnits(turn));
        worst = std::max(worst, error);
        total += error;
        ++count;
    }
    // Inputs are rounded to whole units at lengths of about 800, which alone
    // moves the field direction by up to a few hundredths of a degree.
    EXPECT_LT(worst, 32.0);  // half a degree
    EXPECT_LT(total / count, 5.0);
}

TEST(Direction6D, HeadingsOfAFlatHandsetInTheDaemonFrames) {
    // Android device frame, flat and face up; the accelerometer reads +1 g on
    // z. The top edge (y) points at the heading, clockwise from north.
    for (double heading : {0.0, 90.0, 180.0, 270.0, 33.0, 200.5}) {
        const double r = Radians(heading);
        const V3 dy{std::sin(r), std::cos(r), 0};  // world x east, y north
        const V3 dz{0, 0, 1};
        const V3 dx = compass_test::Cross(dy, dz);
        const V3 h = FieldInDevice(61.0, 800.0, dx, dy, dz);
        Direction d;
        d.Run(ToVec16(h), Vec16{0, 0, 1000}, Vec16{0, 0, 0}, kDaemonMagnetometer,
              kDaemonAccelerometer);
        ASSERT_EQ(d.result, 3);
        EXPECT_LE(AngleDistance(d.yaw, heading * 64), 32) << heading;
        EXPECT_LE(std::abs(d.inclination - 61 * 64), 16) << heading;  // positive: dips downwards
        EXPECT_EQ(d.pitch90, 0);
        EXPECT_EQ(d.roll90, 0);
    }
}

TEST(Direction6D, TiltSignsInTheDaemonFrames) {
    // Android device frame: the accelerometer reads the upward vertical. Top
    // edge raised by 20 degrees reads pitch -20; the x-axis turned 20 degrees
    // towards z reads roll -20 here (the daemon publishes it negated).
    const double t = Radians(20);
    const V3 up_pitched{0, std::sin(t), std::cos(t)};
    const V3 up_rolled{std::sin(t), 0, std::cos(t)};
    for (const V3& up : {up_pitched, up_rolled}) {
        // Field: north horizontal, dipping 61 degrees, in the same device frame.
        const V3 east = compass_test::Unit(compass_test::Cross(V3{0, 1, 0}, up));
        const V3 north = compass_test::Cross(up, east);
        const V3 h = 800 * std::cos(Radians(61)) * north - 800 * std::sin(Radians(61)) * up;
        Direction d;
        d.Run(ToVec16(h), ToVec16(1000 * up), Vec16{0, 0, 0}, kDaemonMagnetometer,
              kDaemonAccelerometer);
        ASSERT_EQ(d.result, 3);
        const bool pitched = up.y != 0;
        EXPECT_NEAR(d.pitch180, pitched ? -20 * 64 : 0, 2);
        EXPECT_NEAR(d.roll90, pitched ? 0 : -20 * 64, 2);
        EXPECT_LE(AngleDistance(d.yaw, 0), 2);  // top edge still towards north
    }
}

TEST(ScaleToUnit, LengthAndDirectionMatchFloatingPoint) {
    std::mt19937 rng(53);
    for (int i = 0; i < 100000; ++i) {
        const double len = 1 + (rng() % 30000);
        const V3 dir = RandomDirection(rng);
        Vec16 v = ToVec16(len * dir);
        const V3 exact = ToV3(v);
        if (compass_test::Norm(exact) == 0) continue;
        int16_t norm = -1;
        ASSERT_EQ(QRSC_ScaleToUnit(&v, &norm), 1);
        ASSERT_EQ(norm, static_cast<int>(std::floor(compass_test::Norm(exact))));
        const V3 unit = (2048.0 / compass_test::Norm(exact)) * exact;
        ASSERT_LE(std::fabs(v.x - unit.x), 1.5) << len;
        ASSERT_LE(std::fabs(v.y - unit.y), 1.5) << len;
        ASSERT_LE(std::fabs(v.z - unit.z), 1.5) << len;
    }
    Vec16 zero{0, 0, 0};
    int16_t norm = -1;
    EXPECT_EQ(QRSC_ScaleToUnit(&zero, &norm), 1);
    EXPECT_EQ(norm, 0);
    EXPECT_EQ(zero.x, 0);
}

TEST(ScaleToUnit, RejectsLengthsBeyond2To15) {
    int16_t norm = -1;
    Vec16 big{18919, 18919, 18919};  // 3 x 18919^2 > 2^30 - 1
    EXPECT_EQ(QRSC_ScaleToUnit(&big, &norm), 0);
    EXPECT_EQ(big.x, 18919);
    Vec16 edge{32767, 0, 0};
    EXPECT_EQ(QRSC_ScaleToUnit(&edge, &norm), 1);
    EXPECT_EQ(norm, 32767);
    Vec16 min_y{0, -32768, 0};
    EXPECT_EQ(QRSC_ScaleToUnit(&min_y, &norm), 0);
    EXPECT_EQ(norm, 32767);  // untouched
}

TEST(RotationFromVectors, RowsAreOrthonormalQ14) {
    std::mt19937 rng(54);
    for (int i = 0; i < 20000; ++i) {
        const V3 up = RandomDirection(rng);
        const V3 f = RandomDirection(rng);
        if (std::fabs(compass_test::Dot(up, f)) > 0.97) continue;
        Vec16 h = ToVec16(2048.0 * f);
        Vec16 a = ToVec16(2048.0 * up);
        Mat16 m;
        QRSC_RotationFromVectors(&h, &a, &m);
        const V3 n{double(m.e[0]), double(m.e[1]), double(m.e[2])};
        const V3 e{double(m.e[3]), double(m.e[4]), double(m.e[5])};
        const V3 down{double(m.e[6]), double(m.e[7]), double(m.e[8])};
        ASSERT_NEAR(compass_test::Norm(n), 16384, 40);
        ASSERT_NEAR(compass_test::Norm(e), 16384, 40);
        ASSERT_NEAR(compass_test::Dot(n, e) / (16384.0 * 16384.0), 0, 0.003);
        ASSERT_NEAR(compass_test::Dot(e, down) / (16384.0 * 16384.0), 0, 0.003);
        // N is the horizontal part of the field.
        const V3 horizontal = Unit(f - compass_test::Dot(f, up) * up);
        ASSERT_NEAR(compass_test::Dot(Unit(n), horizontal), 1.0, 1e-4);
    }
}

TEST(QuaternionFromRotation, MagnitudesAndSignsDescribeTheTransposedMatrix) {
    // |q_k| = sqrt(t_k) / 2 from the diagonal, and the signed quaternion
    // rebuilds the transpose of m (its sign references are m12 - m21, ...).
    std::mt19937 rng(55);
    for (int i = 0; i < 20000; ++i) {
        const V3 up = RandomDirection(rng);
        const V3 f = RandomDirection(rng);
        if (std::fabs(compass_test::Dot(up, f)) > 0.97) continue;
        Vec16 h = ToVec16(2048.0 * f);
        Vec16 a = ToVec16(2048.0 * up);
        Mat16 m;
        QRSC_RotationFromVectors(&h, &a, &m);
        int16_t q[4];
        QRSC_QuaternionFromRotation(&m, q);
        ASSERT_GE(q[0], 0);
        double r[9];
        for (int k = 0; k < 9; ++k) r[k] = m.e[k] / 16384.0;
        const double t[4] = {1 + r[0] + r[4] + r[8], 1 + r[0] - r[4] - r[8], 1 - r[0] + r[4] - r[8],
                             1 - r[0] - r[4] + r[8]};
        for (int k = 0; k < 4; ++k) {
            const double magnitude = t[k] <= 0 ? 0 : std::min(1.0, std::sqrt(t[k]) / 2);
            ASSERT_NEAR(std::fabs(q[k] / 16384.0), magnitude, 1.0 / 8192) << k;
        }
        const double w = q[0] / 16384.0, x = q[1] / 16384.0, y = q[2] / 16384.0, z = q[3] / 16384.0;
        const double rebuilt[9] = {
            1 - 2 * (y * y + z * z), 2 * (x * y - z * w),     2 * (x * z + y * w),
            2 * (x * y + z * w),     1 - 2 * (x * x + z * z), 2 * (y * z - x * w),
            2 * (x * z - y * w),     2 * (y * z + x * w),     1 - 2 * (x * x + y * y),
        };
        for (int row = 0; row < 3; ++row) {
            for (int col = 0; col < 3; ++col) {
                // A component near zero takes its sign from a near-zero
                // reference, so its error shows at about twice its size.
                ASSERT_NEAR(rebuilt[3 * row + col], r[3 * col + row], 0.03) << row << col;
            }
        }
    }
}

TEST(Inclination, MatchesTheAngleBetweenFieldAndVertical) {
    std::mt19937 rng(56);
    for (int i = 0; i < 50000; ++i) {
        const V3 up = RandomDirection(rng);
        const V3 f = RandomDirection(rng);
        Vec16 h = ToVec16(2048.0 * f);
        Vec16 a = ToVec16(2048.0 * up);
        int16_t inclination;
        QRSC_Inclination(&h, &a, &inclination);
        const double s = compass_test::Dot(ToV3(h), ToV3(a)) / (2048.0 * 2048.0);
        const double expected = std::asin(std::max(-1.0, std::min(1.0, s))) * 180 / kPi * 64;
        ASSERT_GE(inclination, -5760);
        ASSERT_LE(inclination, 5760);
        // asin is steep near +-90 degrees; away from there the error is small.
        if (std::fabs(s) < 0.98) {
            ASSERT_NEAR(inclination, expected, 3) << s;
        }
    }
    const Vec16 up{0, 0, 2048};
    const Vec16 level{2048, 0, 0}, along{0, 0, 2048}, against{0, 0, -2048};
    int16_t inclination;
    QRSC_Inclination(&level, &up, &inclination);
    EXPECT_EQ(inclination, 0);
    QRSC_Inclination(&along, &up, &inclination);
    EXPECT_EQ(inclination, 5760);
    QRSC_Inclination(&against, &up, &inclination);
    EXPECT_EQ(inclination, -5760);
}

TEST(TiltAngles, PitchAndRollOfTheGravityDirection) {
    std::mt19937 rng(57);
    for (int i = 0; i < 50000; ++i) {
        const V3 up = RandomDirection(rng);
        Vec16 a = ToVec16(2048.0 * up);
        Vec16 h = ToVec16(2048.0 * Unit(compass_test::Cross(up, RandomDirection(rng))));
        Mat16 m;
        QRSC_RotationFromVectors(&h, &a, &m);
        int16_t p180, p90, r180, r90;
        ASSERT_EQ(QRSC_TiltAngles(&m, &p180, &p90, &r180, &r90), 1);
        const V3 g = ToV3(a);
        const double pitch = std::atan2(g.x, std::hypot(g.y, g.z)) * 180 / kPi * 64;
        const double roll = std::atan2(-g.y, std::hypot(g.z, g.x)) * 180 / kPi * 64;
        ASSERT_NEAR(p90, pitch, 2.5);
        ASSERT_NEAR(r90, roll, 2.5);
        // Upside down (gravity reading along +z) the full-range angles mirror.
        if (m.e[8] < 0) {
            ASSERT_EQ(std::abs(p180) + std::abs(p90), 11520);
            ASSERT_EQ(std::abs(r180) + std::abs(r90), 11520);
        } else {
            ASSERT_EQ(p180, p90);
            ASSERT_EQ(r180, r90);
        }
    }
}

TEST(Direction6D, ExtremeInputsStayDefined) {
    // Raw 16-bit vectors of any size, with any small layout matrices: the
    // outputs may mean nothing, but nothing may overflow.
    std::mt19937 rng(58);
    for (int i = 0; i < 30000; ++i) {
        Direction d;
        const Vec16 h{int16_t(rng()), int16_t(rng()), int16_t(rng())};
        const Vec16 a{int16_t(rng()), int16_t(rng()), int16_t(rng())};
        const Vec16 dv =
            (i % 3 == 0) ? Vec16{0, 0, 0} : Vec16{int16_t(rng()), int16_t(rng()), int16_t(rng())};
        Mat16 hl, al;
        for (int k = 0; k < 9; ++k) {
            hl.e[k] = static_cast<int16_t>(static_cast<int>(rng() % 5) - 2);
            al.e[k] = static_cast<int16_t>(static_cast<int>(rng() % 5) - 2);
        }
        d.Run(h, a, dv, hl, al);
        ASSERT_GE(d.result, 0);
        ASSERT_LE(d.result, 3);
    }
    Direction d;
    d.Run(Vec16{-32768, -32768, -32768}, Vec16{-32768, -32768, -32768},
          Vec16{-32768, -32768, -32768});
    EXPECT_EQ(d.result, 0);
}

TEST(SmoothAngle, WorkedValues) {
    EXPECT_EQ(QRSC_SmoothAngle(100, 23000, 4128), 23009);  // across 0/360 the short way
    EXPECT_EQ(QRSC_SmoothAngle(0, 5760, 4128), 2880);
    EXPECT_EQ(QRSC_SmoothAngle(200, 100, 0), 150);
}

TEST(SmoothAngle, GainChangesAtSevenDegrees) {
    // With the daemon's coefficient the 1/16 gain holds while the cosine of
    // the difference is at least 32514.
    int16_t last_small = -1;
    for (int16_t diff = 1; diff < 2000; ++diff) {
        const int16_t moved =
            QRSC_SmoothAngle(static_cast<int16_t>(1000 + diff), 1000, 4128) - 1000;
        const int16_t sixteenth = static_cast<int16_t>((diff * 4096 + 32768) >> 16);
        const int16_t half = static_cast<int16_t>((diff * 32767 + 32768) >> 16);
        if (moved == sixteenth && moved != half) last_small = diff;
        ASSERT_TRUE(moved == sixteenth || moved == half) << diff;
    }
    EXPECT_EQ(last_small, 454);
    EXPECT_GE(QRSC_Cos(454), 32514);
    EXPECT_LT(QRSC_Cos(455), 32514);
}

TEST(SmoothAngle, CoefficientZeroMovesHalfWayTheShortWay) {
    std::mt19937 rng(59);
    for (int i = 0; i < 50000; ++i) {
        const int16_t a = static_cast<int16_t>(rng());
        const int16_t b = static_cast<int16_t>(rng());
        const int16_t out = QRSC_SmoothAngle(a, b, static_cast<int16_t>(-(rng() % 100)));
        ASSERT_GE(out, 0);
        ASSERT_LE(out, 23039);
        // Signed short-way difference from b to a, in 1/64 degree.
        double diff = std::fmod(double(a) - b, 23040.0);
        if (diff >= 11520) diff -= 23040;
        if (diff < -11520) diff += 23040;
        double expected = std::fmod(b + diff / 2, 23040.0);
        if (expected < 0) expected += 23040;
        ASSERT_LE(AngleDistance(out, expected), 1.0) << a << " " << b;
    }
}
