// The measurement loop: paces single measurements, calibrates and
// normalises each sample, computes the orientation and hands the results to
// the driver until told to stop.
#pragma once

#include <atomic>
#include <cstdint>

#include "params.h"

namespace compassd {

// Set to 1 by the main thread (or a signal) to end MeasureSNGLoop; polled once
// per iteration.
extern std::atomic<int> g_stop;

// GetMagneticVector results.
enum MagneticVectorCode : int16_t {
    kMagOk = 0,
    kMagDataError = 2,
    kMagOverflow = 4,
    kMagBaseMoved = 16,
    kMagBaseMovedSaturated = 24,
    kMagFieldJump = 32,
    kMagNormFailed = 64,
    kMagDecompFailed = 128,
};

// Event bits of one loop iteration; bits 0..3 are also the output selector.
enum LoopEvent : uint16_t {
    kEventAccOutput = 0x0001,
    kEventMagOutput = 0x0002,
    kEventOrientation = 0x0004,
    kEventOutputSelector = 0x000F,  // the bits handed to the driver as the selector
    kEventAccRead = 0x0100,
    kEventStartMeasure = 0x0400,
    kEventReadMeasure = 0x0800,
    kEventDelayPoll = 0x1000,
};

// Measures, calibrates and publishes at the driver's requested rates until
// g_stop is 1 or a device step fails (reported); always ends with the chip
// powered down.
void MeasureSNGLoop(CompassParams* p);
// Powers the chip down and makes form 0 the working calibration; the next
// heading starts the yaw filter afresh. Returns 0, or 128 after its report.
int16_t InitQR5310_Measure(CompassParams* p);
// Takes one result block (ST1, HXL..HZH, ST2 as int16) through decomposition,
// offset estimation (every decimator calls) and normalisation into p->hvec.
// Returns kMagOk or the MagneticVectorCode of the first problem.
int16_t GetMagneticVector(const int16_t raw_regs[8], CompassParams* p, int16_t decimator);
// Computes yaw, pitch and roll from p->hvec and p->avec; the yaw is smoothed
// against the last one of the same opening. Always returns 0.
int16_t CalcDirection(CompassParams* p);
// Hands the latest results with the selector to the driver (not in console
// mode).
void SendResults(CompassParams* p, uint16_t selector);

}  // namespace compassd
