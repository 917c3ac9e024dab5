// Runs a real program with the sandbox preloaded, the way the demo and the
// runner do: a given sandbox root and plugins, extra environment, optional
// standard input; a cross-built program runs under the emulator, which must
// not see the preload itself.
#pragma once

#include <string>
#include <vector>

namespace testsupport {

struct PreloadedProgram {
    std::string program;                      // the executable
    std::vector<std::string> args;            // its arguments (without argv[0])
    std::vector<std::string> preload_before;  // libraries preloaded ahead of the sandbox
    std::string sandbox_lib;                  // libsandbox.so of the same build (empty: none)
    std::string root;                         // SANDBOX_ROOT (empty: not set)
    std::vector<std::string> plugins;         // SANDBOX_PLUGINS
    std::vector<std::string> env;             // further "NAME=value" settings
    std::string input;                        // standard input (empty: /dev/null)
    std::string emulator;                     // e.g. "/usr/bin/qemu-arm"; empty: run directly
    std::vector<int> closed;  // of descriptors 0-2: those the program starts without
    // > 0: RunPreloaded kills the program (SIGKILL) when it has not ended
    // after this many seconds, so that a program that hangs fails its test
    // instead of stalling the suite. A guard, never a measure of speed.
    int watchdog_s = 0;
};

struct PreloadedRun {
    int status = -1;     // as from waitpid
    std::string output;  // standard output and standard error, interleaved
    // The exit code as the program returned it (a negative int of main
    // comes back as its low 8 bits, signed here); -1000 if it did not exit.
    int exit_code() const;
};

// The emulator of this build (empty when not cross-compiled).
std::string BuildEmulator();

// The prefixes of the environment variables that the stand-ins of this build
// registered (CMake: preload_environment). The test's own settings of these
// never reach a started program; those in PreloadedProgram::env do.
std::vector<std::string> StandInEnvironment();

// A started program: its pid, the write end of its standard input and the
// read end of its standard output and error. The caller closes both and
// waits for the pid.
struct PreloadedChild {
    int pid = -1;
    int input = -1;
    int output = -1;
};

// Starts the program (p.input is not used here).
PreloadedChild StartPreloaded(const PreloadedProgram& p);

// Starts the program, feeds its input, collects its output and waits.
PreloadedRun RunPreloaded(const PreloadedProgram& p);

}  // namespace testsupport
