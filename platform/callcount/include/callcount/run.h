// Runs a program with libraries preloaded, as the runner does, and waits for
// it: under the cross-compiling emulator when there is one (which must not
// itself see the preload).
#pragma once

#include <fcntl.h>
#include <spawn.h>
#include <sys/wait.h>
#include <unistd.h>

#include <string>
#include <vector>

extern char** environ;

namespace callcount {

struct ProgramRun {
    int status = -1;      // as waitpid reports it
    std::string output;   // standard output and error together
    bool spawned = false;
};

// preload: ":"-separated libraries; settings: extra NAME=VALUE entries. The
// caller's LD_PRELOAD, SANDBOX_*, QR5310_*, CALLCOUNT_* and ASAN_OPTIONS are
// not passed on.
inline ProgramRun run_preloaded(const std::string& emulator, const std::string& preload,
                                const std::vector<std::string>& program,
                                const std::vector<std::string>& settings) {
    std::vector<std::string> args;
    if (!emulator.empty()) args = {emulator, "-E", "LD_PRELOAD=" + preload};
    args.insert(args.end(), program.begin(), program.end());
    std::vector<std::string> env;
    for (char** e = environ; *e != nullptr; ++e) {
        const std::string v = *e;
        if (v.rfind("LD_PRELOAD=", 0) != 0 && v.rfind("SANDBOX_", 0) != 0 && v.rfind("QR5310_", 0) != 0 &&
            v.rfind("CALLCOUNT_", 0) != 0 && v.rfind("ASAN_OPTIONS=", 0) != 0) {
            env.push_back(v);
        }
    }
    if (emulator.empty()) env.push_back("LD_PRELOAD=" + preload);
    env.push_back("ASAN_OPTIONS=verify_asan_link_order=0:detect_leaks=0");
    env.insert(env.end(), settings.begin(), settings.end());
    std::vector<char*> argv, envp;
    for (auto& a : args) argv.push_back(a.data());
    argv.push_back(nullptr);
    for (auto& e : env) envp.push_back(e.data());
    envp.push_back(nullptr);

    ProgramRun r;
    int pipefd[2];
    if (pipe(pipefd) != 0) return r;
    posix_spawn_file_actions_t fa;
    posix_spawn_file_actions_init(&fa);
    posix_spawn_file_actions_adddup2(&fa, pipefd[1], 1);
    posix_spawn_file_actions_adddup2(&fa, pipefd[1], 2);
    posix_spawn_file_actions_addclose(&fa, pipefd[0]);
    posix_spawn_file_actions_addopen(&fa, 0, "/dev/null", O_RDONLY, 0);
    pid_t pid = -1;
    const int rc = posix_spawn(&pid, argv[0], &fa, nullptr, argv.data(), envp.data());
    posix_spawn_file_actions_destroy(&fa);
    ::close(pipefd[1]);
    if (rc != 0) {
        ::close(pipefd[0]);
        return r;
    }
    r.spawned = true;
    char buf[512];
    ssize_t n;
    while ((n = ::read(pipefd[0], buf, sizeof buf)) > 0) r.output.append(buf, static_cast<size_t>(n));
    ::close(pipefd[0]);
    waitpid(pid, &r.status, 0);
    return r;
}

}  // namespace callcount
