/*
 * Converts between bytes and hexadecimal text, and escapes text for display. from_hex reads digit
 * pairs high nibble first, to_hex writes lower-case pairs in the same order, and printable keeps
 * printable ASCII and writes any other byte as a lower-case \xNN escape.
 */
#include "milenage/hex.h"

namespace milenage {
namespace {

// Value of one hex digit in either case, or -1 for any other character, which makes from_hex
// return nullopt.
int digit(char c) {
    if (c >= '0' && c <= '9') return c - '0';
    if (c >= 'a' && c <= 'f') return c - 'a' + 10;
    if (c >= 'A' && c <= 'F') return c - 'A' + 10;
    return -1;
}

}  // namespace

std::optional<std::vector<uint8_t>> from_hex(std::string_view text) {
    // An odd count cannot form whole bytes; an empty text passes and yields an empty vector.
    if (text.size() % 2 != 0) return std::nullopt;
    std::vector<uint8_t> out;
    out.reserve(text.size() / 2);
    for (size_t i = 0; i < text.size(); i += 2) {
        const int hi = digit(text[i]), lo = digit(text[i + 1]);
        if (hi < 0 || lo < 0) return std::nullopt;
        out.push_back(static_cast<uint8_t>(hi * 16 + lo));
    }
    return out;
}

std::string to_hex(const uint8_t* bytes, size_t n) {
    static const char kDigits[] = "0123456789abcdef";
    std::string s;
    s.reserve(2 * n);
    for (size_t i = 0; i < n; ++i) {
        s.push_back(kDigits[bytes[i] >> 4]);
        s.push_back(kDigits[bytes[i] & 0xF]);
    }
    return s;
}

std::string printable(std::string_view text) {
    static const char kDigits[] = "0123456789abcdef";
    std::string s;
    s.reserve(text.size());
    for (const char c : text) {
        const auto b = static_cast<unsigned char>(c);
        // The backslash is escaped too, so an input "\x1b" shows as "\x5cx1b" and cannot pass for
        // an escape.
        if (b >= 0x20 && b < 0x7f && b != '\\') {
            s.push_back(c);
        } else {
            s.append("\\x").push_back(kDigits[b >> 4]);
            s.push_back(kDigits[b & 0xF]);
        }
    }
    return s;
}

}  // namespace milenage
