// The store file: NV items and fault switches, a setting per line.
#include <cerrno>
#include <climits>
#include <cstdlib>
#include <sstream>
#include <string>
#include <vector>

#include "qmi/sim.h"

namespace qmi_sim {
namespace {

std::vector<std::string> words_of(const std::string& line) {
    // Anything from '#' on is a comment, so a line holding only a comment or blanks gives no
    // words.
    std::istringstream in(line.substr(0, line.find('#')));
    std::vector<std::string> words;
    for (std::string w; in >> w;) words.push_back(w);
    return words;
}

// A whole decimal (or 0x hexadecimal) number within [lo, hi].
bool to_number(const std::string& s, long long lo, long long hi, long long* out) {
    // strtoll on "" returns 0 with end at the terminator, so without this check an empty word
    // would pass as 0.
    if (s.empty()) return false;
    errno = 0;
    char* end = nullptr;
    // Base 0 also reads a leading 0 as octal, so "010" is 8. errno catches values beyond long
    // long, and *end catches trailing text as in "2x".
    const long long v = std::strtoll(s.c_str(), &end, 0);
    if (errno != 0 || *end != '\0' || v < lo || v > hi) return false;
    *out = v;
    return true;
}

int hex_digit(char c) {
    if (c >= '0' && c <= '9') return c - '0';
    if (c >= 'a' && c <= 'f') return c - 'a' + 10;
    if (c >= 'A' && c <= 'F') return c - 'A' + 10;
    return -1;
}

// Parses one line's words into *store; returns an error text or "".
std::string apply(const std::vector<std::string>& w, Store* store) {
    // w is never empty here, because parse_store skips lines without words.
    const std::string& key = w[0];
    long long v = 0;
    // Requires exactly one value after the key and leaves the number in v for the caller.
    auto one_number = [&](long long lo, long long hi, const char* what) -> std::string {
        if (w.size() != 2) return key + " takes one value";
        if (!to_number(w[1], lo, hi, &v)) return key + " " + w[1] + " is not " + what;
        return "";
    };
    if (key == "item") {
        if (w.size() < 3) return "item needs a number and at least one data byte";
        if (!to_number(w[1], 0, UINT32_MAX, &v))
            return "item number " + w[1] + " is not a 32-bit number";
        // A repeated item is an error, while a fault setting given twice just keeps the later
        // value.
        if (store->items.count(static_cast<uint32_t>(v)) != 0)
            return "item " + w[1] + " is set twice";
        if (w.size() - 2 > kMaxItemSize)
            return "item " + w[1] + " has more than " + std::to_string(kMaxItemSize) + " bytes";
        std::vector<uint8_t> data;
        for (std::size_t i = 2; i < w.size(); ++i) {
            const std::string& b = w[i];
            // Each byte must be exactly two hex digits, so "0" and "0g" are refused. Nothing is
            // stored until every byte has passed.
            if (b.size() != 2 || hex_digit(b[0]) < 0 || hex_digit(b[1]) < 0) {
                return "data byte " + b + " is not two hex digits";
            }
            data.push_back(static_cast<uint8_t>(hex_digit(b[0]) * 16 + hex_digit(b[1])));
        }
        store->items[static_cast<uint32_t>(v)] = std::move(data);
        return "";
    }
    Faults& f = store->faults;
    std::string e;
    if (key == "qmi_init_failures") {
        if (e = one_number(0, INT_MAX, "a count"); e.empty())
            f.qmi_init_failures = static_cast<int>(v);
    } else if (key == "client_init_error") {
        // Zero is the "no fault" value in qmi_client_init, so it is refused here. The same holds
        // for send_error below.
        if (e = one_number(INT_MIN, INT_MAX, "a number"); e.empty() && v == 0)
            e = "client_init_error must be non-zero";
        if (e.empty()) f.client_init_error = static_cast<int>(v);
    } else if (key == "send_error") {
        if (e = one_number(INT_MIN, INT_MAX, "a number"); e.empty() && v == 0)
            e = "send_error must be non-zero";
        if (e.empty()) f.send_error = static_cast<int>(v);
    } else if (key == "send_timeout") {
        if (w.size() != 1) return "send_timeout takes no value";
        f.send_timeout = true;
    } else if (key == "result") {
        // A negative value wraps to unsigned: -3 is stored as 0xFFFFFFFD. The range therefore
        // spans INT32_MIN to UINT32_MAX.
        if (e = one_number(INT32_MIN, UINT32_MAX, "a 32-bit number"); e.empty())
            f.result = static_cast<uint32_t>(v);
    } else if (key == "data_valid") {
        if (e = one_number(0, 1, "0 or 1"); e.empty()) f.data_valid = static_cast<int>(v);
    } else {
        return "unknown setting '" + key + "'";
    }
    return e;
}

}  // namespace

bool parse_store(const std::string& text, Store* store, std::string* error) {
    // Parses into a fresh Store, so settings the text lacks take the defaults, and *store changes
    // only when every line parses.
    Store parsed;
    std::istringstream in(text);
    int number = 0;
    for (std::string line; std::getline(in, line);) {
        // Counted before the empty-line skip, so the numbers are 1-based file lines and errors
        // read as "2: ...".
        ++number;
        const std::vector<std::string> w = words_of(line);
        if (w.empty()) continue;
        if (const std::string e = apply(w, &parsed); !e.empty()) {
            *error = std::to_string(number) + ": " + e;
            return false;
        }
    }
    *store = std::move(parsed);
    return true;
}

}  // namespace qmi_sim
