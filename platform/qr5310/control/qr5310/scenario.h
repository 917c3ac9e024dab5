// A scenario: the handset's motion, its field, the chip's fuse ROM, what the
// Android side requests and when, and the faults to inject. Read from a
// human-readable file (format in README.md); parsing is all or nothing.
#pragma once

#include <cstdint>
#include <limits>
#include <string>
#include <vector>

#include "qr5310/chip.h"
#include "qr5310/geometry.h"

namespace qr5310 {

// One piece of the handset's motion, run one after the other from t = 0.
struct Segment {
    enum Kind { kHold, kMove, kTurn, kFigure8 };
    Kind kind = kHold;
    double duration_s = 0;
    Angles target{};            // Move: orientation reached at the end
    char axis = 'z';            // Turn: 'z' the vertical, 'x' or 'y' a device axis
    double turns = 1;           // Turn: whole turns, sign gives the direction
    double cycles = 1;          // Figure8: number of figure-eights
    double amplitude_deg = 60;  // Figure8: size of the swing
};

// Something the Android side or the surroundings do at a given time.
struct Event {
    enum Kind { kOpen, kClose, kWake, kDelays, kMagnet };
    Kind kind = kOpen;
    double t_s = 0;
    int64_t delays_ns[3] = {0, 0, 0};  // Delays: the newly requested delays
    Vec3 magnet_ut{};                  // Magnet: extra field in handset axes (0 = gone)
};

// An inclusive range of call or sample numbers, counted from 1.
struct Range {
    int64_t first = 1;
    int64_t last = std::numeric_limits<int64_t>::max();
    bool contains(int64_t n) const { return n >= first && n <= last; }
};

// The n-th call of one request fails with an error number.
struct IoctlFault {
    unsigned long request = 0;
    Range calls;
    int error = 0;
};

// ST2 bits forced, or ST1's data-ready bit held back, on chosen single
// measurements, by number or by time.
struct SampleFault {
    enum Kind { kDataError, kOverflow, kNotReady };
    Kind kind = kDataError;
    bool by_time = false;
    Range samples;                // single measurements counted from 1
    double from_s = 0, to_s = 0;  // or those ending in [from, to)
};

// The program's monotonic clock fails while the simulation time is in
// [from, to) (virtual clock only: the real clock is the host's own).
struct ClockFault {
    double from_s = 0, to_s = 0;
    int error = 0;
};

// The program's n-th thread creations fail (virtual clock only).
struct ThreadFault {
    Range calls;
    int error = 0;
};

struct Scenario {
    std::string origin = "built-in";  // file name, for messages
    uint64_t seed = 1;                // noise generator seed
    bool virtual_clock = false;       // virtual or real clock
    double field_nt = 46533;          // total intensity of the Earth's field
    double inclination_deg = 61.0;    // positive: field points below the horizon
    Vec3 hard_iron_ut{};              // offset fixed to the handset, handset axes
    double noise_ut = 0.3;            // magnetometer noise, sigma per axis
    // Accelerometer noise, sigma per axis: a typical handset part's noise
    // density, 220 ug/sqrt(Hz) (STMicroelectronics LIS3DH data sheet, normal
    // mode, +-2 g), over a 50 Hz bandwidth (100 Hz output rate):
    // 220e-6 * sqrt(50) = 0.0016 g.
    double accel_noise_g = 0.0016;
    double accel_counts_per_g = 720;            // accelerometer scale in the driver's units
    int mounting = 1;                           // how the chip sits on the board, layout 1..8
    int layout_byte = -1;                       // what GetLayout reports; -1: the mounting
    ChipConfig chip;                            // identification, fuse ROM, timing
    Vec3 selftest_field_ut{2.4, -3.6, -180.0};  // internal test field, chip axes
    bool selftest_ambient = false;              // self-test also measures the outside field
    int64_t delays_ns[3] = {20'000'000, 20'000'000, 60'000'000};  // requested at start
    Angles start{0, 0, 0};                                        // orientation at t = 0
    std::vector<Segment> motion;
    std::vector<Event> events;  // sorted by time, file order kept on ties
    std::vector<IoctlFault> ioctl_faults;
    std::vector<SampleFault> sample_faults;
    std::vector<ClockFault> clock_faults;
    std::vector<ThreadFault> thread_faults;
    double end_s = -1;  // scenario end; -1: after the last event and motion

    // The end in force: the given one, or when motion and events are over.
    double effective_end_s() const;
    int effective_layout_byte() const { return layout_byte >= 0 ? layout_byte : mounting; }
};

// Parses scenario text. On failure returns false and sets error to
// "<origin>:<line>: <what>"; out is left untouched.
bool parse_scenario(const std::string& text, const std::string& origin, Scenario* out,
                    std::string* error);
bool load_scenario(const std::string& path, Scenario* out, std::string* error);

// Error numbers by name (EIO, ENODEV, ...), 0 when unknown.
int errno_by_name(const std::string& name);

}  // namespace qr5310
