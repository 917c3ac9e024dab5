/*
 * Keeps the loop's software timers: TickTimer counts one down and fires it, and SetSensorTimers
 * reprograms all five from the driver's delays only when the magnetic or orientation delay
 * changed.
 */
#include "loop_timers.h"

#include "compass/loop_timing.h"
#include "device.h"

namespace compassd {

int TickTimer(LoopTimer* t, int64_t elapsed, int64_t* shortest_wait) {
    if (t->interval < 0) return 0;
    t->remaining -= elapsed;
    // Fires up to 3 ms early: with 2 ms left it fires and reloads the full interval.
    if (t->remaining <= kFiringToleranceNs) {
        t->remaining = t->interval;  // lateness is not carried over
        return 1;
    }
    if (t->remaining < *shortest_wait) *shortest_wait = t->remaining;
    return 0;
}

int16_t SetSensorTimers(LoopTimer* acc_out, LoopTimer* mag_out, LoopTimer* ori_out,
                        LoopTimer* measure, LoopTimer* acc_read, int16_t* decimator) {
    int64_t d[3];
    if (QRD_GetDelay(d) == 0) return 128;
    d[0] = -1;
    for (int i = 1; i <= 2; ++i) {
        // A 5 ms request becomes 10 ms; negative requests stay disabled.
        if (d[i] >= 0 && d[i] <= kShortestDelayNs) d[i] = kShortestDelayNs;
    }
    if (mag_out->interval == d[1] && ori_out->interval == d[2]) return 0;

    *acc_out = {-1, -1};
    *mag_out = {d[1], d[1]};
    *ori_out = {d[2], d[2]};
    *measure = {d[1], 0};
    if (d[1] >= 0) SelectLoopInterval(&measure->interval, decimator);
    *acc_read = {d[2] >= 0 ? d[2] : -1, 0};
    return 0;
}

}  // namespace compassd
