// The handset as a physical object: where it points over time, the field
// and gravity it feels, and how its magnetometer and accelerometer see them.
// Works in physical units (microtesla, g, degrees); knows no registers.
#pragma once

#include <array>
#include <cstdint>
#include <random>
#include <vector>

#include "qr5310/geometry.h"
#include "qr5310/scenario.h"

namespace qr5310 {

// The motion of a scenario as a function of time.
class Trajectory {
public:
    Trajectory(const Angles& start, const std::vector<Segment>& motion);
    Mat3 at(double t_s) const;  // device-to-world rotation
    double duration() const { return starts_.empty() ? 0 : starts_.back(); }

private:
    std::vector<Segment> motion_;
    std::vector<double> starts_;  // start time of each segment, then the end
    std::vector<Quat> begin_;     // orientation at the start of each segment
    Quat final_;
};

// The layout matrix of a mounting 1..8: the daemon's layout step maps the
// chip's vector c to the handset's axes as M * c.
Mat3 layout_matrix(int layout);

class Handset {
public:
    explicit Handset(const Scenario& s);

    Mat3 orientation(double t_s) const { return trajectory_.at(t_s); }
    // The Earth's field in the world frame (east, north, up), microtesla.
    Vec3 earth_field() const { return earth_; }
    // Extra field of a magnet near the handset at t, handset axes.
    Vec3 magnet(double t_s) const;
    // The field at the sensor in handset axes, microtesla, without noise:
    // the Earth's field turned into the handset plus hard iron and magnet.
    Vec3 field_in_handset(double t_s) const;
    // The same in the chip's axes, as mounted.
    Vec3 field_in_chip(double t_s) const { return to_chip(field_in_handset(t_s)); }
    Vec3 to_chip(const Vec3& handset) const { return chip_from_handset_ * handset; }
    // What an accelerometer at rest reads, in g, handset axes: gravity's
    // reaction, +1 g on z when lying face up.
    Vec3 specific_force(double t_s) const;

    // Noisy readings. Each draws from its own seeded stream, so the order of
    // magnetometer and accelerometer reads does not change either sequence.
    Vec3 magnetometer_ut(double t_s);
    std::array<int16_t, 3> accelerometer(double t_s);
    Vec3 self_test_noise_ut();

    // The truth the daemon's output is held against.
    Angles truth(double t_s) const { return angles_of(orientation(t_s)); }
    // The hard-iron offset (and magnet) in the chip's axes, in the daemon's
    // adjusted units: tenths of a nominal count.
    Vec3 true_offset(double t_s) const;

private:
    Scenario s_;
    Trajectory trajectory_;
    Vec3 earth_;
    Mat3 chip_from_handset_;
    // One generator and one distribution per sensor: the distribution keeps
    // the second value of each pair it draws, so it must not be shared.
    struct Stream {
        std::mt19937_64 rng;
        std::normal_distribution<double> gauss{0.0, 1.0};
        double next() { return gauss(rng); }
    };
    Stream mag_, accel_, selftest_;
};

}  // namespace qr5310
