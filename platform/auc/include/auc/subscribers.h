// The authentication centre's subscriber list: one subscriber per line,
//
//   <IMSI> <K> <OPc> <AMF> <SQN>
//
// IMSI in 6 to 15 decimal digits, K and OPc 32 hex digits, AMF 4, SQN 12 (the
// last sequence number the centre issued; the next vector carries SQN + 1).
// Blank lines and lines starting with '#' are ignored.
#pragma once

#include <array>
#include <cstdint>
#include <optional>
#include <string>
#include <string_view>
#include <vector>

#include "milenage/milenage.h"

namespace auc {

struct SubscriberRecord {
    std::string imsi;               // decimal digits
    std::array<uint8_t, 16> k{};    // permanent key
    std::array<uint8_t, 16> opc{};  // operator variant, already combined with K
    milenage::Amf amf{};            // authentication management field of issued vectors
    milenage::Sqn sqn{};            // last sequence number issued
};

// True for 6 to 15 decimal digits.
bool valid_imsi(std::string_view imsi);

// Parses a whole subscriber list. On a malformed line, a duplicate IMSI or an
// empty list returns nullopt and puts "line N: what" in *error.
std::optional<std::vector<SubscriberRecord>> parse_subscribers(std::string_view text,
                                                               std::string* error);

// Reads and parses a file; a file that cannot be read is reported like a parse error.
std::optional<std::vector<SubscriberRecord>> load_subscribers(const std::string& path,
                                                              std::string* error);

}  // namespace auc
