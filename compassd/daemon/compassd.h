// compassd's entry point, callable from tests with its own argument vector.
#pragma once

namespace compassd {

// Runs the daemon (or the console) to its end and returns the exit code.
int CompassdMain(int argc, char** argv);

}  // namespace compassd
