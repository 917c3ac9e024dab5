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

void MeasureSNGLoop(CompassParams* p);
int16_t InitQR5310_Measure(CompassParams* p);
int16_t GetMagneticVector(const int16_t raw_regs[8], CompassParams* p, int16_t decimator);
int16_t CalcDirection(CompassParams* p);
void SendResults(CompassParams* p, uint16_t selector);

}  // namespace compassd
