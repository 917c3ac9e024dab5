// Inputs shared by the compass benchmarks and the instruction counter: a
// handset tumbling in a field with a hard-iron offset, turned into raw
// measurement blocks, and the daemon's worst-case estimation state.
#pragma once

#include <cmath>
#include <cstdint>
#include <cstring>
#include <random>
#include <vector>

#include "compass/compass.h"

namespace compass_bench {

// The daemon's fixed matrices (Android device frame to the library's frame).
inline const Mat16 kMagnetometerMatrix{{0, 1, 0, -1, 0, 0, 0, 0, 1}};
inline const Mat16 kAccelerometerMatrix{{0, -1, 0, 1, 0, 0, 0, 0, -1}};

// One measurement: the chip's eight registers and the matching acceleration.
struct Sample {
    int16_t regs[8];
    Vec16 accel;
};

// Field samples around a hard-iron offset, in raw counts (asa 128: one count
// is ten adjusted units), with the accelerometer reading for each attitude.
inline std::vector<Sample> TumblingHandset(int count, unsigned seed) {
    std::mt19937 rng(seed);
    auto uniform = [&rng] { return (rng() + 0.5) / 4294967296.0; };
    std::vector<Sample> out;
    const double offset[3] = {-31.0, 45.0, 12.0};  // counts
    for (int i = 0; i < count; ++i) {
        const double z = 2 * uniform() - 1, phi = 6.283185307179586 * uniform();
        const double r = std::sqrt(1 - z * z);
        const double dir[3] = {r * std::cos(phi), r * std::sin(phi), z};
        Sample s{};
        s.regs[0] = 0x01;  // data ready
        for (int k = 0; k < 3; ++k) {
            const int16_t raw = static_cast<int16_t>(
                std::lround(offset[k] + 70.0 * dir[k] + 0.6 * (uniform() - 0.5)));
            s.regs[1 + 2 * k] = static_cast<int16_t>(static_cast<uint16_t>(raw) & 0xFF);
            s.regs[2 + 2 * k] = static_cast<int16_t>(static_cast<uint16_t>(raw) >> 8);
        }
        s.regs[7] = 0x00;
        // Gravity roughly opposite to the field's vertical part, tilted by the attitude.
        s.accel = Vec16{static_cast<int16_t>(std::lround(300 * dir[1])),
                        static_cast<int16_t>(std::lround(-250 * dir[0])),
                        static_cast<int16_t>(std::lround(900 + 80 * dir[2]))};
        out.push_back(s);
    }
    return out;
}

// The estimator at level 2 with a full 24-sample buffer, and a history whose
// newest entry will be inserted and pass both stages: both sphere fits, both
// acceptance tests and the plane thickness run. This is the most work one
// daemon call can do.
struct WorstCaseEstimate {
    QRSC_OffsetState state;
    Vec16 history[32];
};

inline WorstCaseEstimate PrepareWorstCaseEstimate() {
    WorstCaseEstimate w{};
    std::mt19937 rng(5);
    auto uniform = [&rng] { return (rng() + 0.5) / 4294967296.0; };
    const Vec16 zero{0, 0, 0};
    QRSC_InitOffsetEstimator(&w.state, nullptr, nullptr, 1, &zero, 0);
    QRSC_ClearHistory(w.history);
    Vec16 ho{0, 0, 0};
    int32_t hdst = 0;
    for (int i = 0; i < 100000; ++i) {
        const double z = 2 * uniform() - 1, phi = 6.283185307179586 * uniform();
        const double r = std::sqrt(1 - z * z);
        const Vec16 v{static_cast<int16_t>(std::lround(-310 + 700 * r * std::cos(phi))),
                      static_cast<int16_t>(std::lround(450 + 700 * r * std::sin(phi))),
                      static_cast<int16_t>(std::lround(120 + 700 * z))};
        QRSC_HistoryPush(&v, 32, 1, w.history);
        const QRSC_OffsetState before = w.state;
        const int16_t accepted = QRSC_EstimateOffset(&w.state, w.history, 1, 0, 1, &ho, &hdst);
        if (accepted == 1 && before.level == 2 && before.accepted_count >= 3) {
            w.state = before;  // keep the state just before this call
            return w;
        }
    }
    return w;
}

}  // namespace compass_bench
