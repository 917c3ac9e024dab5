// Decomposition of raw QR5310 samples: sensitivity adjustment, a 32-entry
// history relative to a 32-bit base, averaging, and carrying the offset over
// when the base moves.
#pragma once

#include <cstdint>

#include "compass/types.h"

inline constexpr int QRSC_kHistoryLength = 32;

// Largest magnitude of a history component relative to the base; a sample
// beyond it moves the base.
inline constexpr int32_t QRSC_kWindow = 29999;

// Register bits of the measurement block.
inline constexpr int16_t QRSC_kSt1Overrun = 0x02;
inline constexpr int16_t QRSC_kSt2DataError = 0x04;
inline constexpr int16_t QRSC_kSt2SensorOverflow = 0x08;

// Fills all 32 entries with the invalid marker.
void QRSC_ClearHistory(Vec16 hhistory[32]);

// Turns the eight measurement registers (ST1, HXL, HXH, HYL, HYH, HZL, HZH,
// ST2; one byte each) into a history entry and the average of the newest
// valid entries (have). Returns 0, writing nothing, when avg_len is not one of
// 1, 2, 4, 8, 16, 32; otherwise 1, also when the sample is dropped for a data
// error or a sensor overflow (then only the flags and new_count are written).
int16_t QRSC_Decomp5310(const int16_t raw_regs[8], int16_t avg_len, const int16_t asa[3],
                        Vec16 hhistory[32], Vec32* hbase, int16_t* new_count, Vec16* have,
                        int16_t* overrun, int16_t* data_error, int16_t* sensor_overflow,
                        int16_t* base_moved);

// Keeps base + offset constant across a base move: ho_wide += old - new per
// axis, ho := ho_wide saturated to 16 bits; *overflow := 1 if any axis
// saturated.
void QRSC_RebaseOffset(const Vec32* old_hbase, const Vec32* new_hbase, Vec16* ho, Vec32* ho_wide,
                       int16_t* overflow);
