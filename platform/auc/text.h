// Words and fixed-size hex fields of the centre's text: the subscriber list
// and the protocol's datagrams.
#pragma once

#include <algorithm>
#include <array>
#include <cstdint>
#include <string_view>
#include <vector>

#include "milenage/hex.h"

namespace auc::text {

// The words of a text, split at blanks, tabs, line ends and NULs.
inline std::vector<std::string_view> words(std::string_view text) {
    constexpr std::string_view kSeparators(" \t\r\n\0", 5);
    std::vector<std::string_view> out;
    size_t i = 0;
    while (i < text.size()) {
        i = text.find_first_not_of(kSeparators, i);
        if (i == std::string_view::npos) break;
        const size_t end = std::min(text.find_first_of(kSeparators, i), text.size());
        out.push_back(text.substr(i, end - i));
        i = end;
    }
    return out;
}

// Exactly N bytes of hex (either case) into *out; false otherwise.
template <size_t N>
bool hex_field(std::string_view text, std::array<uint8_t, N>* out) {
    const auto bytes = milenage::from_hex(text);
    if (!bytes || bytes->size() != N) return false;
    std::copy(bytes->begin(), bytes->end(), out->begin());
    return true;
}

}  // namespace auc::text
