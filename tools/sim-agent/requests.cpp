/*
 * Turns the peer's external-SIM request payloads into card calls and turns the card's results back
 * into answer payloads. answer_payload first calls parse_request, which splits the text on ':' and
 * requires each RAND and AUTN to be 16 bytes of hex. It then calls run_request, which calls
 * SIMAuth once per RAND, or USIMAuth once, and writes the results as hex. parse_control_event
 * takes the network id and the payload out of a control-interface event, and control_answer builds
 * the command that carries the answer back. Every failure becomes kFailure, with a reason for the
 * log.
 */
#include "requests.h"

#include <algorithm>

#include "milenage/hex.h"

namespace simagent {
namespace {

// Always returns at least one part. An empty string gives one empty part, and a trailing separator
// gives an empty last part. Example: "a::b" gives "a", "", "b".
std::vector<std::string_view> split(std::string_view s, char sep) {
    std::vector<std::string_view> parts;
    size_t start = 0;
    for (;;) {
        const size_t end = s.find(sep, start);
        // npos as the count takes the rest of the string.
        parts.push_back(s.substr(start, end == std::string_view::npos ? end : end - start));
        if (end == std::string_view::npos) return parts;
        start = end + 1;
    }
}

bool parse_block(std::string_view text, const char* what, Block* out, std::string* error) {
    const auto bytes = milenage::from_hex(text);
    // A conversion failure and a wrong length get the same message. The message says 32 digits
    // because every Block is 16 bytes.
    if (!bytes || bytes->size() != out->size()) {
        *error = std::string(what) + " must be 32 hex digits, got '" + std::string(text) + "'";
        return false;
    }
    std::copy(bytes->begin(), bytes->end(), out->begin());
    return true;
}

Answer failure(std::string why) {
    return {kFailure, std::move(why)};
}

std::string printable(std::string_view s) {
    std::string out;
    // char may be signed, so bytes from 0x80 up compare below 0x20 and also become '?'; at most 40
    // characters are kept, followed by "..." when more were cut.
    for (char c : s.substr(0, 40)) out.push_back(c >= 0x20 && c < 0x7f ? c : '?');
    if (s.size() > 40) out += "...";
    return out;
}

}  // namespace

std::optional<Request> parse_request(std::string_view payload, std::string* error) {
    // parts[0] always exists, because split never returns an empty list; an empty payload gives
    // the kind "".
    const auto parts = split(payload, ':');
    Request r;
    if (parts[0] == "GSM-AUTH") {
        r.kind = Request::Kind::kGsm;
        // The count includes the kind, so 3 or 4 parts mean 2 or 3 RANDs. Example: "GSM-AUTH:x"
        // has 2 parts and reports 1 RAND.
        if (parts.size() != 3 && parts.size() != 4) {
            *error = "GSM-AUTH needs 2 or 3 RANDs, got " + std::to_string(parts.size() - 1);
            return std::nullopt;
        }
        for (size_t i = 1; i < parts.size(); ++i) {
            Block rand{};
            // RANDs are named RAND1, RAND2, and so on by their position, in the messages.
            if (!parse_block(parts[i], ("RAND" + std::to_string(i)).c_str(), &rand, error)) {
                return std::nullopt;
            }
            r.rands.push_back(rand);
        }
        return r;
    }
    if (parts[0] == "UMTS-AUTH") {
        r.kind = Request::Kind::kUmts;
        if (parts.size() != 3) {
            *error = "UMTS-AUTH needs RAND and AUTN";
            return std::nullopt;
        }
        Block rand{};
        // The AUTN is parsed straight into the request, and the RAND becomes rands[0], the only
        // element for UMTS.
        if (!parse_block(parts[1], "RAND", &rand, error) ||
            !parse_block(parts[2], "AUTN", &r.autn, error)) {
            return std::nullopt;
        }
        r.rands.push_back(rand);
        return r;
    }
    *error = "unknown request kind '" + printable(parts[0]) + "'";
    return std::nullopt;
}

Answer run_request(const CardCalls& card, const Request& request) {
    if (request.kind == Request::Kind::kGsm) {
        std::string payload = "GSM-AUTH";
        for (size_t i = 0; i < request.rands.size(); ++i) {
            std::array<uint8_t, 8> kc{};
            std::array<uint8_t, 4> sres{};
            // Each RAND gets an 8-byte Kc and a 4-byte SRES. The first non-zero result stops the
            // loop and discards the pairs already computed.
            const int32_t rc = card.sim_auth(request.rands[i].data(), kc.data(), sres.data());
            if (rc != 0) {
                return failure("SIMAuth failed on RAND" + std::to_string(i + 1) + " (result " +
                               std::to_string(rc) + ")");
            }
            // Appended piece by piece: GCC 12 at -O3 warns wrongly (-Wrestrict)
            // about a chain of string additions here.
            payload.append(":")
                .append(milenage::to_hex(kc))
                .append(":")
                .append(milenage::to_hex(sres));
        }
        return {payload, ""};
    }
    Block ik{}, ck{};
    std::array<uint8_t, 16> res{};
    std::array<uint8_t, 14> auts{};
    std::array<uint8_t, 8> kc{};
    uint16_t res_len = 0;
    uint8_t kc_valid = 0;
    // One call fills IK, CK and RES (whose length goes to res_len), or AUTS on a synchronisation
    // failure; kc and kc_valid are filled but never put into the answer.
    const int32_t rc =
        card.usim_auth(request.rands[0].data(), request.autn.data(), ik.data(), ck.data(),
                       res.data(), auts.data(), kc.data(), &res_len, &kc_valid);
    if (rc == 0) {
        // res holds 16 bytes, so a longer reported length is refused before to_hex reads that
        // many; fewer than 4 is refused too.
        if (res_len < 4 || res_len > 16) {
            return failure("USIMAuth succeeded with a RES of " + std::to_string(res_len) +
                           " bytes (4 to 16 expected)");
        }
        // Only res_len bytes of RES are written out. Example: a res_len of 8 gives 16 hex digits.
        return {"UMTS-AUTH:" + milenage::to_hex(ik) + ":" + milenage::to_hex(ck) + ":" +
                    milenage::to_hex(res.data(), res_len),
                ""};
    }
    // -2 is taken as a synchronisation failure, and the AUTS length is reported through res_len
    // and must be 14.
    if (rc == -2) {
        if (res_len != auts.size()) {
            return failure("USIMAuth reported a synchronisation failure with an AUTS of " +
                           std::to_string(res_len) + " bytes (14 expected)");
        }
        return {"UMTS-AUTS:" + milenage::to_hex(auts), ""};
    }
    // Any other non-zero result is a plain failure that carries the card's code.
    return failure("USIMAuth failed (result " + std::to_string(rc) + ")");
}

Answer answer_payload(const CardCalls& card, std::string_view payload) {
    std::string error;
    const auto request = parse_request(payload, &error);
    if (!request) return failure(error);
    return run_request(card, *request);
}

std::optional<ControlRequest> parse_control_event(std::string_view event) {
    // Events carry a priority prefix "<N>".
    if (!event.empty() && event[0] == '<') {
        // A '<' with no '>' is not a request event.
        const size_t close = event.find('>');
        if (close == std::string_view::npos) return std::nullopt;
        event.remove_prefix(close + 1);
    }
    constexpr std::string_view kPrefix = "CTRL-REQ-SIM-";
    if (event.substr(0, kPrefix.size()) != kPrefix) return std::nullopt;
    event.remove_prefix(kPrefix.size());
    const size_t colon = event.find(':');
    // An empty netid, or no colon at all, rejects the event.
    if (colon == 0 || colon == std::string_view::npos) return std::nullopt;
    const std::string_view netid = event.substr(0, colon);
    // Only decimal digits are accepted, because netid goes back verbatim into the CTRL-RSP-SIM
    // command.
    if (!std::all_of(netid.begin(), netid.end(), [](char c) { return c >= '0' && c <= '9'; })) {
        return std::nullopt;
    }
    std::string_view payload = event.substr(colon + 1);
    // Example: "<3>CTRL-REQ-SIM-4:UMTS-AUTH:x needed for SSID net" gives netid "4" and payload
    // "UMTS-AUTH:x"; without the tail, the whole rest is the payload.
    const size_t tail = payload.find(" needed for SSID");
    if (tail != std::string_view::npos) payload = payload.substr(0, tail);
    // Strips trailing newlines and spaces, such as the one left by " needed for SSID " when the
    // SSID is empty.
    while (!payload.empty() && (payload.back() == '\n' || payload.back() == ' ')) {
        payload.remove_suffix(1);
    }
    return ControlRequest{std::string(netid), std::string(payload)};
}

std::string control_answer(const std::string& netid, const std::string& payload) {
    // Example: netid "0" and payload "FAILURE" give "CTRL-RSP-SIM-0:FAILURE".
    return "CTRL-RSP-SIM-" + netid + ":" + payload;
}

}  // namespace simagent
