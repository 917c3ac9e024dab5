// The sandbox preloaded into a real program that is not linked against it.
#include <gtest/gtest.h>

#include <spawn.h>
#include <sys/wait.h>
#include <unistd.h>

#include <string>
#include <vector>

#include "testsupport/sandbox_root.h"

extern char** environ;

namespace {

struct ProbeRun {
    int status;
    std::string out;
};

ProbeRun run_probe(const std::string& root) {
    std::vector<std::string> args;
#ifdef HANDSET_EMULATOR
    // A foreign binary needs the emulator; LD_PRELOAD must reach only the
    // emulated program, not the emulator.
    args = {HANDSET_EMULATOR, "-E", std::string("LD_PRELOAD=") + SANDBOX_LIB, PROBE_EXE};
#else
    args = {PROBE_EXE};
#endif
    std::vector<std::string> env;
    for (char** e = environ; *e != nullptr; ++e) {
        const std::string v = *e;
        if (v.rfind("LD_PRELOAD=", 0) != 0 && v.rfind("SANDBOX_", 0) != 0 &&
            v.rfind("ASAN_OPTIONS=", 0) != 0) {
            env.push_back(v);
        }
    }
#ifndef HANDSET_EMULATOR
    env.push_back(std::string("LD_PRELOAD=") + SANDBOX_LIB);
#endif
    env.push_back("SANDBOX_ROOT=" + root);
    env.push_back(std::string("SANDBOX_PLUGINS=") + PLUGIN_LIB);
    // A sanitized program must normally load the sanitizer first.
    env.push_back("ASAN_OPTIONS=verify_asan_link_order=0:detect_leaks=0");

    std::vector<char*> argv, envp;
    for (auto& a : args) argv.push_back(a.data());
    argv.push_back(nullptr);
    for (auto& e : env) envp.push_back(e.data());
    envp.push_back(nullptr);

    int pipefd[2];
    EXPECT_EQ(pipe(pipefd), 0);
    posix_spawn_file_actions_t fa;
    posix_spawn_file_actions_init(&fa);
    posix_spawn_file_actions_adddup2(&fa, pipefd[1], 1);
    posix_spawn_file_actions_addclose(&fa, pipefd[0]);
    pid_t pid = -1;
    const int rc = posix_spawn(&pid, argv[0], &fa, nullptr, argv.data(), envp.data());
    posix_spawn_file_actions_destroy(&fa);
    close(pipefd[1]);
    ProbeRun r{-1, ""};
    if (rc != 0) {
        close(pipefd[0]);
        ADD_FAILURE() << "spawn " << argv[0] << ": " << rc;
        return r;
    }
    char buf[512];
    ssize_t n;
    while ((n = read(pipefd[0], buf, sizeof buf)) > 0) r.out.append(buf, static_cast<size_t>(n));
    close(pipefd[0]);
    waitpid(pid, &r.status, 0);
    return r;
}

TEST(SandboxPreload, ServesAnUnmodifiedProgram) {
    testsupport::SandboxRoot root;
    root.write_file("/data/in.txt", "from the sandbox\n");
    const ProbeRun r = run_probe(root.dir());
    ASSERT_TRUE(WIFEXITED(r.status) && WEXITSTATUS(r.status) == 0) << r.out;
    EXPECT_EQ(r.out,
              "read: from the sandbox\n"
              "ioctl: 9\n"
              "ioctl read: 0 1 8\n"
              "other: No such file or directory\n"
              "clock: 1000 -> 1090\n");
    EXPECT_EQ(root.read_file("/data/out.txt"), "written by probe\n");
}

}  // namespace
