// The authentication centre's two inputs: the subscriber list it is started
// with, and the datagrams an EAP server sends it. The first byte picks one:
// even, the rest is a subscriber list; odd, the rest is a run of datagrams
// (split at 0xff) to a centre with two known subscribers, one of them a few
// vectors short of the end of its SQN space.
//
// Subscriber list: refused at a line of the text (or as empty), or accepted
// with one record per subscriber line, each IMSI valid and none twice.
// Datagrams, judged by the protocol's words alone: a request without a valid
// IMSI, an AKA-AUTS or anything else gets no answer; a malformed request with
// a valid IMSI gets "<RESP> <IMSI> FAILURE" and no key; a well-formed one for
// a known subscriber gets its triplets or vector in lower-case hex.
#include <algorithm>
#include <cstdint>
#include <cstdio>
#include <cstdlib>
#include <map>
#include <set>
#include <string>
#include <vector>

#include "auc/centre.h"
#include "auc/subscribers.h"
#include "refusal.h"

namespace {

[[noreturn]] void Fail(const std::string& what, const std::string& input) {
    std::fprintf(stderr, "%s\ninput: \"%s\"\n", what.c_str(), input.c_str());
    std::abort();
}

std::vector<std::string> Words(const std::string& s) {
    std::vector<std::string> out;
    std::string cur;
    for (char c : s) {
        if (c == ' ' || c == '\t' || c == '\r' || c == '\n' || c == '\0') {
            if (!cur.empty()) out.push_back(cur);
            cur.clear();
        } else {
            cur += c;
        }
    }
    if (!cur.empty()) out.push_back(cur);
    return out;
}

bool Digits(const std::string& s) {
    if (s.empty()) return false;
    for (char c : s)
        if (c < '0' || c > '9') return false;
    return true;
}

bool Imsi(const std::string& s) {
    return Digits(s) && s.size() >= 6 && s.size() <= 15;
}

bool LowerHex(const std::string& s, size_t digits) {
    if (s.size() != digits) return false;
    for (char c : s)
        if (!((c >= '0' && c <= '9') || (c >= 'a' && c <= 'f'))) return false;
    return true;
}

void CheckSubscribers(const std::string& text) {
    std::string error;
    const auto parsed = auc::parse_subscribers(text, &error);
    size_t lines = 0;
    size_t start = 0;
    while (start < text.size()) {
        size_t end = text.find('\n', start);
        if (end == std::string::npos) end = text.size();
        const auto w = Words(text.substr(start, end - start));
        if (!w.empty() && w[0][0] != '#') ++lines;
        start = end + 1;
    }
    if (!parsed) {
        if (error == "no subscribers" && lines == 0) return;
        if (!fuzz_text::NamesALineOf(error, "line ", text)) Fail("refusal \"" + error + "\"", text);
        return;
    }
    if (parsed->size() != lines) Fail("accepted with a record count unlike its lines", text);
    std::set<std::string> seen;
    for (const auto& r : *parsed) {
        if (!Imsi(r.imsi) || !seen.insert(r.imsi).second) Fail("accepted IMSI " + r.imsi, text);
    }
}

struct Known {
    uint64_t left;  // vectors the subscriber's SQN space still holds
};

auc::SubscriberRecord Record(const std::string& imsi, uint8_t seed, uint64_t sqn) {
    auc::SubscriberRecord r;
    r.imsi = imsi;
    for (size_t i = 0; i < 16; ++i) {
        r.k[i] = static_cast<uint8_t>(seed + i);
        r.opc[i] = static_cast<uint8_t>(seed * 3 + i);
    }
    r.amf = {0x80, 0x00};
    for (int i = 0; i < 6; ++i) r.sqn[5 - i] = static_cast<uint8_t>(sqn >> (8 * i));
    return r;
}

void CheckDatagrams(const std::string& input) {
    constexpr uint64_t kSqnMax = (uint64_t{1} << 48) - 1;
    std::map<std::string, Known> known{{"001010123456789", {kSqnMax - 1}}, {"310150987654", {4}}};
    uint8_t counter = 0;
    auc::Centre centre({Record("001010123456789", 1, 1), Record("310150987654", 9, kSqnMax - 4)},
                       [&counter] {
                           milenage::Block b{};
                           for (auto& x : b) x = counter++;
                           return b;
                       });
    size_t start = 0;
    while (start <= input.size()) {
        size_t end = input.find('\xff', start);
        if (end == std::string::npos) end = input.size();
        const std::string d = input.substr(start, end - start);
        start = end + 1;
        const auc::Reply reply = centre.handle(d);
        const auto w = Words(d);
        const bool sim = !w.empty() && w[0] == "SIM-REQ-AUTH" && w.size() >= 2 && Imsi(w[1]);
        const bool aka = !w.empty() && w[0] == "AKA-REQ-AUTH" && w.size() == 2 && Imsi(w[1]);
        if (!sim && !aka) {
            if (reply.answer) Fail("answer \"" + *reply.answer + "\" to a request without one", d);
            continue;
        }
        if (!reply.answer) Fail("no answer to a request with a valid IMSI", d);
        const std::string resp = sim ? "SIM-RESP-AUTH " : "AKA-RESP-AUTH ";
        const std::string failure = resp + w[1] + " FAILURE";
        const auto it = known.find(w[1]);
        unsigned long want = 1;
        if (sim) {
            // max_chal: decimal digits, at least 1, within an int (2147483647:
            // ten digits can still fit).
            want = 0;
            if (w.size() == 3 && Digits(w[2])) {
                const size_t lead = std::min(w[2].find_first_not_of('0'), w[2].size());
                if (w[2].size() - lead <= 10) {
                    const unsigned long long v = std::stoull(w[2]);
                    if (v <= 2147483647ull) want = static_cast<unsigned long>(v);
                }
            }
            if (want > 3) want = 3;
        }
        if (want == 0 || it == known.end() || it->second.left < want) {
            if (it != known.end() && want != 0) it->second.left = 0;
            if (*reply.answer != failure) Fail("\"" + *reply.answer + "\" instead of a failure", d);
            continue;
        }
        it->second.left -= want;
        const auto a = Words(*reply.answer);
        const std::string head = resp + w[1] + " ";
        if (reply.answer->compare(0, head.size(), head) != 0 || a.size() < 3)
            Fail("answer \"" + *reply.answer + "\" not for this subscriber", d);
        bool shape = true;
        if (sim) {
            shape = a.size() == 2 + want;
            for (size_t i = 2; shape && i < a.size(); ++i) {
                shape = a[i].size() == 16 + 1 + 8 + 1 + 32 && a[i][16] == ':' && a[i][25] == ':' &&
                        LowerHex(a[i].substr(0, 16), 16) && LowerHex(a[i].substr(17, 8), 8) &&
                        LowerHex(a[i].substr(26), 32);
            }
        } else {
            shape = a.size() == 7 && LowerHex(a[2], 32) && LowerHex(a[3], 32) &&
                    LowerHex(a[4], 32) && LowerHex(a[5], 32) && LowerHex(a[6], 16);
        }
        if (!shape) Fail("answer \"" + *reply.answer + "\" not in the documented shape", d);
    }
}

}  // namespace

extern "C" int LLVMFuzzerTestOneInput(const uint8_t* data, size_t size) {
    if (size == 0) return 0;
    const std::string rest(reinterpret_cast<const char*>(data) + 1, size - 1);
    if (data[0] % 2 == 0) {
        CheckSubscribers(rest);
    } else {
        CheckDatagrams(rest);
    }
    return 0;
}
