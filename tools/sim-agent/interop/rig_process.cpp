/*
 * Runs the rig's programs as child processes and keeps fixed-size atomic tables of the pids still
 * running and the folders still present. A SIGINT, SIGTERM or SIGHUP handler walks those tables,
 * kills every listed child with SIGKILL, removes every listed folder with rm -rf, and then
 * re-raises the signal with its default action. Process records its pid when it starts and drops
 * it once reaped. TempDir records its folder and frees the slot at destruction. The first
 * registration installs the handlers. When /usr/bin/setpriv is present, each child starts through
 * it with SIGKILL as its parent-death signal.
 */
#include "rig_process.h"

#include <fcntl.h>
#include <poll.h>
#include <signal.h>
#include <sys/wait.h>
#include <time.h>
#include <unistd.h>

#include <atomic>
#include <cerrno>
#include <cstdlib>
#include <cstring>
#include <fstream>

namespace eaprig {
namespace {

// What an interrupted rig must undo, readable from a signal handler: the
// children still running and the folders still present.
constexpr int kMaxChildren = 64;
// Up to eight folders; a folder path must fit in 255 bytes plus its terminating null.
constexpr int kMaxFolders = 8;
constexpr size_t kMaxFolderPath = 256;
// A slot holding 0 is free; remember_child and forget_child claim and release slots with
// compare-exchange, so the handler can read them at any moment.
std::atomic<pid_t> g_children[kMaxChildren];
std::atomic<bool> g_folder_used[kMaxFolders];
char g_folders[kMaxFolders][kMaxFolderPath];

// Uses only plain loads, kill, fork, execve, waitpid and signal, so it can run at any point of the
// interrupted rig.
extern "C" void on_interrupt(int sig) {
    for (auto& c : g_children) {
        const pid_t pid = c.load();
        // Only positive pids are killed, so a free slot never turns into kill(0) or kill(-1).
        if (pid > 0) kill(pid, SIGKILL);
    }
    for (int i = 0; i < kMaxFolders; ++i) {
        if (!g_folder_used[i].load()) continue;
        // fork, execve and waitpid are async-signal-safe; rm does the walk.
        const pid_t rm = fork();
        if (rm == 0) {
            char* const argv[] = {const_cast<char*>("rm"), const_cast<char*>("-rf"), g_folders[i],
                                  nullptr};
            char* const envp[] = {nullptr};
            execve("/bin/rm", argv, envp);
            _exit(127);
        }
        if (rm > 0) waitpid(rm, nullptr, 0);
    }
    // Restores the default action and raises the same signal, so the rig ends with that signal's
    // status and not with a normal exit.
    signal(sig, SIG_DFL);
    raise(sig);
}

void install_handlers() {
    static std::atomic<bool> installed{false};
    // exchange lets only the first caller install the handlers, even when several calls race.
    if (installed.exchange(true)) return;
    struct sigaction sa {};
    sa.sa_handler = on_interrupt;
    sigemptyset(&sa.sa_mask);
    for (int sig : {SIGINT, SIGTERM, SIGHUP}) sigaction(sig, &sa, nullptr);
}

void remember_child(pid_t pid) {
    install_handlers();
    for (auto& c : g_children) {
        pid_t empty = 0;
        // When all 64 slots are taken, the pid is not recorded and the handler will not kill that
        // child.
        if (c.compare_exchange_strong(empty, pid)) return;
    }
}

void forget_child(pid_t pid) {
    for (auto& c : g_children) {
        pid_t p = pid;
        // Swaps the matching pid for 0, which frees exactly one slot; a pid that is not listed
        // leaves the table unchanged.
        if (c.compare_exchange_strong(p, 0)) return;
    }
}

int remember_folder(const std::string& path) {
    install_handlers();
    // -1 means the folder is not on the handler's list; TempDir still removes it at destruction.
    if (path.size() >= kMaxFolderPath) return -1;
    for (int i = 0; i < kMaxFolders; ++i) {
        if (g_folder_used[i].load()) continue;
        // The path and its null are copied before the flag is set, so the handler never sees a
        // slot marked used with a partly written path.
        std::memcpy(g_folders[i], path.c_str(), path.size() + 1);
        g_folder_used[i].store(true);
        return i;
    }
    return -1;
}

// setpriv hands the parent-death signal on to the program it starts.
const std::string& setpriv() {
    // Looked up once; an empty result means children start directly, with no parent-death signal.
    static const std::string path = access("/usr/bin/setpriv", X_OK) == 0 ? "/usr/bin/setpriv" : "";
    return path;
}

}  // namespace

int64_t now_ms() {
    timespec ts{};
    clock_gettime(CLOCK_MONOTONIC, &ts);
    // A monotonic clock, so pump's deadline does not move when the wall clock is changed.
    return int64_t{ts.tv_sec} * 1000 + ts.tv_nsec / 1000000;
}

bool write_file(const std::string& path, const std::string& text) {
    std::ofstream out(path);
    out << text;
    return static_cast<bool>(out);
}

testsupport::PreloadedProgram program(const std::string& path, std::vector<std::string> args,
                                      std::vector<std::string> env, const std::string& emulator) {
    testsupport::PreloadedProgram p;
    p.program = path;
    p.args = std::move(args);
    p.env = std::move(env);
    p.emulator = emulator;
    return p;
}

Process::Process(const testsupport::PreloadedProgram& p) {
    testsupport::PreloadedProgram run = p;
    // Example: program p with emulator e and arguments a b becomes "setpriv --pdeathsig KILL -- e
    // p a b", and the emulator is cleared so that it is not added a second time.
    if (!setpriv().empty()) {
        run.program = setpriv();
        run.args = {"--pdeathsig", "KILL", "--"};
        if (!p.emulator.empty()) run.args.push_back(p.emulator);
        run.args.push_back(p.program);
        run.args.insert(run.args.end(), p.args.begin(), p.args.end());
        run.emulator.clear();
    }
    child_ = testsupport::StartPreloaded(run);
    // A pid of 0 or less means the start failed, and nothing is recorded.
    if (child_.pid > 0) remember_child(child_.pid);
    close(child_.input);
    // Non-blocking output lets drain read until EAGAIN without stalling pump.
    fcntl(child_.output, F_SETFL, fcntl(child_.output, F_GETFL) | O_NONBLOCK);
}

Process::~Process() {
    if (running()) {
        // The blocking reap after SIGKILL collects the child and frees its slot in the handler's
        // table.
        kill(child_.pid, SIGKILL);
        reap(true);
    }
    if (child_.output >= 0) close(child_.output);
}

bool Process::drain() {
    if (child_.output < 0) return false;
    char buf[8192];
    for (;;) {
        const ssize_t n = read(child_.output, buf, sizeof buf);
        if (n > 0) {
            output.append(buf, static_cast<size_t>(n));
            continue;
        }
        // EAGAIN means there is nothing more for now, and EINTR is treated the same way. End of
        // output (0) or any other error closes the descriptor, and every later call returns false
        // at once.
        if (n < 0 && (errno == EAGAIN || errno == EINTR)) return true;
        close(child_.output);
        child_.output = -1;
        return false;
    }
}

bool Process::running() {
    // Non-blocking, so asking running() also collects an exit that has already happened.
    reap(false);
    return !exited_;
}

void Process::signal(int sig) {
    if (running()) kill(child_.pid, sig);
}

void Process::reap(bool block) {
    if (exited_) return;
    int status = 0;
    // Only a return equal to the pid counts. A 0 (still running) or a -1 leaves exited_ false.
    if (waitpid(child_.pid, &status, block ? 0 : WNOHANG) == child_.pid) {
        exited_ = true;
        forget_child(child_.pid);
        // A death by signal is reported in the shell's way. Example: SIGKILL (9) gives 137.
        exit_code_ = WIFEXITED(status) ? WEXITSTATUS(status) : 128 + WTERMSIG(status);
    }
}

void poll_outputs(const std::vector<Process*>& procs, int timeout_ms) {
    std::vector<pollfd> fds;
    for (Process* p : procs) {
        // Processes whose output has ended are left out; with none left, poll simply waits for
        // timeout_ms.
        if (p->fd() >= 0) fds.push_back({p->fd(), POLLIN, 0});
    }
    poll(fds.data(), fds.size(), timeout_ms);
}

TempDir::TempDir() {
    const char* base = std::getenv("TMPDIR");
    // An empty TMPDIR counts as unset.
    std::string tmpl = std::string(base && *base ? base : "/tmp") + "/eap-rig.XXXXXX";
    if (mkdtemp(tmpl.data()) != nullptr) path = tmpl;
    // With EAP_RIG_KEEP set, the folder is neither listed for the handler nor removed, so it also
    // survives an interrupt.
    if (!path.empty() && std::getenv("EAP_RIG_KEEP") == nullptr) slot_ = remember_folder(path);
}

TempDir::~TempDir() {
    if (slot_ >= 0) g_folder_used[slot_].store(false);
    if (!path.empty() && std::getenv("EAP_RIG_KEEP") == nullptr) {
        std::system(("rm -rf '" + path + "'").c_str());
    }
}

}  // namespace eaprig
