// The calibration parameter file: the two form sets of CompassParams as 20
// "name = value" lines.
#pragma once

#include <cstdint>
#include <cstdio>

#include "params.h"

namespace compassd {

inline constexpr const char* kParameterFile = "/data/misc/qrnd_set.txt";

// Loads both form sets. Returns 1 when all 20 entries were read, every level
// is 0..3 and the file closed cleanly; else 0 (the caller then resets the
// calibration). Anything but a regular file is taken as missing.
int16_t LoadParameters(CompassParams* p);
// Saves both form sets through a freshly created temporary file renamed over
// the file. Returns 1 when all 20 entries were written and the file replaced,
// else 0 after its reports; on failure the previous file is left as it was.
int16_t SaveParameters(const CompassParams* p);

// Reads one "name = value" entry (a number of at most 11 characters) and
// checks its name. Returns 1, or 0 after logging a read error, a wrong name or
// a value beyond 32 bits.
int16_t LoadInt(FILE* f, const char* name, int32_t* value);
// LoadInt, keeping the low 16 bits of the value. Returns as LoadInt.
int16_t LoadInt16(FILE* f, const char* name, int16_t* value);
// LoadInt into a 32-bit value. Returns as LoadInt.
int16_t LoadInt32(FILE* f, const char* name, int32_t* value);
// Loads "<base>.x", ".y", ".z" in that order, storing each at once; stops at
// the first failure. Returns 1 when all three loaded, else 0.
int16_t LoadVector16(FILE* f, const char* base, Vec16* v);
int16_t LoadVector32(FILE* f, const char* base, Vec32* v);
// Writes "<name> = <value>\n". Returns 1, or 0 after logging a failed write.
int16_t SaveInt16(FILE* f, const char* name, int16_t value);
int16_t SaveInt32(FILE* f, const char* name, int32_t value);
// Writes the three component lines of base, stopping at the first failure.
// Returns 1 when all three were written, else 0.
int16_t SaveVector16(FILE* f, const char* base, const Vec16* v);
int16_t SaveVector32(FILE* f, const char* base, const Vec32* v);

}  // namespace compassd
