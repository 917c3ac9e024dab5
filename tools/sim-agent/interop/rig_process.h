// The programs of a rig run as children whose output is collected while they
// run, in a private folder that goes away with the rig. A rig interrupted by
// SIGINT, SIGTERM or SIGHUP kills its children and removes its folders
// before it ends; a rig killed outright takes its children with it (they
// run with SIGKILL as their parent-death signal).
#pragma once

#include <cstdint>
#include <string>
#include <vector>

#include "testsupport/run_preloaded.h"

namespace eaprig {

int64_t now_ms();

// Writes the whole text; false when the file cannot be written.
bool write_file(const std::string& path, const std::string& text);

// A program, run under the emulator when one is given.
testsupport::PreloadedProgram program(const std::string& path, std::vector<std::string> args,
                                      std::vector<std::string> env = {},
                                      const std::string& emulator = "");

// A started program whose merged output is collected while it runs; killed
// when it is still running at destruction.
class Process {
public:
    explicit Process(const testsupport::PreloadedProgram& p);
    Process(const Process&) = delete;
    Process& operator=(const Process&) = delete;
    ~Process();
    int fd() const { return child_.output; }
    // Reads what is there; false at the end of the output.
    bool drain();
    bool running();
    void signal(int sig);
    int exit_status() const { return exit_code_; }
    int pid() const { return child_.pid; }
    std::string output;

private:
    void reap(bool block);
    testsupport::PreloadedChild child_;
    bool exited_ = false;
    int exit_code_ = -1;
};

// Collects every process's output until done() holds (true) or timeout_ms
// passes (false), waking at least every step_ms to ask done().
template <typename Done>
bool pump(const std::vector<Process*>& procs, int timeout_ms, Done done, int step_ms = 50);

// A fresh folder under $TMPDIR (or /tmp), removed with everything in it at
// destruction unless EAP_RIG_KEEP is set; path is empty when none could be made.
struct TempDir {
    TempDir();
    TempDir(const TempDir&) = delete;
    TempDir& operator=(const TempDir&) = delete;
    ~TempDir();
    std::string path;

private:
    int slot_ = -1;  // in the interrupt handler's list
};

void poll_outputs(const std::vector<Process*>& procs, int timeout_ms);

template <typename Done>
bool pump(const std::vector<Process*>& procs, int timeout_ms, Done done, int step_ms) {
    const int64_t deadline = now_ms() + timeout_ms;
    for (;;) {
        for (Process* p : procs) p->drain();
        if (done()) return true;
        const int64_t left = deadline - now_ms();
        if (left <= 0) return false;
        poll_outputs(procs, static_cast<int>(left < step_ms ? left : step_ms));
    }
}

}  // namespace eaprig
