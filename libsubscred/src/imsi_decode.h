// The IMSI elementary file as digit characters.
#pragma once

#include <cstddef>
#include <cstdint>

namespace subscred {

// The file holds at most this many bytes after its length byte.
constexpr int kImsiFileMaxLength = 8;

// Checks the file's length byte L against the file's size and against the
// n bytes read: -1 when L is above 8 or L + 1 bytes were not read (or n is
// 0), else the number of characters the file decodes to (2L - 1, 0 for 0).
int imsi_text_length(const uint8_t* file, int32_t n);

// Writes the characters (digits, 'a'-'f' for 10-15, so a filler 0xF is
// 'f') of a file that imsi_text_length accepted into out, which holds
// imsi_text_length(file, n) characters; returns their number.
int imsi_decode(const uint8_t* file, int32_t n, char* out);

}  // namespace subscred
