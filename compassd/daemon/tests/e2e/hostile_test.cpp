// compassd in a hostile environment: started with standard descriptors
// closed, sent the signals a session or a vanished log reader brings, and
// reopened in another heading than it was closed in.
#include <gtest/gtest.h>

#include <fcntl.h>
#include <signal.h>
#include <unistd.h>

#include <cmath>
#include <cstdio>
#include <fstream>
#include <sstream>
#include <string>

#include "harness.h"
#include "testsupport/run_preloaded.h"

namespace e2e {
namespace {

// Opened at 0.5 s and never closed within the test's patience.
const char* kOpenForADay = "seed 5\nat 0.5 open\nstart 0 0 0\nhold 86400\n";

// The flags of a descriptor of a running process, from /proc.
long descriptor_flags(pid_t pid, int fd) {
    std::ifstream in("/proc/" + std::to_string(pid) + "/fdinfo/" + std::to_string(fd));
    std::string line;
    while (std::getline(in, line)) {
        if (line.rfind("flags:", 0) == 0) return std::strtol(line.c_str() + 6, nullptr, 8);
    }
    return -1;
}

std::string descriptor_target(pid_t pid, int fd) {
    char target[256] = {};
    const std::string link = "/proc/" + std::to_string(pid) + "/fd/" + std::to_string(fd);
    const ssize_t n = readlink(link.c_str(), target, sizeof target - 1);
    return n > 0 ? std::string(target, static_cast<size_t>(n)) : "";
}

// Started without standard input and output, compassd fills them with
// /dev/null before opening anything: the device node (whose descriptor
// the sandbox opens with O_PATH) gets a number of its own.
TEST(Hostile, ClosedStandardDescriptorsAreFilledBeforeTheDeviceOpens) {
    Options o = options_for(kOpenForADay);
    o.closed = {0, 1};
    Root root;
    Session s(root, o);
    ASSERT_TRUE(s.wait_for_request("\n3.", 120.0)) << "the measurement runs";
    for (int fd = 0; fd <= 1; ++fd) {
        SCOPED_TRACE(fd);
        const long flags = descriptor_flags(s.pid(), fd);
        ASSERT_GE(flags, 0);
        EXPECT_EQ(flags & O_PATH, 0) << "descriptor " << fd << " is the device node's";
        if (!testsupport::BuildEmulator().empty())
            continue;  // the emulator may hold its own files there
        EXPECT_EQ(descriptor_target(s.pid(), fd), "/dev/null");
    }
    s.signal(SIGTERM);
    const RunResult r = s.finish();
    ASSERT_TRUE(r.exited) << r.err;
    EXPECT_EQ(r.exit_code, -6) << r.err;
    EXPECT_TRUE(r.logged_text("Compass Opened.")) << "standard error still carries the log";
}

// In daemon mode SIGHUP and SIGINT end compassd as SIGTERM does: the
// measurement stops and the session's calibration is saved. SIGPIPE, as
// a vanished log reader sends it, is ignored.
TEST(Hostile, SessionSignalsEndTheDaemonCleanlyAndSigpipeIsIgnored) {
    struct Case {
        int first;   // sent first
        int second;  // then this one, or 0
    };
    for (const Case c : {Case{SIGHUP, 0}, Case{SIGINT, 0}, Case{SIGPIPE, SIGTERM}}) {
        SCOPED_TRACE(strsignal(c.first));
        Root root;
        Session s(root, options_for(kOpenForADay));
        ASSERT_TRUE(s.wait_for_request("\n3.", 120.0));
        s.signal(c.first);
        if (c.second != 0) {
            struct timespec pause = {0, 100'000'000};
            nanosleep(&pause, nullptr);
            s.signal(c.second);
        }
        const RunResult r = s.finish();
        ASSERT_TRUE(r.exited) << "killed by the signal; " << r.err;
        EXPECT_EQ(r.exit_code, -6) << r.err;
        EXPECT_TRUE(r.logged_text("Compass Closed."));
        EXPECT_EQ(parameters(r.file("/data/misc/qrnd_set.txt")).size(), 20u) << "saved";
    }
}

// Each opening's first heading is the heading of that moment, not one
// smoothed against the last heading of the previous session (or 0).
TEST(Hostile, FirstHeadingOfEachOpeningIsNotSmoothedAgainstStaleOnes) {
    const char* scenario =
        "seed 11\nat 0.5 open\nat 2.5 close\nat 3.0 open\nat 5.0 close\n"
        "start 120 0 0\nhold 2.6\nmove 0.2 300 0 0\nhold 3\nend 5.5\n";
    const RunResult r = run(options_for(scenario));
    ASSERT_TRUE(r.exited) << r.err;
    int openings = 0;
    for (const auto& [t, what] : r.notes) {
        if (what != "open") continue;
        ++openings;
        SCOPED_TRACE("opening at " + std::to_string(t));
        const Row* first = nullptr;
        for (const Row& w : r.rows) {
            if (w.t > t && (w.selector & 4) != 0) {
                first = &w;
                break;
            }
        }
        ASSERT_NE(first, nullptr);
        EXPECT_LE(std::fabs(heading_difference(first->yaw / 64.0, first->true_az)), 5.0)
            << "published " << first->yaw / 64.0 << " against " << first->true_az;
    }
    EXPECT_EQ(openings, 2);
}

}  // namespace
}  // namespace e2e
