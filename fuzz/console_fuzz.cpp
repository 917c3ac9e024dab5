// Console input: whatever standard input holds, each ReadConsoleCommand takes
// one line of at most nine bytes (the rest of a longer line is the next
// "line") and classifies its first byte; the end of input quits. The
// expected sequence is computed here from those rules.
#include <cstdint>
#include <cstdio>
#include <cstdlib>
#include <vector>

#include "options.h"

namespace {

int16_t Classify(uint8_t c) {
    switch (c) {
        case 'T':
        case 't':
            return compassd::kCommandShipmentTest;
        case '1':
            return compassd::kCommandMeasure;
        case 'Q':
        case 'q':
            return compassd::kCommandQuit;
        default:
            return compassd::kCommandNone;
    }
}

}  // namespace

extern "C" int LLVMFuzzerTestOneInput(const uint8_t* data, size_t size) {
    std::vector<int16_t> expected;
    for (size_t at = 0; at < size;) {
        expected.push_back(Classify(data[at]));
        size_t taken = 0;
        while (at < size && taken < 9) {
            ++taken;
            if (data[at++] == '\n') break;
        }
    }
    expected.push_back(compassd::kCommandQuit);  // the end of input

    FILE* in = std::tmpfile();
    if (in == nullptr) std::abort();
    if (size > 0 && std::fwrite(data, 1, size, in) != size) std::abort();
    std::rewind(in);
    FILE* saved = stdin;
    stdin = in;
    std::vector<int16_t> got;
    for (size_t i = 0; i < expected.size(); ++i) got.push_back(compassd::ReadConsoleCommand());
    stdin = saved;
    std::fclose(in);
    if (got != expected) std::abort();
    return 0;
}
