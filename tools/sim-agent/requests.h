// The peer's external-SIM requests and the agent's answers, as payload text:
//
//   GSM-AUTH:<RAND1>:<RAND2>[:<RAND3>]  ->  GSM-AUTH:<Kc1>:<SRES1>:<Kc2>:<SRES2>[:<Kc3>:<SRES3>]
//   UMTS-AUTH:<RAND>:<AUTN>             ->  UMTS-AUTH:<IK>:<CK>:<RES>  or  UMTS-AUTS:<AUTS>
//
// Anything the card cannot answer soundly is answered with kFailure, which
// the peer takes as a rejection of the authentication.
#pragma once

#include <array>
#include <cstdint>
#include <optional>
#include <string>
#include <string_view>
#include <vector>

#include "card.h"

namespace simagent {

inline constexpr const char* kFailure = "FAILURE";

using Block = std::array<uint8_t, 16>;

struct Request {
    enum class Kind { kGsm, kUmts } kind = Kind::kGsm;
    std::vector<Block> rands;  // 2 or 3 for GSM, 1 for UMTS
    Block autn{};              // UMTS only
};

// Parses a request payload; nullopt with the reason in *error when malformed.
std::optional<Request> parse_request(std::string_view payload, std::string* error);

struct Answer {
    std::string payload;  // the answer, or kFailure
    std::string error;    // why it is kFailure; empty otherwise
};

// Runs the request on the card: one SIMAuth per RAND, in order, or one
// USIMAuth. Any non-zero result, or an AKA result whose lengths are not
// those of a RES (4 to 16 bytes) or an AUTS (14 bytes), gives kFailure.
Answer run_request(const CardCalls& card, const Request& request);

// parse_request, then run_request; a malformed payload gives kFailure.
Answer answer_payload(const CardCalls& card, std::string_view payload);

// One external-SIM request event of the peer's control interface:
// "<3>CTRL-REQ-SIM-<netid>:<payload> needed for SSID <ssid>".
struct ControlRequest {
    std::string netid;
    std::string payload;
};

// Recognises a request event; nullopt for every other event.
std::optional<ControlRequest> parse_control_event(std::string_view event);

// The control command that answers a request of network netid.
std::string control_answer(const std::string& netid, const std::string& payload);

}  // namespace simagent
