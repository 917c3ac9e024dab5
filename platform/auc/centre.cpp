/*
 * Answers text requests for authentication data. handle() reads the first word and routes
 * SIM-REQ-AUTH to GSM triplets built from Milenage vectors, AKA-REQ-AUTH to one UMTS vector, and
 * AKA-AUTS to resynchronising a subscriber's sequence number. Each subscriber's Entry keeps its
 * record and the key material computed once at construction. Every vector issued moves that
 * subscriber's 48-bit SQN forward through next_sqn, so the map is state that carries over between
 * calls. Each Reply has an optional response line, where nullopt means nothing is sent, and a log
 * text. RAND values come from the injected source, and system_rand is one such source.
 */
#include "auc/centre.h"

#include <sys/random.h>

#include <algorithm>
#include <cerrno>
#include <charconv>
#include <stdexcept>

#include "milenage/hex.h"
#include "text.h"

namespace auc {
namespace {

// The largest 48-bit SQN, 2^48 - 1. next_sqn refuses to go past it.
constexpr uint64_t kSqnMax = (uint64_t{1} << 48) - 1;

using text::hex_field;

std::string hex(const auto& bytes) {
    return milenage::to_hex(bytes);
}

}  // namespace

// Fills the whole block, looping over partial reads and retrying on EINTR. A zero return or any
// other error throws rather than returning bytes that are only partly random.
milenage::Block system_rand() {
    milenage::Block b{};
    size_t got = 0;
    while (got < b.size()) {
        const ssize_t n = getrandom(b.data() + got, b.size() - got, 0);
        if (n < 0 && errno == EINTR) continue;
        if (n <= 0) throw std::runtime_error("getrandom failed");
        got += static_cast<size_t>(n);
    }
    return b;
}

// Keyed by IMSI, so a later record with the same IMSI replaces an earlier one. The Milenage keys
// are derived once here, not per request.
Centre::Centre(const std::vector<SubscriberRecord>& subscribers, RandSource rand, Faults faults,
               int max_triplets)
    : rand_(std::move(rand)), faults_(faults), max_triplets_(max_triplets) {
    for (const SubscriberRecord& r : subscribers) {
        subscribers_[r.imsi] = Entry{r, milenage::make_subscriber(r.k.data(), r.opc.data())};
    }
}

const SubscriberRecord* Centre::find(const std::string& imsi) const {
    const auto it = subscribers_.find(imsi);
    return it == subscribers_.end() ? nullptr : &it->second.record;
}

// Advances and stores the counter before it is used, so no two vectors share an SQN. For example,
// 5 becomes 6 and 6 is returned. At kSqnMax it returns nullopt and leaves the record unchanged.
std::optional<milenage::Sqn> Centre::next_sqn(Entry& e) {
    const uint64_t v = milenage::sqn_value(e.record.sqn);
    if (v >= kSqnMax) return std::nullopt;
    e.record.sqn = milenage::sqn_from_value(v + 1);
    return e.record.sqn;
}

Reply Centre::handle(std::string_view request) {
    const auto words = text::words(request);
    if (words.empty()) return {std::nullopt, "empty request ignored"};
    if (words[0] == "SIM-REQ-AUTH") return sim_auth(words);
    if (words[0] == "AKA-REQ-AUTH") return aka_auth(words);
    if (words[0] == "AKA-AUTS") return aka_auts(words);
    return {std::nullopt, "unknown request '" + std::string(words[0]) + "' ignored"};
}

Reply Centre::sim_auth(const std::vector<std::string_view>& words) {
    if (words.size() < 2 || !valid_imsi(words[1])) {
        return {std::nullopt, "SIM-REQ-AUTH without a valid IMSI ignored"};
    }
    const std::string imsi(words[1]);
    const std::string failure = "SIM-RESP-AUTH " + imsi + " FAILURE";
    // max_chal is the whole word in decimal: "3x" is no count.
    int max_chal = 0;
    const auto parsed =
        words.size() == 3
            ? std::from_chars(words[2].data(), words[2].data() + words[2].size(), max_chal)
            : std::from_chars_result{};
    // A count of 0 or below is refused as well as non-numeric text, so a valid request always
    // yields at least one triplet.
    if (words.size() != 3 || parsed.ec != std::errc{} ||
        parsed.ptr != words[2].data() + words[2].size() || max_chal < 1) {
        return {failure, "SIM-REQ-AUTH " + imsi + ": bad max_chal"};
    }
    const auto it = subscribers_.find(imsi);
    if (it == subscribers_.end()) return {failure, "SIM-REQ-AUTH " + imsi + ": unknown subscriber"};
    Entry& e = it->second;
    // The count is capped by max_triplets_. For example, a max_chal of 5 with a cap of 3 gives 3
    // triplets.
    const int count = std::min(max_chal, max_triplets_);
    std::string answer = "SIM-RESP-AUTH " + imsi;
    for (int i = 0; i < count; ++i) {
        // Every triplet uses its own SQN and RAND. If the counter runs out partway, the reply is
        // FAILURE, but the SQNs already used stay advanced.
        if (!next_sqn(e)) return {failure, "SIM-REQ-AUTH " + imsi + ": SQN exhausted"};
        const milenage::Block rand = rand_();
        const milenage::Vector v = milenage::f2345(e.keys, rand);
        const auto sres = milenage::c2(v.res.data(), v.res.size());
        const auto kc = milenage::c3(v.ck, v.ik);
        // Appended piece by piece: GCC 12 at -O3 warns wrongly (-Wrestrict)
        // about a chain of string additions here.
        answer.append(" ").append(hex(kc)).append(":").append(hex(sres)).append(":").append(
            hex(rand));
    }
    return {answer, "SIM-REQ-AUTH " + imsi + ": " + std::to_string(count) + " triplets"};
}

Reply Centre::aka_auth(const std::vector<std::string_view>& words) {
    if (words.size() != 2 || !valid_imsi(words[1])) {
        return {std::nullopt, "AKA-REQ-AUTH without a valid IMSI ignored"};
    }
    const std::string imsi(words[1]);
    const std::string failure = "AKA-RESP-AUTH " + imsi + " FAILURE";
    const auto it = subscribers_.find(imsi);
    if (it == subscribers_.end()) return {failure, "AKA-REQ-AUTH " + imsi + ": unknown subscriber"};
    Entry& e = it->second;
    const auto sqn = next_sqn(e);
    if (!sqn) return {failure, "AKA-REQ-AUTH " + imsi + ": SQN exhausted"};
    const milenage::Block rand = rand_();
    const milenage::Vector v = milenage::f2345(e.keys, rand);
    milenage::Block autn = milenage::make_autn(e.keys, rand, *sqn, e.record.amf);
    // Flips the lowest bit of the last byte, which lies inside the 8-byte MAC that ends AUTN
    // (SQN^AK, AMF, MAC), so a card must reject the vector.
    if (faults_.corrupt_autn_mac) autn[15] ^= 0x01;
    return {"AKA-RESP-AUTH " + imsi + " " + hex(rand) + " " + hex(autn) + " " + hex(v.ik) + " " +
                hex(v.ck) + " " + hex(v.res),
            "AKA-REQ-AUTH " + imsi + ": vector with SQN " + hex(*sqn)};
}

// Both hex fields must fill their types exactly. AKA-AUTS never sends a reply, only a log line.
Reply Centre::aka_auts(const std::vector<std::string_view>& words) {
    milenage::Auts auts{};
    milenage::Block rand{};
    if (words.size() != 4 || !valid_imsi(words[1]) || !hex_field(words[2], &auts) ||
        !hex_field(words[3], &rand)) {
        return {std::nullopt, "malformed AKA-AUTS ignored"};
    }
    const std::string imsi(words[1]);
    const auto it = subscribers_.find(imsi);
    if (it == subscribers_.end())
        return {std::nullopt, "AKA-AUTS " + imsi + ": unknown subscriber"};
    Entry& e = it->second;
    milenage::Sqn sqn_ms{};
    if (!milenage::open_auts(e.keys, rand, auts, &sqn_ms)) {
        return {std::nullopt, "AKA-AUTS " + imsi + ": MAC-S does not match, SQN kept"};
    }
    // A stale or replayed AUTS never winds the counter back.
    if (milenage::sqn_value(sqn_ms) <= milenage::sqn_value(e.record.sqn)) {
        return {std::nullopt, "AKA-AUTS " + imsi + ": card's SQN " + hex(sqn_ms) +
                                  " not ahead of " + hex(e.record.sqn) + ", SQN kept"};
    }
    e.record.sqn = sqn_ms;
    return {std::nullopt, "AKA-AUTS " + imsi + ": resynchronised to the card's SQN " + hex(sqn_ms)};
}

}  // namespace auc
