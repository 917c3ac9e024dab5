// The chip's sensitivity adjustment values, read once at start-up.
#pragma once

#include <cstdint>

#include "params.h"

namespace compassd {

// Copies ASAX..ASAZ from the fuse ROM into p->asa. Returns 0, or 128 after
// reporting the step that failed.
int16_t ReadQR5310FUSEROM(CompassParams* p);

}  // namespace compassd
