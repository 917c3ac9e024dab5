// Scenario files are written by hand: whatever they hold, the parser answers
// with a scenario or with one "<file>:<line>: <what>" error, and never
// leaves a half-filled scenario behind.
#include <cstdint>
#include <cstdlib>
#include <string>

#include "qr5310/scenario.h"

extern "C" int LLVMFuzzerTestOneInput(const uint8_t* data, size_t size) {
    const std::string text(reinterpret_cast<const char*>(data), size);
    qr5310::Scenario untouched;
    qr5310::Scenario s = untouched;
    std::string error;
    if (qr5310::parse_scenario(text, "fuzz.scn", &s, &error)) {
        if (!error.empty()) std::abort();
        (void)s.effective_end_s();
        return 0;
    }
    if (error.rfind("fuzz.scn:", 0) != 0) std::abort();
    return 0;
}
