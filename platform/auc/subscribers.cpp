/*
 * Turns the subscriber list text into records. parse_subscribers walks the text line by line and
 * splits each line into words. It checks the IMSI with valid_imsi and each key field with
 * hex_field, and rejects a repeated IMSI using a set of those already seen. load_subscribers reads
 * a whole file into memory, hands it to parse_subscribers and puts the path in front of any error.
 * Parsing stops at the first bad line, so the caller gets either every record or none.
 */
#include "auc/subscribers.h"

#include <algorithm>
#include <fstream>
#include <set>
#include <sstream>

#include "milenage/hex.h"
#include "text.h"

namespace auc {
using text::hex_field;

bool valid_imsi(std::string_view imsi) {
    return imsi.size() >= 6 && imsi.size() <= 15 &&
           std::all_of(imsi.begin(), imsi.end(), [](char c) { return c >= '0' && c <= '9'; });
}

std::optional<std::vector<SubscriberRecord>> parse_subscribers(std::string_view text,
                                                               std::string* error) {
    std::vector<SubscriberRecord> out;
    std::set<std::string> seen;
    size_t line_no = 0;
    size_t pos = 0;
    while (pos < text.size()) {
        // find gives npos when the last line has no newline, and min clamps that to the end, so a
        // final unterminated line is still parsed. A text ending in '\n' leaves pos equal to size,
        // so no empty extra line is counted.
        const size_t end = std::min(text.find('\n', pos), text.size());
        const std::string_view line = text.substr(pos, end - pos);
        pos = end + 1;
        ++line_no;
        const auto words = text::words(line);
        // A line whose first word begins with '#', such as "#x" or "# x", is a comment.
        if (words.empty() || words[0][0] == '#') continue;
        const auto fail = [&](const std::string& what) {
            *error = "line " + std::to_string(line_no) + ": " + what;
            return std::nullopt;
        };
        if (words.size() != 5) return fail("expected IMSI K OPc AMF SQN");
        SubscriberRecord r;
        r.imsi = std::string(words[0]);
        if (!valid_imsi(r.imsi)) return fail("IMSI must be 6 to 15 decimal digits");
        if (!hex_field(words[1], &r.k)) return fail("K must be 32 hex digits");
        if (!hex_field(words[2], &r.opc)) return fail("OPc must be 32 hex digits");
        if (!hex_field(words[3], &r.amf)) return fail("AMF must be 4 hex digits");
        if (!hex_field(words[4], &r.sqn)) return fail("SQN must be 12 hex digits");
        // The duplicate check comes after the field checks, so a malformed repeat reports its
        // format error rather than "listed twice".
        if (!seen.insert(r.imsi).second) return fail("IMSI " + r.imsi + " listed twice");
        out.push_back(r);
    }
    if (out.empty()) {
        *error = "no subscribers";
        return std::nullopt;
    }
    return out;
}

std::optional<std::vector<SubscriberRecord>> load_subscribers(const std::string& path,
                                                              std::string* error) {
    std::ifstream in(path);
    if (!in) {
        *error = "cannot read " + path;
        return std::nullopt;
    }
    std::ostringstream text;
    text << in.rdbuf();
    auto r = parse_subscribers(text.str(), error);
    if (!r) *error = path + ": " + *error;
    return r;
}

}  // namespace auc
