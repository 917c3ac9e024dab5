#include "qr5310/handset.h"

#include <algorithm>
#include <cmath>

namespace qr5310 {

namespace {

// Eased progress 0..1: starts and ends at rest.
double ease(double u) {
    u = std::clamp(u, 0.0, 1.0);
    return u * u * (3 - 2 * u);
}

Quat quat_of(const Angles& a) {
    return quat_from_matrix(orientation_from_angles(a.azimuth, a.pitch, a.roll));
}

// Orientation reached u (0..1) through a segment that starts at q0.
Quat segment_at(const Segment& g, const Quat& q0, double u) {
    switch (g.kind) {
        case Segment::kHold:
            return q0;
        case Segment::kMove:
            return slerp(q0, quat_of(g.target), ease(u));
        case Segment::kTurn: {
            // Positive turns raise the published angle: heading clockwise
            // from above, pitch with the top edge going down, roll with the
            // right edge going up; all three are negative turns about the
            // axis.
            const double a = -2 * kPi * g.turns * ease(u);
            if (g.axis == 'z') return quat_from_axis_angle({0, 0, 1}, a) * q0;  // world vertical
            const Vec3 axis = g.axis == 'x' ? Vec3{1, 0, 0} : Vec3{0, 1, 0};
            return q0 * quat_from_axis_angle(axis, a);  // device axis
        }
        case Segment::kFigure8: {
            // A figure-eight traced with the top edge: heading swings once
            // per cycle, pitch twice, and the handset rolls with the swing.
            const double ph = 2 * kPi * g.cycles * u;
            const double a = g.amplitude_deg;
            // Roll runs a third of a cycle ahead, shifted to start at zero.
            const double roll = 0.8 * a * (std::sin(ph + kPi / 3) - std::sin(kPi / 3));
            const Mat3 wobble =
                orientation_from_angles(1.6 * a * std::sin(ph), a * std::sin(2 * ph), roll);
            return q0 * quat_from_matrix(wobble);
        }
    }
    return q0;
}

}  // namespace

Trajectory::Trajectory(const Angles& start, const std::vector<Segment>& motion) : motion_(motion) {
    Quat q = quat_of(start);
    double t = 0;
    for (const Segment& g : motion_) {
        starts_.push_back(t);
        begin_.push_back(q);
        q = segment_at(g, q, 1.0);
        t += g.duration_s;
    }
    starts_.push_back(t);
    final_ = q;
}

Mat3 Trajectory::at(double t) const {
    if (motion_.empty() || t >= starts_.back()) return matrix_from_quat(final_);
    if (t <= 0) return matrix_from_quat(begin_.front());
    // The last segment that starts at or before t.
    const auto it = std::upper_bound(starts_.begin(), starts_.end() - 1, t);
    const std::size_t i = static_cast<std::size_t>(it - starts_.begin()) - 1;
    const Segment& g = motion_[i];
    const double u = g.duration_s > 0 ? (t - starts_[i]) / g.duration_s : 1.0;
    return matrix_from_quat(segment_at(g, begin_[i], u));
}

Mat3 layout_matrix(int layout) {
    switch (layout) {
        case 1:
            return Mat3{{1, 0, 0, 0, 1, 0, 0, 0, 1}};
        case 2:
            return Mat3{{0, 1, 0, -1, 0, 0, 0, 0, 1}};
        case 3:
            return Mat3{{-1, 0, 0, 0, -1, 0, 0, 0, 1}};
        case 4:
            return Mat3{{0, -1, 0, 1, 0, 0, 0, 0, 1}};
        case 5:
            return Mat3{{-1, 0, 0, 0, 1, 0, 0, 0, -1}};
        case 6:
            return Mat3{{0, 1, 0, 1, 0, 0, 0, 0, -1}};
        case 7:
            return Mat3{{1, 0, 0, 0, -1, 0, 0, 0, -1}};
        case 8:
            return Mat3{{0, -1, 0, -1, 0, 0, 0, 0, -1}};
        default:
            return Mat3{};
    }
}

Handset::Handset(const Scenario& s)
    : s_(s),
      trajectory_(s.start, s.motion),
      mag_{std::mt19937_64(s.seed * 3 + 1)},
      accel_{std::mt19937_64(s.seed * 3 + 2)},
      selftest_{std::mt19937_64(s.seed * 3 + 3)} {
    const double f = s.field_nt / 1000.0;  // nT to uT
    const double inc = rad(s.inclination_deg);
    earth_ = {0.0, f * std::cos(inc), -f * std::sin(inc)};  // dips below the horizon when inc > 0
    // The layout matrix is a signed permutation, so its inverse is its
    // transpose.
    chip_from_handset_ = layout_matrix(s.mounting).transposed();
}

Vec3 Handset::magnet(double t) const {
    Vec3 m{};
    for (const Event& e : s_.events) {
        if (e.t_s > t) break;
        if (e.kind == Event::kMagnet) m = e.magnet_ut;
    }
    return m;
}

Vec3 Handset::field_in_handset(double t) const {
    // World-to-device is the transpose of the orientation.
    return orientation(t).transposed() * earth_ + s_.hard_iron_ut + magnet(t);
}

Vec3 Handset::specific_force(double t) const {
    return orientation(t).transposed() * Vec3{0, 0, 1};
}

Vec3 Handset::magnetometer_ut(double t) {
    Vec3 b = field_in_chip(t);
    for (int i = 0; i < 3; ++i) b[i] += s_.noise_ut * mag_.next();
    return b;
}

std::array<int16_t, 3> Handset::accelerometer(double t) {
    const Vec3 g = specific_force(t);
    std::array<int16_t, 3> out{};
    for (int i = 0; i < 3; ++i) {
        const double v = (g[i] + s_.accel_noise_g * accel_.next()) * s_.accel_counts_per_g;
        out[static_cast<std::size_t>(i)] =
            static_cast<int16_t>(std::clamp(std::nearbyint(v), -32768.0, 32767.0));
    }
    return out;
}

Vec3 Handset::self_test_noise_ut() {
    Vec3 n;
    for (int i = 0; i < 3; ++i) n[i] = s_.noise_ut * selftest_.next();
    return n;
}

Vec3 Handset::true_offset(double t) const {
    const Vec3 chip = to_chip(s_.hard_iron_ut + magnet(t));
    return chip * (10.0 / s_.chip.sensitivity_ut);
}

}  // namespace qr5310
