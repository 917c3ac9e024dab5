// Small 3-D algebra for the handset model: vectors, rotation matrices,
// unit quaternions, and the orientation angles the daemon publishes.
//
// Frames (see README.md): the world frame is east, north, up (ENU); the
// device frame is Android's (x to the right edge, y to the top edge, z out
// of the screen). An orientation is the rotation taking device coordinates
// to world coordinates.
#pragma once

#include <array>
#include <cmath>

namespace qr5310 {

constexpr double kPi = 3.14159265358979323846;
inline double deg(double rad) {
    return rad * 180.0 / kPi;
}
inline double rad(double deg) {
    return deg * kPi / 180.0;
}

struct Vec3 {
    double x = 0, y = 0, z = 0;
    Vec3 operator+(const Vec3& o) const { return {x + o.x, y + o.y, z + o.z}; }
    Vec3 operator-(const Vec3& o) const { return {x - o.x, y - o.y, z - o.z}; }
    Vec3 operator*(double k) const { return {x * k, y * k, z * k}; }
    double operator[](int i) const { return i == 0 ? x : i == 1 ? y : z; }
    double& operator[](int i) { return i == 0 ? x : i == 1 ? y : z; }
};
inline double dot(const Vec3& a, const Vec3& b) {
    return a.x * b.x + a.y * b.y + a.z * b.z;
}
inline Vec3 cross(const Vec3& a, const Vec3& b) {
    return {a.y * b.z - a.z * b.y, a.z * b.x - a.x * b.z, a.x * b.y - a.y * b.x};
}
inline double norm(const Vec3& a) {
    return std::sqrt(dot(a, a));
}

// Row-major 3x3 matrix.
struct Mat3 {
    std::array<double, 9> m{1, 0, 0, 0, 1, 0, 0, 0, 1};
    double operator()(int r, int c) const { return m[static_cast<std::size_t>(r * 3 + c)]; }
    double& operator()(int r, int c) { return m[static_cast<std::size_t>(r * 3 + c)]; }
    Vec3 operator*(const Vec3& v) const;
    Mat3 operator*(const Mat3& o) const;
    Mat3 transposed() const;
};

// Right-handed rotations by an angle in radians about the coordinate axes.
Mat3 rot_x(double a);
Mat3 rot_y(double a);
Mat3 rot_z(double a);

// Unit quaternion (w, x, y, z) for rotations that are interpolated.
struct Quat {
    double w = 1, x = 0, y = 0, z = 0;
    Quat operator*(const Quat& o) const;
    Quat conj() const { return {w, -x, -y, -z}; }
};
Quat quat_from_axis_angle(const Vec3& axis, double angle);
Quat quat_from_matrix(const Mat3& r);
Mat3 matrix_from_quat(const Quat& q);
// Spherical interpolation along the shorter arc, s in [0, 1].
Quat slerp(const Quat& a, const Quat& b, double s);

// The orientation with the top edge at heading `azimuth` (degrees clockwise
// from magnetic north), then pitched and rolled in the daemon's sign
// convention: pitch positive with the top edge down, roll positive with the
// right edge up. Built as rotation about the vertical, then about the device
// x-axis, then about the device y-axis.
Mat3 orientation_from_angles(double azimuth, double pitch, double roll);

// The angles the daemon is meant to publish for an orientation, in degrees.
struct Angles {
    double azimuth;  // 0 <= az < 360, 0 = magnetic north, 90 = east
    double pitch;    // -180..180, positive when the top edge is down
    double roll;     // -90..90, positive when the right edge is up
};
// Pitch and roll come from the up direction in device axes: roll is the
// right edge's elevation, pitch the top edge's depression, continued past
// +-90 degrees when the screen faces down. The azimuth is the heading of the
// top edge after the handset has been turned upright along the shortest arc
// (about the horizontal axis perpendicular to the screen's normal); with
// only pitch or only roll that is the ordinary projected heading.
Angles angles_of(const Mat3& orientation);

// The difference a - b of two headings, in (-180, 180].
double heading_difference(double a, double b);

}  // namespace qr5310
