// Shared value types of the compass computation library. All of them are plain
// records that the daemon keeps inside its parameter record; the library holds
// no pointer to them after a call returns.
#pragma once

#include <cstdint>

// Signed 16-bit vector: raw and calibrated magnetic vectors, acceleration,
// offsets and history entries.
struct Vec16 {
    int16_t x;
    int16_t y;
    int16_t z;
};

// Signed 32-bit vector: the magnetic base and the wide offset copy.
struct Vec32 {
    int32_t x;
    int32_t y;
    int32_t z;
};

// 3x3 signed 16-bit matrix, row-major: e[3 * row + column]. Layout matrices
// hold 0 and +-1; the rotation matrix is Q14 (16384 = 1.0).
struct Mat16 {
    int16_t e[9];
};

// Component value that marks a history or buffer entry as not yet filled.
inline constexpr int16_t QRSC_kInvalid = 32767;
inline constexpr Vec16 QRSC_kInvalidVec{QRSC_kInvalid, QRSC_kInvalid, QRSC_kInvalid};

inline constexpr bool QRSC_IsInvalid(const Vec16& v) {
    return v.x == QRSC_kInvalid && v.y == QRSC_kInvalid && v.z == QRSC_kInvalid;
}

// Field-jump detector: the last reference field and the per-axis threshold.
struct QRSC_FlucState {
    Vec16 reference;
    int16_t threshold;
};

// One parameter record of the offset estimator (one group, one level).
struct QRSC_OffsetParams {
    int16_t n_samples;          // samples in a fit (sample-buffer length used)
    int16_t n_estimates;        // recent fitted centres checked for consistency
    int16_t min_step;           // per-axis distance a new sample needs from the newest stored one
    int16_t min_axis_span;      // each axis span of the samples must exceed this
    int16_t min_span_sum;       // the three spans must add up to at least this
    int16_t max_estimate_span;  // each axis span of recent centres must stay below this
    int16_t min_thickness;      // extent across the best-fit plane must exceed this
    int16_t max_radius;         // RMS radius must be below this
    int16_t min_radius;         // RMS radius must be above this
    int16_t max_spread_ratio;   // (max - min sample radius) x 2048 < this x RMS radius
    int16_t level_up_count;     // accepted centres needed before the level rises
    int16_t average_count;      // newest accepted centres averaged into the offset
    int16_t group_up_radius;    // stage-1 radius at or above which group 0 -> 1 (-1: never)
    int16_t group_down_radius;  // stage-1 radius at or below which group 1 -> 0 (-1: never)
};

// A parameter table: two group pointers, each to three records (levels 0..2).
using QRSC_OffsetTable = const QRSC_OffsetParams* const*;

inline constexpr int QRSC_kSampleCapacity = 32;
inline constexpr int QRSC_kEstimateCapacity = 16;

// Offset estimator state, kept by the daemon between calls.
struct QRSC_OffsetState {
    QRSC_OffsetTable main_table;                     // null: built-in main table
    Vec16 samples[QRSC_kSampleCapacity];             // candidate samples, newest first
    Vec16 estimates[QRSC_kEstimateCapacity];         // stage-2 fitted centres, newest first
    Vec16 offsets[QRSC_kEstimateCapacity];           // accepted centres, newest first
    int16_t accepted_count;                          // accepted at the current level, 0..16
    int16_t level;                                   // 0..2
    int16_t radius;                                  // RMS radius of the last stage-2 fit
    int16_t group;                                   // parameter group, 0 or 1
    QRSC_OffsetTable stage1_table;                   // null: built-in stage-1 table
    Vec16 stage1_estimates[QRSC_kEstimateCapacity];  // stage-1 fitted centres, newest first
    int16_t stage1_radius;                           // RMS radius of the last stage-1 fit
    int16_t reserved;                                // zeroed at initialisation, never read
};
