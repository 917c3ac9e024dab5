#include "measure_loop.h"

#include <android/log.h>
#include <time.h>

#include "compass/compass.h"
#include "device.h"
#include "loop_timers.h"
#include "qr5310_registers.h"
#include "report.h"

namespace compassd {

std::atomic<int> g_stop{0};

namespace {

constexpr int64_t kConversionWaitNs = 10'000'000;
constexpr int64_t kDelayPollNs = 500'000'000;
constexpr int64_t kLongestSleepNs = 1'000'000'000;
constexpr int16_t kFlucThreshold = 2500;
constexpr int16_t kNominalField = 833;
constexpr int16_t kYawSmoothing = 4128;
constexpr int32_t kAccelerationAccuracy = 3;  // the accelerometer is taken as calibrated

// Layout of the two sensors in the library's frame; fixed for this handset.
constexpr Mat16 kMagnetometerMatrix = {{0, 1, 0, -1, 0, 0, 0, 0, 1}};
constexpr Mat16 kAccelerometerMatrix = {{0, -1, 0, 1, 0, 0, 0, 0, -1}};

void ResetEstimator(CompassParams* p) {
    QRSC_ResetOffsetEstimator(&p->offset_state, &p->ho, 0, 1);
    p->hdst = 0;
}

}  // namespace

int16_t InitQR5310_Measure(CompassParams* p) {
    if (QRD_SetMode(reg::kModePowerDown) == 0) {
        ReportStepError(site::kMeasureInit);
        return 128;
    }
    SelectForm(p, 0);
    p->estimate_countdown = 0;
    p->yaw_filter_started = 0;  // no heading of this opening yet
    return 0;
}

int16_t GetMagneticVector(const int16_t raw_regs[8], CompassParams* p, int16_t decimator) {
    const Vec32 old_base = p->hbase;
    Vec16 have;
    int16_t overrun = 0, data_error = 0, sensor_overflow = 0, base_moved = 0;
    if (QRSC_Decomp5310(raw_regs, p->avg_len, p->asa, p->hhistory, &p->hbase, &p->new_count, &have,
                        &overrun, &data_error, &sensor_overflow, &base_moved) == 0) {
        __android_log_print(ANDROID_LOG_DEBUG, kLogTag,
                            "QRSC_Decomp5310 failed.\n  ST1=0x%02X, ST2=0x%02X\n"
                            "  XYZ(HEX)=%02X,%02X,%02X,%02X,%02X,%02X\n  asa(dec)=%d,%d,%d\n"
                            "  hbase(dec)=%ld,%ld,%ld\n",
                            raw_regs[0], raw_regs[7], raw_regs[1], raw_regs[2], raw_regs[3],
                            raw_regs[4], raw_regs[5], raw_regs[6], p->asa[0], p->asa[1], p->asa[2],
                            static_cast<long>(p->hbase.x), static_cast<long>(p->hbase.y),
                            static_cast<long>(p->hbase.z));
        return kMagDecompFailed;
    }
    if (data_error == 1) return kMagDataError;
    if (sensor_overflow == 1) {
        ResetEstimator(p);
        return kMagOverflow;
    }
    if (base_moved == 1) {
        int16_t overflow = 0;
        QRSC_RebaseOffset(&old_base, &p->hbase, &p->ho, &p->ho_wide, &overflow);
        const Vec16 zero = {0, 0, 0};
        QRSC_InitFluctuationCheck(&p->fluc, &zero, kFlucThreshold);
        ResetEstimator(p);
        return overflow == 1 ? kMagBaseMovedSaturated : kMagBaseMoved;
    }
    if (QRSC_CheckFluctuation(&p->fluc, &p->hhistory[0]) == 1) {
        ResetEstimator(p);
        return kMagFieldJump;
    }
    p->estimate_countdown = static_cast<int16_t>(p->estimate_countdown - 1);
    if (p->estimate_countdown <= 0) {
        const int16_t n = QRSC_EstimateOffset(&p->offset_state, p->hhistory, p->new_count, 0, 1,
                                              &p->ho, &p->hdst);
        if (n > 0) CommitForm(p);
        p->estimate_countdown = decimator;
    }
    if (QRSC_VNorm(&have, &p->ho, p->hs, kNominalField, &p->hvec) == 0) {
        __android_log_print(
            ANDROID_LOG_DEBUG, kLogTag,
            "QRSC_VNorm failed.\n  have=%6d,%6d,%6d  ho=%6d,%6d,%6d  hs=%6d,%6d,%6d\n", have.x,
            have.y, have.z, p->ho.x, p->ho.y, p->ho.z, p->hs[0], p->hs[1], p->hs[2]);
        return kMagNormFailed;
    }
    QRSC_ApplyLayout(p->layout, &p->hvec);
    return kMagOk;
}

int16_t CalcDirection(CompassParams* p) {
    const int16_t old = p->yaw;
    const int16_t old_tilt[3] = {p->pitch180, p->roll180, p->roll90};
    p->direction_status =
        QRSC_Direction6D(&p->hvec, &p->avec, &p->dvec, &kMagnetometerMatrix, &kAccelerometerMatrix,
                         &p->yaw, &p->inclination, &p->hnorm, &p->hhoriz, &p->anorm, &p->pitch180,
                         &p->pitch90, &p->roll180, &p->roll90, &p->rotation, p->quaternion);
    // The filter starts from the first heading of each opening: smoothing it
    // against the previous session's last heading (or 0) would sweep through
    // stale values while full accuracy is reported.
    if (p->yaw_filter_started != 0) {
        p->yaw = QRSC_SmoothAngle(p->yaw, old, kYawSmoothing);
    }
    p->yaw_filter_started = 1;
    if (p->direction_status != (QRSC_kYawValid | QRSC_kTiltValid)) {
        __android_log_print(ANDROID_LOG_DEBUG, kLogTag,
                            "QRSC_Direction6D failed (0x%02x).\n  hvec=%d,%d,%d  avec=%d,%d,%d  "
                            "dvec=%d,%d,%d\n",
                            p->direction_status, p->hvec.x, p->hvec.y, p->hvec.z, p->avec.x,
                            p->avec.y, p->avec.z, p->dvec.x, p->dvec.y, p->dvec.z);
    }
    if ((p->direction_status & QRSC_kTiltValid) != 0) {
        p->roll180 = static_cast<int16_t>(-p->roll180);
        p->roll90 = static_cast<int16_t>(-p->roll90);
    } else {
        // Without a valid tilt the published angles stay as they were: an
        // acceleration too long to scale still leaves angles computed from
        // it, outside their ranges.
        p->pitch180 = old_tilt[0];
        p->roll180 = old_tilt[1];
        p->roll90 = old_tilt[2];
    }
    return 0;
}

void SendResults(CompassParams* p, uint16_t selector) {
    if (g_console == 1) return;
    ResultRecord r{};
    r.selector = selector;
    r.acc[0] = p->avec.x;
    r.acc[1] = p->avec.y;
    r.acc[2] = p->avec.z;
    r.acc_accuracy = kAccelerationAccuracy;
    r.mag[0] = p->hvec.x;
    r.mag[1] = p->hvec.y;
    r.mag[2] = p->hvec.z;
    r.mag_level = p->hdst;
    r.yaw = p->yaw;
    r.pitch = p->pitch180;
    r.roll = p->roll90;
    QRD_SetYPR(&r);
}

namespace {

// What the loop keeps between iterations.
struct LoopState {
    LoopTimer acc_out{-1, 0};
    LoopTimer mag_out{-1, 0};
    LoopTimer orientation{-1, 0};
    LoopTimer measure{-1, 0};
    LoopTimer acc_read{-1, 0};
    LoopTimer delay_poll{kDelayPollNs, 0};
    int16_t decimator = 1;
    bool measuring = false;       // a conversion was started and not read yet
    int64_t conversion_wait = 0;  // ns until its result may be read
    timespec now{};
};

// A step's outcome: carry on, or stop (after its report) and power down.
enum class Step { kGoOn, kStop };

Step Stop(ReportSite at) {
    ReportStepError(at);
    return Step::kStop;
}

// Timers from the driver's delays, the chip ready, the clock's first read.
Step Prepare(LoopState* s, CompassParams* p) {
    if (SetSensorTimers(&s->acc_out, &s->mag_out, &s->orientation, &s->measure, &s->acc_read,
                        &s->decimator) != 0) {
        return Stop(site::kLoopTimers);
    }
    if (InitQR5310_Measure(p) != 0) return Step::kStop;  // reported there
    if (clock_gettime(CLOCK_MONOTONIC, &s->now) != 0) return Stop(site::kLoopFirstClock);
    return Step::kGoOn;
}

// Advances every timer by the time since the last iteration: sets *events
// to what is due now and *pause to the time until the next one otherwise.
Step DueEvents(LoopState* s, uint16_t* events, int64_t* pause) {
    const timespec previous = s->now;
    if (clock_gettime(CLOCK_MONOTONIC, &s->now) != 0) return Stop(site::kLoopClock);
    const int64_t elapsed = TimespecDiffNs(&s->now, &previous);
    int64_t shortest = kLongestSleepNs;
    uint16_t due = 0;
    if (TickTimer(&s->acc_out, elapsed, &shortest)) due |= kEventAccOutput;
    if (TickTimer(&s->mag_out, elapsed, &shortest)) due |= kEventMagOutput;
    if (TickTimer(&s->orientation, elapsed, &shortest)) due |= kEventOrientation;
    if (TickTimer(&s->acc_read, elapsed, &shortest)) due |= kEventAccRead;
    if (TickTimer(&s->delay_poll, elapsed, &shortest)) due |= kEventDelayPoll;
    // The measurement timer runs on while a conversion is read: a new one
    // starts only once the last result was taken.
    if (s->measure.interval >= 0) {
        s->measure.remaining -= elapsed;
        int64_t* wait = &s->measure.remaining;
        int64_t tolerance = kFiringToleranceNs;
        uint16_t event = kEventStartMeasure;
        if (s->measuring) {
            s->conversion_wait -= elapsed;
            wait = &s->conversion_wait;
            tolerance = 0;
            event = kEventReadMeasure;
        }
        if (*wait <= tolerance) {
            due |= event;
        } else if (*wait < shortest) {
            shortest = *wait;
        }
    }
    *events = due;
    *pause = shortest;
    return Step::kGoOn;
}

// Starts a single conversion.
Step StartMeasurement(LoopState* s) {
    if (QRD_SetMode(reg::kModeSingle) == 0) return Stop(site::kLoopStart);
    s->measuring = true;
    s->measure.remaining = s->measure.interval;
    s->conversion_wait = kConversionWaitNs;
    return Step::kGoOn;
}

// Reads the conversion's result and takes it through the calibration.
Step ReadMeasurement(LoopState* s, CompassParams* p) {
    uint8_t block[reg::kResultBlockSize];
    if (QRD_GetMagneticData(block) == 0) return Stop(site::kLoopRead);
    int16_t raw_regs[reg::kResultBlockSize];
    for (int i = 0; i < reg::kResultBlockSize; ++i) raw_regs[i] = block[i];
    const int16_t code = GetMagneticVector(raw_regs, p, s->decimator);
    if (code != kMagOk) {
        __android_log_print(ANDROID_LOG_ERROR, kLogTag, "GetMagneticVector has failed (0x%04X).\n",
                            code);
    }
    s->measuring = false;
    return Step::kGoOn;
}

// Everything due in one iteration, in this order: start, read, acceleration,
// orientation, publish, delay poll.
Step RunDue(LoopState* s, CompassParams* p, uint16_t events) {
    if ((events & kEventStartMeasure) != 0 && StartMeasurement(s) == Step::kStop)
        return Step::kStop;
    if ((events & kEventReadMeasure) != 0 && ReadMeasurement(s, p) == Step::kStop)
        return Step::kStop;
    if ((events & kEventAccRead) != 0 && AOT_GetAccelerationData(&p->avec) == 0) {
        return Stop(site::kLoopAcceleration);
    }
    if ((events & kEventOrientation) != 0) CalcDirection(p);
    if ((events & kEventOutputSelector) != 0) SendResults(p, events & kEventOutputSelector);
    if ((events & kEventDelayPoll) != 0) {
        // A failed poll is reported by the device layer; the timers stay.
        SetSensorTimers(&s->acc_out, &s->mag_out, &s->orientation, &s->measure, &s->acc_read,
                        &s->decimator);
    }
    return Step::kGoOn;
}

}  // namespace

void MeasureSNGLoop(CompassParams* p) {
    LoopState s;
    Step step = Prepare(&s, p);
    while (step == Step::kGoOn && g_stop.load(std::memory_order_relaxed) != 1) {
        uint16_t events = 0;
        int64_t pause = 0;
        step = DueEvents(&s, &events, &pause);
        if (step == Step::kStop) break;
        if (events != 0) {
            step = RunDue(&s, p, events);
        } else if (pause >= 1) {
            const timespec t = NsToTimespec(pause);
            nanosleep(&t, nullptr);
        }
    }
    // The one way out: the chip is left powered down.
    if (QRD_SetMode(reg::kModePowerDown) == 0) ReportStepError(site::kLoopPowerDown);
}

}  // namespace compassd
