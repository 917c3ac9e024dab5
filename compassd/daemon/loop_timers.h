// Software timers of the measurement loop, on the monotonic clock in ns.
#pragma once

#include <cstdint>

namespace compassd {

struct LoopTimer {
    int64_t interval;   // ns between firings; negative = disabled
    int64_t remaining;  // ns until the next firing
};

inline constexpr int64_t kFiringToleranceNs = 3'000'000;
inline constexpr int64_t kShortestDelayNs = 10'000'000;

// Advances t by elapsed ns. Fires (returns 1, full reload) when at most the
// tolerance is left; otherwise lowers *shortest_wait to what is left.
int TickTimer(LoopTimer* t, int64_t elapsed, int64_t* shortest_wait);

// Reads the requested delays from the driver and, when they changed,
// reprograms the timers. Returns 0, or 128 (nothing changed) when the
// delays cannot be read.
int16_t SetSensorTimers(LoopTimer* acc_out, LoopTimer* mag_out, LoopTimer* ori_out,
                        LoopTimer* measure, LoopTimer* acc_read, int16_t* decimator);

}  // namespace compassd
