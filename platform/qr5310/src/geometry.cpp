/*
 * Provides the 3-D math: row-major 3×3 matrices, Hamilton quaternions and conversions between the
 * two, spherical interpolation, and the mapping between azimuth, pitch and roll and a
 * device-to-world rotation. rot_x, rot_y and rot_z take radians, while the angle functions take
 * and return degrees. orientation_from_angles and angles_of share one sign convention, so a change
 * to either needs the matching change in the other.
 */
#include "qr5310/geometry.h"

#include <algorithm>

namespace qr5310 {

// m holds the rows in order, with m[0..2] as the first row, so each output component is one row
// dotted with v.
Vec3 Mat3::operator*(const Vec3& v) const {
    return {m[0] * v.x + m[1] * v.y + m[2] * v.z, m[3] * v.x + m[4] * v.y + m[5] * v.z,
            m[6] * v.x + m[7] * v.y + m[8] * v.z};
}

Mat3 Mat3::operator*(const Mat3& o) const {
    Mat3 r;
    for (int i = 0; i < 3; ++i) {
        for (int j = 0; j < 3; ++j) {
            r(i, j) = (*this)(i, 0) * o(0, j) + (*this)(i, 1) * o(1, j) + (*this)(i, 2) * o(2, j);
        }
    }
    return r;
}

Mat3 Mat3::transposed() const {
    Mat3 r;
    for (int i = 0; i < 3; ++i) {
        for (int j = 0; j < 3; ++j) r(i, j) = (*this)(j, i);
    }
    return r;
}

// These are right-handed rotations by a radians. For example, rot_z(π/2) takes (1,0,0) to (0,1,0).
Mat3 rot_x(double a) {
    const double c = std::cos(a), s = std::sin(a);
    return Mat3{{1, 0, 0, 0, c, -s, 0, s, c}};
}
Mat3 rot_y(double a) {
    const double c = std::cos(a), s = std::sin(a);
    return Mat3{{c, 0, s, 0, 1, 0, -s, 0, c}};
}
Mat3 rot_z(double a) {
    const double c = std::cos(a), s = std::sin(a);
    return Mat3{{c, -s, 0, s, c, 0, 0, 0, 1}};
}

// This is the Hamilton product. When rotating vectors, a*b applies b first and then a.
Quat Quat::operator*(const Quat& o) const {
    return {w * o.w - x * o.x - y * o.y - z * o.z, w * o.x + x * o.w + y * o.z - z * o.y,
            w * o.y - x * o.z + y * o.w + z * o.x, w * o.z + x * o.y - y * o.x + z * o.w};
}

// The axis is normalized here, so any nonzero length works, and the result is the unit quaternion
// for angle radians about that axis.
Quat quat_from_axis_angle(const Vec3& axis, double angle) {
    const double n = norm(axis);
    const double s = std::sin(angle / 2) / n;
    return {std::cos(angle / 2), axis.x * s, axis.y * s, axis.z * s};
}

Quat quat_from_matrix(const Mat3& r) {
    // Shepperd's method: pick the largest diagonal term for stability.
    const double t = r(0, 0) + r(1, 1) + r(2, 2);
    Quat q;
    if (t > 0) {
        const double s = std::sqrt(t + 1.0) * 2;
        q = {0.25 * s, (r(2, 1) - r(1, 2)) / s, (r(0, 2) - r(2, 0)) / s, (r(1, 0) - r(0, 1)) / s};
    } else if (r(0, 0) > r(1, 1) && r(0, 0) > r(2, 2)) {
        const double s = std::sqrt(1.0 + r(0, 0) - r(1, 1) - r(2, 2)) * 2;
        q = {(r(2, 1) - r(1, 2)) / s, 0.25 * s, (r(0, 1) + r(1, 0)) / s, (r(0, 2) + r(2, 0)) / s};
    } else if (r(1, 1) > r(2, 2)) {
        const double s = std::sqrt(1.0 + r(1, 1) - r(0, 0) - r(2, 2)) * 2;
        q = {(r(0, 2) - r(2, 0)) / s, (r(0, 1) + r(1, 0)) / s, 0.25 * s, (r(1, 2) + r(2, 1)) / s};
    } else {
        const double s = std::sqrt(1.0 + r(2, 2) - r(0, 0) - r(1, 1)) * 2;
        q = {(r(1, 0) - r(0, 1)) / s, (r(0, 2) + r(2, 0)) / s, (r(1, 2) + r(2, 1)) / s, 0.25 * s};
    }
    // Renormalizing cancels rounding error from a matrix that is only nearly orthonormal.
    const double n = std::sqrt(q.w * q.w + q.x * q.x + q.y * q.y + q.z * q.z);
    return {q.w / n, q.x / n, q.y / n, q.z / n};
}

Mat3 matrix_from_quat(const Quat& q) {
    const double w = q.w, x = q.x, y = q.y, z = q.z;
    return Mat3{{1 - 2 * (y * y + z * z), 2 * (x * y - w * z), 2 * (x * z + w * y),
                 2 * (x * y + w * z), 1 - 2 * (x * x + z * z), 2 * (y * z - w * x),
                 2 * (x * z - w * y), 2 * (y * z + w * x), 1 - 2 * (x * x + y * y)}};
}

Quat slerp(const Quat& a, const Quat& b0, double s) {
    Quat b = b0;
    double c = a.w * b.w + a.x * b.x + a.y * b.y + a.z * b.z;
    // q and -q are the same rotation. Flipping b when the dot product is negative makes the
    // interpolation take the shorter arc.
    if (c < 0) {
        b = {-b.w, -b.x, -b.y, -b.z};
        c = -c;
    }
    double ka, kb;
    // For nearly equal quaternions sin(th) is close to zero, so plain linear weights replace the
    // ratio of sines. The renormalization below then restores unit length.
    if (c > 0.9999999) {
        ka = 1 - s;
        kb = s;
    } else {
        const double th = std::acos(std::min(1.0, c));
        ka = std::sin((1 - s) * th) / std::sin(th);
        kb = std::sin(s * th) / std::sin(th);
    }
    Quat q{ka * a.w + kb * b.w, ka * a.x + kb * b.x, ka * a.y + kb * b.y, ka * a.z + kb * b.z};
    const double n = std::sqrt(q.w * q.w + q.x * q.x + q.y * q.y + q.z * q.z);
    return {q.w / n, q.x / n, q.y / n, q.z / n};
}

Mat3 orientation_from_angles(double azimuth, double pitch, double roll) {
    // Heading grows clockwise seen from above, which is a negative turn
    // about "up"; top edge down is a negative turn about the device x-axis;
    // right edge up is a negative turn about the device y-axis.
    return rot_z(-rad(azimuth)) * rot_x(-rad(pitch)) * rot_y(-rad(roll));
}

Angles angles_of(const Mat3& r) {
    // "Up" in device axes is the third row of the device-to-world rotation.
    const Vec3 up{r(2, 0), r(2, 1), r(2, 2)};
    // asin alone covers only ±90°. When up.z is negative the device has gone past vertical, so the
    // angle is reflected: p90 = 30 gives 150, and p90 = -30 gives -150.
    const double p90 = deg(std::asin(std::clamp(-up.y, -1.0, 1.0)));
    double pitch = p90;
    if (up.z < 0) pitch = (p90 < 0 ? -180.0 : 180.0) - p90;
    // Roll stays within ±90° because it comes from asin alone.
    const double roll = deg(std::asin(std::clamp(up.x, -1.0, 1.0)));

    // Turn the screen's normal onto "up" along the shortest arc and take the
    // heading of the top edge afterwards (Rodrigues' rotation formula).
    const Vec3 normal{r(0, 2), r(1, 2), r(2, 2)};
    Vec3 top{r(0, 1), r(1, 1), r(2, 1)};
    const Vec3 axis = cross(normal, Vec3{0, 0, 1});
    const double s = norm(axis);
    if (s > 1e-12) {
        const Vec3 k = axis * (1.0 / s);
        const double angle = std::atan2(s, normal.z);
        top = top * std::cos(angle) + cross(k, top) * std::sin(angle) +
              k * (dot(k, top) * (1 - std::cos(angle)));
    } else if (normal.z < 0) {
        top = Vec3{top.x, -top.y, -top.z};  // face down exactly: half a turn about east
    }
    // atan2(x, y) measures from north (+y) toward east (+x). A result of -90 becomes 270, which
    // keeps the azimuth in [0, 360).
    double az = deg(std::atan2(top.x, top.y));
    if (az < 0) az += 360.0;
    if (az >= 360.0) az -= 360.0;
    return {az, pitch, roll};
}

double heading_difference(double a, double b) {
    // fmod keeps the sign of a − b, so the result is shifted into (−180, 180]. For example, a = 10
    // and b = 350 give −340, which becomes 20.
    double d = std::fmod(a - b, 360.0);
    if (d <= -180.0) d += 360.0;
    if (d > 180.0) d -= 360.0;
    return d;
}

}  // namespace qr5310
