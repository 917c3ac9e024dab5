// The calibration parameter file: the two form sets of CompassParams as 20
// "name = value" lines.
#pragma once

#include <cstdint>
#include <cstdio>

#include "params.h"

namespace compassd {

inline constexpr const char* kParameterFile = "/data/misc/qrnd_set.txt";

// 1 when all 20 entries were read and the file closed cleanly, else 0 (the
// caller then resets the calibration).
int16_t LoadParameters(CompassParams* p);
// 1 when all 20 entries were written and the file replaced, else 0; on
// failure the previous file is left as it was.
int16_t SaveParameters(const CompassParams* p);

int16_t LoadInt(FILE* f, const char* name, int32_t* value);
int16_t LoadInt16(FILE* f, const char* name, int16_t* value);
int16_t LoadInt32(FILE* f, const char* name, int32_t* value);
int16_t LoadVector16(FILE* f, const char* base, Vec16* v);
int16_t LoadVector32(FILE* f, const char* base, Vec32* v);
int16_t SaveInt16(FILE* f, const char* name, int16_t value);
int16_t SaveInt32(FILE* f, const char* name, int32_t value);
int16_t SaveVector16(FILE* f, const char* base, const Vec16* v);
int16_t SaveVector32(FILE* f, const char* base, const Vec32* v);

}  // namespace compassd
