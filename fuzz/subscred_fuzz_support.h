// What libsubscred's fuzz targets share: the oracle's verdict, little-endian
// words of the input, and a log that goes nowhere (the library writes
// dozens of lines an answer).
#pragma once

#include <android/log.h>

#include <cstdint>
#include <cstdlib>

namespace subscred_fuzz {

inline void check(bool ok) {
    if (!ok) std::abort();
}

inline uint32_t le32(const uint8_t* p) {
    return static_cast<uint32_t>(p[0]) | static_cast<uint32_t>(p[1]) << 8 |
           static_cast<uint32_t>(p[2]) << 16 | static_cast<uint32_t>(p[3]) << 24;
}

inline void silence_log() {
    static const bool done = [] {
        __android_log_set_logger([](const struct __android_logger_data*, const char*) {});
        return true;
    }();
    (void)done;
}

}  // namespace subscred_fuzz
