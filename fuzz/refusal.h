// What the text-format fuzzers ask of a refusal: "<prefix><n>: <what>",
// with n a line the text has (as std::getline counts them) and a reason.
#pragma once

#include <cstddef>
#include <cstdio>
#include <string>

namespace fuzz_text {

inline size_t LineCount(const std::string& text) {
    size_t n = 0;
    for (char c : text) n += c == '\n' ? 1 : 0;
    return n + (!text.empty() && text.back() != '\n' ? 1 : 0);
}

inline bool NamesALineOf(const std::string& error, const std::string& prefix,
                         const std::string& text) {
    if (error.compare(0, prefix.size(), prefix) != 0) return false;
    unsigned long line = 0;
    int used = 0;
    const std::string rest = error.substr(prefix.size());
    if (rest.empty() || rest[0] < '0' || rest[0] > '9') return false;
    if (std::sscanf(rest.c_str(), "%lu: %n", &line, &used) != 1 || used == 0) return false;
    return rest.size() > static_cast<size_t>(used) && line >= 1 && line <= LineCount(text);
}

}  // namespace fuzz_text
