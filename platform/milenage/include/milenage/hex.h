// Hexadecimal text and bytes, for card files, test data and printed keys.
#pragma once

#include <cstddef>
#include <cstdint>
#include <optional>
#include <string>
#include <string_view>
#include <vector>

namespace milenage {

// Parses an even number of hex digits (either case); nullopt on anything else.
std::optional<std::vector<uint8_t>> from_hex(std::string_view text);
// Lower-case hex of n bytes.
std::string to_hex(const uint8_t* bytes, size_t n);

template <typename Bytes>
std::string to_hex(const Bytes& b) {
    return to_hex(b.data(), b.size());
}

// The text with every byte outside printable ASCII, and the backslash,
// written as a \xNN escape: safe to echo to a terminal whatever it held.
std::string printable(std::string_view text);

}  // namespace milenage
