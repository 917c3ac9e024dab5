// The proximity thresholds read from the modem and the line that carries
// them to the driver's side.
#pragma once

#include <stddef.h>
#include <stdint.h>

namespace proxcal {

struct Thresholds {
    uint16_t h;  // high threshold
    uint8_t p;   // P, or the high byte of the low threshold
    uint8_t g;   // G, or the low byte of the low threshold
};

constexpr size_t kLineSize = 32;  // a threshold line and its terminator fit

// Formats the threshold line into buf (kLineSize bytes): "H<h>P<p>G<g>" when
// G is 32 or 96 and P is 1..29, otherwise "H<h>L<l>" with the low threshold
// l = P * 256 + G, cut to 4h/5 when it exceeds h. Returns its length.
int format_threshold_line(const Thresholds& t, char (&buf)[kLineSize]);

// Writes the threshold line to a new temporary file (mode 0666 before the
// umask) and renames it over the threshold file. The threshold file ends up
// holding the whole new line or, when that cannot be written, what it held
// before; no temporary file is left behind. Prints the outcome; returns 0
// or -1.
int proxcal_save_threshold(const Thresholds& t);

}  // namespace proxcal
