// Command line, layout file and console commands of compassd.
#pragma once

#include <cstdint>

namespace compassd {

inline constexpr const char* kLayoutFile = "/system/etc/compass.conf";

// The parsed -z argument; kept, used by nothing.
extern long g_z_value;

// Reads the options ("sm:z:") and resolves the axis layout: the layout file
// overrides -m, the driver's answer is the last resort. Sets g_console for
// -s. Returns 1, or 0 on an invalid option or when no layout is known.
int16_t ParseOptions(int argc, char** argv, int* layout);

// Reads up to size bytes of the file's start into buffer as a line: cut to
// size - 1 bytes, trailing newlines dropped, NUL-terminated. Returns the
// length, or -1 when the file cannot be opened or read or is not a regular
// file (never blocks in open).
int ReadConfigLine(const char* path, char* buffer, int size);

// Console command codes.
enum ConsoleCommand : int16_t {
    kCommandNone = 0,          // ignored, read again
    kCommandShipmentTest = 1,  // 'T' or 't'
    kCommandMeasure = 2,       // '1'
    kCommandQuit = 3,          // 'Q', 'q', or the end of standard input
};

// Reads one line from standard input and classifies its first character.
// Returns a ConsoleCommand; the end of input or a read error (also a signal
// at the prompt) gives kCommandQuit.
int16_t ReadConsoleCommand();

}  // namespace compassd
