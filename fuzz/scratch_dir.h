// A fresh folder for a target's sandbox root, in $TMPDIR (else /tmp), which
// lies outside the areas the sandbox redirects. A replay points TMPDIR at a
// folder of its own and removes it at the end, so test runs leave nothing.
#pragma once

#include <stdlib.h>

#include <cstdlib>
#include <string>

namespace fuzz_scratch {

inline std::string MakeDir(const char* name) {
    const char* tmp = std::getenv("TMPDIR");
    std::string dir =
        std::string(tmp != nullptr && tmp[0] != '\0' ? tmp : "/tmp") + "/" + name + "-XXXXXX";
    if (mkdtemp(dir.data()) == nullptr) std::abort();
    return dir;
}

}  // namespace fuzz_scratch
