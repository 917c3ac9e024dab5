/*
 * Starts a program as a child process, either directly or through an emulator, with the sandbox
 * and other libraries preloaded. It then feeds the program its input and collects its output.
 * StartPreloaded builds the argument list and an environment with the test's own preload and
 * handset settings removed. It wires the child's stdin to one pipe and its stdout and stderr to
 * another, and returns the pid with the parent's pipe ends. RunPreloaded drives both pipes through
 * poll until the output reaches end of file, killing the child if the watchdog expires. It then
 * reaps the child and keeps its wait status for exit_code().
 */
#include "testsupport/run_preloaded.h"

#include <fcntl.h>
#include <poll.h>
#include <signal.h>
#include <spawn.h>
#include <sys/wait.h>
#include <unistd.h>

#include <algorithm>
#include <chrono>
#include <cstdint>
#include <stdexcept>

extern char** environ;

namespace testsupport {
namespace {

bool starts_with(const std::string& s, const char* prefix) { return s.rfind(prefix, 0) == 0; }

}  // namespace

int PreloadedRun::exit_code() const {
    // A child ended by a signal, such as the watchdog's SIGKILL, reports -1000, outside the range
    // of any exit code.
    if (!WIFEXITED(status)) return -1000;
    // The status byte is read as signed, so exit(255) gives -1 and exit(3) gives 3.
    return static_cast<int8_t>(WEXITSTATUS(status));
}

std::string BuildEmulator() {
#ifdef HANDSET_EMULATOR
    return HANDSET_EMULATOR;
#else
    return "";
#endif
}

PreloadedChild StartPreloaded(const PreloadedProgram& p) {
    std::string preload;
    // Libraries are joined with ':' and the sandbox goes last: preload_before {"a.so"} with
    // sandbox_lib "sb.so" gives "a.so:sb.so".
    for (const std::string& lib : p.preload_before) preload += (preload.empty() ? "" : ":") + lib;
    if (!p.sandbox_lib.empty()) preload += (preload.empty() ? "" : ":") + p.sandbox_lib;
    std::vector<std::string> args;
    // Under an emulator the preload list is handed over as the emulator's -E argument, and
    // LD_PRELOAD is left out of the environment (see the line that adds it only without an
    // emulator).
    if (!p.emulator.empty() && !preload.empty()) args = {p.emulator, "-E", "LD_PRELOAD=" + preload};
    if (!p.emulator.empty() && preload.empty()) args = {p.emulator};
    args.push_back(p.program);
    args.insert(args.end(), p.args.begin(), p.args.end());

    // The test's own settings for these do not leak into the program.
    std::vector<std::string> env;
    for (char** e = environ; *e != nullptr; ++e) {
        const std::string v = *e;
        if (!starts_with(v, "LD_PRELOAD=") && !starts_with(v, "SANDBOX_") &&
            !starts_with(v, "QR5310_") && !starts_with(v, "CALLCOUNT_") &&
            !starts_with(v, "QMI_SIM_") &&
            !starts_with(v, "ASAN_OPTIONS=") &&
            !starts_with(v, "ANDROID_")) {
            env.push_back(v);
        }
    }
    if (p.emulator.empty() && !preload.empty()) env.push_back("LD_PRELOAD=" + preload);
    if (!p.root.empty()) env.push_back("SANDBOX_ROOT=" + p.root);
    std::string plugins;
    for (const std::string& lib : p.plugins) plugins += (plugins.empty() ? "" : ":") + lib;
    if (!plugins.empty()) env.push_back("SANDBOX_PLUGINS=" + plugins);
    // Defaults that an entry of p.env replaces. A sanitized program normally
    // insists on loading the sanitizer first; the plugins start only in the
    // program itself, not in a wrapper it is started through.
    const auto given = [&p](const char* prefix) {
        for (const std::string& e : p.env) {
            if (starts_with(e, prefix)) return true;
        }
        return false;
    };
    if (!given("ASAN_OPTIONS="))
        env.push_back("ASAN_OPTIONS=verify_asan_link_order=0:detect_leaks=0");
    if (!given("SANDBOX_PROGRAM=")) env.push_back("SANDBOX_PROGRAM=" + p.program);
    // p.env is appended last. Its entries follow the defaults and may carry a prefix stripped
    // above: a QR5310_ entry given here still reaches the program.
    env.insert(env.end(), p.env.begin(), p.env.end());

    std::vector<char*> argv, envp;
    for (auto& a : args) argv.push_back(a.data());
    argv.push_back(nullptr);
    for (auto& e : env) envp.push_back(e.data());
    envp.push_back(nullptr);

    int out[2], in[2];
    // Both pipes are close-on-exec. The child keeps only the dup2 copies at 0, 1 and 2, which do
    // not inherit the flag.
    if (pipe2(out, O_CLOEXEC) != 0 || pipe2(in, O_CLOEXEC) != 0) throw std::runtime_error("pipe");
    posix_spawn_file_actions_t fa;
    posix_spawn_file_actions_init(&fa);
    posix_spawn_file_actions_adddup2(&fa, in[0], 0);
    posix_spawn_file_actions_adddup2(&fa, out[1], 1);
    posix_spawn_file_actions_adddup2(&fa, out[1], 2);
    // The descriptors in p.closed are closed in the child only.
    for (const int fd : p.closed) posix_spawn_file_actions_addclose(&fa, fd);
    pid_t pid = -1;
    // posix_spawn does no PATH search, so argv[0] (the emulator if one is given, else the program)
    // must be a path.
    const int rc = posix_spawn(&pid, argv[0], &fa, nullptr, argv.data(), envp.data());
    posix_spawn_file_actions_destroy(&fa);
    // The parent drops the child's ends at once. The output pipe then reaches end of file as soon
    // as every process holding the child's stdout has exited.
    close(out[1]);
    close(in[0]);
    if (rc != 0) {
        close(out[0]);
        close(in[1]);
        throw std::runtime_error("cannot start " + args[0]);
    }
    return {pid, in[1], out[0]};
}

PreloadedRun RunPreloaded(const PreloadedProgram& p) {
    const PreloadedChild child = StartPreloaded(p);
    const int from_child = child.output;

    // Feed the input and read the output together, so that neither side
    // blocks on a full pipe.
    PreloadedRun r;
    std::size_t fed = 0;
    int to_child = child.input;
    // With no input, stdin is closed at once, so the child reads end of file instead of waiting.
    if (p.input.empty()) {
        close(to_child);
        to_child = -1;
    }
    // Ignored so that a write to a child that has already exited fails with an error, which closes
    // the input, instead of killing the test.
    const auto old_pipe = signal(SIGPIPE, SIG_IGN);
    const auto deadline = std::chrono::steady_clock::now() + std::chrono::seconds(p.watchdog_s);
    bool killed = false;
    for (;;) {
        pollfd fds[2] = {{from_child, POLLIN, 0}, {to_child, POLLOUT, 0}};
        int wait_ms = -1;
        if (p.watchdog_s > 0 && !killed) {
            const auto left = std::chrono::duration_cast<std::chrono::milliseconds>(
                deadline - std::chrono::steady_clock::now());
            // The remaining time is clamped at 0, so an overdue deadline polls without waiting. A
            // watchdog_s of 0 or less means no limit.
            wait_ms = static_cast<int>(std::max<std::int64_t>(0, left.count()));
        }
        const int ready = poll(fds, to_child >= 0 ? 2 : 1, wait_ms);
        // A failed poll, for example one interrupted by a signal, is simply retried.
        if (ready < 0) continue;
        // A timeout kills the child. With killed set, later polls wait without limit for the
        // output to close.
        if (ready == 0) {
            kill(child.pid, SIGKILL);
            killed = true;
            continue;
        }
        if (to_child >= 0 && fds[1].revents != 0) {
            const ssize_t n = write(to_child, p.input.data() + fed, p.input.size() - fed);
            if (n > 0) fed += static_cast<std::size_t>(n);
            // Input is closed on a write error or once all of it is fed: 10 bytes written as 6 and
            // then 4 close after the second write.
            if (n <= 0 || fed == p.input.size()) {
                close(to_child);
                to_child = -1;
            }
        }
        if (fds[0].revents != 0) {
            char buf[4096];
            const ssize_t n = read(from_child, buf, sizeof buf);
            // End of file or a read error ends the loop, and the child is then reaped.
            if (n <= 0) break;
            r.output.append(buf, static_cast<std::size_t>(n));
        }
    }
    signal(SIGPIPE, old_pipe);
    if (to_child >= 0) close(to_child);
    close(from_child);
    waitpid(child.pid, &r.status, 0);
    return r;
}

}  // namespace testsupport
