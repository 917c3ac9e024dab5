// Dynamic hard-iron offset estimation: samples from the magnetic history are
// collected into a buffer, a sphere is fitted to them, and the fitted centre
// is accepted only when a series of geometric quality tests passes. Accepted
// centres raise an accuracy level (hdst 0..3); the published offset is the
// mean of the newest accepted centres. Two parameter groups (small and large
// field radii) switch with hysteresis on the stage-1 radius.
#pragma once

#include <cstdint>

#include "compass/types.h"

// Built-in tables: the main table has groups 0 and 1, the stage-1 table only
// group 0; three levels each.
extern const QRSC_OffsetParams* const QRSC_BuiltinMainTable[2];
extern const QRSC_OffsetParams* const QRSC_BuiltinStage1Table[1];

// Stores the tables (null: built-in), resets the estimator with clear
// buffers, sets the group and clears both radii and the reserved field.
void QRSC_InitOffsetEstimator(QRSC_OffsetState* s, QRSC_OffsetTable main_table,
                              QRSC_OffsetTable stage1_table, int16_t group, const Vec16* ho,
                              int16_t hdst);

// Restarts the estimation. clear_buffers non-zero empties the sample buffer
// and the three histories. A stored accuracy hdst > 0 resumes at level
// hdst - 1 (at most 2) with *ho as its first accepted centre.
void QRSC_ResetOffsetEstimator(QRSC_OffsetState* s, const Vec16* ho, int16_t hdst,
                               int16_t clear_buffers);

// Runs the estimation on hhistory[new_count-1] .. hhistory[0] (oldest first)
// and returns the number of centres accepted. *ho is written when a centre is
// accepted, *hdst on every call that is not rejected. Rejected (0, outputs
// untouched): new_count outside 1..32, a state with group, accepted count or
// level out of range, a custom table whose records would overrun the state's
// buffers (n_samples above 32, n_estimates outside 1..16), or a non-zero
// sel_group with the single-group built-in stage-1 table.
int16_t QRSC_EstimateOffset(QRSC_OffsetState* s, const Vec16 hhistory[32], int16_t new_count,
                            int16_t sel_group, int16_t sel_level, Vec16* ho, int32_t* hdst);

// The steps of QRSC_EstimateOffset.

// Main record of the state's table for (group, level); group 0..1, level 0..2.
const QRSC_OffsetParams* QRSC_MainParams(const QRSC_OffsetState* s, int16_t group, int16_t level);

// Stage-1 record: (group if sel_group else 0, level if sel_level else 0) of
// the stage-1 table, with n_samples and min_step taken from main.
QRSC_OffsetParams QRSC_Stage1Params(const QRSC_OffsetState* s, const QRSC_OffsetParams* main,
                                    int16_t group, int16_t level, int16_t sel_group,
                                    int16_t sel_level);

// One candidate step on sample v with record p. Mode 0 first requires v to
// differ from the newest buffered sample by at least min_step on every axis
// and pushes it into the buffer (*inserted := 1); mode 1 only fits. Once the
// buffer holds p.n_samples samples, fits a sphere to them (centred by their
// extent midpoint, restored afterwards), writes the RMS radius to *radius,
// pushes the fitted centre (the extent midpoint when the fit fails) into
// estimates and into *centre, and returns the acceptance test's verdict.
// Returns 0 before that.
int16_t QRSC_CandidateStep(const Vec16* v, const QRSC_OffsetParams* p, Vec16 samples[32],
                           Vec16 estimates[16], int16_t* radius, int16_t mode, int16_t* inserted,
                           Vec16* centre);

// 1 when a fit (fit_result, radius, spread and normal matrix m over the
// p.n_samples centred samples) passes every quality test of record p: fit
// succeeded; min_radius < radius < max_radius; spread x 2048 < max_spread_ratio
// x radius; the newest n_estimates centres span less than max_estimate_span
// on every axis; the samples span more than min_axis_span on every axis and
// at least min_span_sum in total; and their plane thickness exceeds
// min_thickness. 0 otherwise.
int16_t QRSC_AcceptanceTest(const Vec16* samples, const Vec16* estimates,
                            const QRSC_OffsetParams* p, const Mat16* m, int16_t fit_result,
                            int16_t radius, int16_t spread);
