// Path normalisation is what keeps a program inside the sandbox root: any
// input must give a clean absolute path, stable when normalised again, and
// never one whose ".." could climb out of the root.
#include <cstdint>
#include <cstdlib>
#include <cstring>
#include <string>

#include "paths.h"

extern "C" int LLVMFuzzerTestOneInput(const uint8_t* data, size_t size) {
    std::string in(reinterpret_cast<const char*>(data), size);
    in = in.substr(0, in.find('\0'));
    char out[512];
    char again[512];
    if (!sandbox::normalize_path(in.c_str(), out, sizeof out)) return 0;
    const std::string s = out;
    if (s.empty() || s[0] != '/') std::abort();
    if (s.find("//") != std::string::npos) std::abort();
    const std::string framed = s + "/";
    if (framed.find("/./") != std::string::npos || framed.find("/../") != std::string::npos) {
        std::abort();
    }
    if (!sandbox::normalize_path(out, again, sizeof again) || s != again) std::abort();
    if (s.size() > in.size() + 1) std::abort();
    return 0;
}
