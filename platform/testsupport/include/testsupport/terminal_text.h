// Whether a program's output is safe for a terminal: only printable ASCII
// and line ends, nothing a terminal would take as a control sequence.
#pragma once

#include <string>

namespace testsupport {

// The offsets and values of the bytes that are neither printable ASCII nor a
// line feed ("" when there is none).
inline std::string BytesATerminalWouldActOn(const std::string& text) {
    std::string found;
    for (std::size_t i = 0; i < text.size(); ++i) {
        const auto b = static_cast<unsigned char>(text[i]);
        if (b != '\n' && (b < 0x20 || b >= 0x7f)) {
            found += "byte " + std::to_string(b) + " at " + std::to_string(i) + "; ";
        }
    }
    return found;
}

}  // namespace testsupport
