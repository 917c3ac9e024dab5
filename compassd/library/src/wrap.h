// Deliberate two's-complement arithmetic. The library's results are defined
// with 32-bit sums that wrap and with truncation to 16 bits; signed overflow
// is undefined in C++, so every such step goes through unsigned arithmetic
// here and is converted back (modular since C++20).
#pragma once

#include <cstdint>

#include "compass/types.h"

namespace compass_detail {

inline int32_t Add32(int32_t a, int32_t b) {
    return static_cast<int32_t>(static_cast<uint32_t>(a) + static_cast<uint32_t>(b));
}

inline int32_t Sub32(int32_t a, int32_t b) {
    return static_cast<int32_t>(static_cast<uint32_t>(a) - static_cast<uint32_t>(b));
}

inline int32_t Mul32(int32_t a, int32_t b) {
    return static_cast<int32_t>(static_cast<uint32_t>(a) * static_cast<uint32_t>(b));
}

inline int32_t Neg32(int32_t a) {
    return static_cast<int32_t>(0u - static_cast<uint32_t>(a));
}

// a x 2^s for 0 <= s <= 31, keeping the low 32 bits.
inline int32_t Shl32(int32_t a, int s) {
    return static_cast<int32_t>(static_cast<uint32_t>(a) << s);
}

// The low 16 bits as a signed value.
inline int16_t Trunc16(int32_t a) {
    return static_cast<int16_t>(static_cast<uint16_t>(a));
}

inline int16_t Sat16(int32_t a) {
    if (a > 32767) return 32767;
    if (a < -32768) return -32768;
    return static_cast<int16_t>(a);
}

inline int16_t Sat16(int64_t a) {
    if (a > 32767) return 32767;
    if (a < -32768) return -32768;
    return static_cast<int16_t>(a);
}

// 16-bit negation: -(-32768) stays -32768.
inline int16_t Neg16(int16_t a) {
    return Trunc16(-static_cast<int32_t>(a));
}

// Rounded arithmetic shift as the library writes it: (p >> s) + ((p >> (s - 1)) and 1),
// the quotient p / 2^s rounded half up; s >= 1.
inline int32_t RoundShift(int32_t p, int s) {
    return (p >> s) + ((p >> (s - 1)) & 1);
}

// Component access by axis number (0 = x, 1 = y, 2 = z).
inline int16_t& Axis(Vec16& v, int i) {
    return i == 0 ? v.x : (i == 1 ? v.y : v.z);
}
inline int16_t Axis(const Vec16& v, int i) {
    return i == 0 ? v.x : (i == 1 ? v.y : v.z);
}
inline int32_t& Axis(Vec32& v, int i) {
    return i == 0 ? v.x : (i == 1 ? v.y : v.z);
}
inline int32_t Axis(const Vec32& v, int i) {
    return i == 0 ? v.x : (i == 1 ? v.y : v.z);
}

}  // namespace compass_detail
