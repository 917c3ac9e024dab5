// Injected file faults and the program's call counters.
#include <gtest/gtest.h>

#include <fcntl.h>
#include <signal.h>
#include <sys/wait.h>
#include <unistd.h>

#include <cerrno>
#include <cstdio>
#include <string>

#include "sandbox/sandbox.h"
#include "testsupport/sandbox_root.h"

namespace {

using testsupport::SandboxRoot;

// A handset path under /sys, which the sandbox maps into the test's root.
constexpr const char* kLed = "/sys/class/leds/red/brightness";

// Value-initialised, so every field starts at zero; each test sets only the fields it exercises.
sandbox_file_fault Fault() {
    return sandbox_file_fault{};
}

int OpenLed(int flags = O_RDWR) {
    return ::open(kLed, flags);
}

TEST(SandboxFileFaults, OpenAndAccessFailOnlyForTheFaultedPath) {
    SandboxRoot root;
    root.write_file(kLed, "0\n");
    root.write_file("/sys/class/leds/green/brightness", "0\n");
    sandbox_file_fault f = Fault();
    f.open_error = EACCES;
    f.access_error = EROFS;
    // Named through another spelling of the same path.
    ASSERT_EQ(sandbox_set_file_fault("/sys/class//leds/./red/brightness", &f), 0);

    // errno is cleared before each call, so each check sees the error of that call alone.
    errno = 0;
    EXPECT_EQ(OpenLed(), -1);
    EXPECT_EQ(errno, EACCES);
    errno = 0;
    // fopen reaches the same open fault as open.
    EXPECT_EQ(std::fopen(kLed, "r"), nullptr);
    EXPECT_EQ(errno, EACCES);
    errno = 0;
    EXPECT_EQ(::access(kLed, W_OK), -1);
    EXPECT_EQ(errno, EROFS);
    // faccessat takes the same access fault as access.
    EXPECT_EQ(::faccessat(AT_FDCWD, kLed, W_OK, 0), -1);

    const int other = ::open("/sys/class/leds/green/brightness", O_RDWR);
    EXPECT_GE(other, 0) << "another file is untouched";
    ::close(other);
    EXPECT_EQ(::access("/sys/class/leds/green/brightness", W_OK), 0);

    // A null fault removes the setting for that path.
    ASSERT_EQ(sandbox_set_file_fault(kLed, nullptr), 0);
    const int fd = OpenLed();
    EXPECT_GE(fd, 0) << "removing the fault restores the file";
    ::close(fd);
}

TEST(SandboxFileFaults, AWriteFailsMidwayAfterTheGivenBytes) {
    SandboxRoot root;
    root.write_file(kLed, "");
    sandbox_file_fault f = Fault();
    f.write_error = ENOSPC;
    // With write_after 2, the first write of 4 bytes crosses the mark: 2 bytes go through and the
    // file holds "51". The next write has no room left and fails with ENOSPC.
    f.write_after = 2;
    ASSERT_EQ(sandbox_set_file_fault(kLed, &f), 0);

    const int fd = OpenLed();
    ASSERT_GE(fd, 0);
    EXPECT_EQ(::write(fd, "512\n", 4), 2) << "the write that crosses the mark is cut short";
    errno = 0;
    EXPECT_EQ(::write(fd, "2\n", 2), -1);
    EXPECT_EQ(errno, ENOSPC);
    ::close(fd);
    EXPECT_EQ(root.read_file(kLed), "51");

    // Every descriptor starts counting afresh; with no room at all the first write fails.
    f.write_error = EIO;
    // With no room at all, the first write on the new descriptor fails with EIO. O_TRUNC has
    // emptied the file, so it stays empty.
    f.write_after = 0;
    ASSERT_EQ(sandbox_set_file_fault(kLed, &f), 0);
    const int again = OpenLed(O_RDWR | O_TRUNC);
    ASSERT_GE(again, 0);
    errno = 0;
    EXPECT_EQ(::write(again, "7\n", 2), -1);
    EXPECT_EQ(errno, EIO);
    ::close(again);
    EXPECT_EQ(root.read_file(kLed), "");
}

TEST(SandboxFileFaults, ShortWritesReportTheBytesTheyMoved) {
    SandboxRoot root;
    root.write_file(kLed, "");
    sandbox_file_fault f = Fault();
    // short_write 1 lets each write move one byte: "255\n" writes '2' and "55\n" writes '5', which
    // leaves "25" in the file.
    f.short_write = 1;
    ASSERT_EQ(sandbox_set_file_fault(kLed, &f), 0);
    const int fd = OpenLed();
    ASSERT_GE(fd, 0);
    EXPECT_EQ(::write(fd, "255\n", 4), 1);
    EXPECT_EQ(::write(fd, "55\n", 3), 1);
    ::close(fd);
    EXPECT_EQ(root.read_file(kLed), "25");
}

TEST(SandboxFileFaults, ADescriptorKeepsTheFaultItWasOpenedWith) {
    SandboxRoot root;
    root.write_file(kLed, "");
    // Opened while no fault is set, so this descriptor never gets one, even after the fault is set
    // below.
    const int before = OpenLed();
    ASSERT_GE(before, 0);
    sandbox_file_fault f = Fault();
    f.write_error = EIO;
    ASSERT_EQ(sandbox_set_file_fault(kLed, &f), 0);
    const int during = OpenLed();
    ASSERT_GE(during, 0);
    // Clearing the settings does not take the fault back from during, which was opened while it
    // was set.
    sandbox_clear_file_faults();

    EXPECT_EQ(::write(before, "1\n", 2), 2) << "opened before the fault was set";
    EXPECT_EQ(::write(during, "1\n", 2), -1) << "opened while it was set";
    ::close(during);
    // The number comes back for a file without a fault and must not inherit it.
    const int reused = ::open("/data/plain", O_RDWR | O_CREAT, 0644);
    // If a freed number kept its old fault, this write would fail with EIO.
    ASSERT_GE(reused, 0);
    EXPECT_EQ(::write(reused, "1\n", 2), 2);
    ::close(reused);
    ::close(before);
}

TEST(SandboxFileFaults, AFailingCloseStillReleasesTheDescriptor) {
    SandboxRoot root;
    root.write_file(kLed, "");
    sandbox_file_fault f = Fault();
    f.close_error = EIO;
    ASSERT_EQ(sandbox_set_file_fault(kLed, &f), 0);
    const int fd = OpenLed();
    ASSERT_GE(fd, 0);
    EXPECT_EQ(::write(fd, "12\n", 3), 3) << "writes are not touched";
    errno = 0;
    // The close error is reported, but the descriptor is released anyway, as the fcntl check below
    // shows.
    EXPECT_EQ(::close(fd), -1);
    EXPECT_EQ(errno, EIO);
    errno = 0;
    EXPECT_EQ(::fcntl(fd, F_GETFD), -1) << "the number is free after the failed close";
    EXPECT_EQ(errno, EBADF);
    errno = 0;
    // The number was already released by the failed close, so the sandbox adds nothing and the
    // host reports EBADF.
    EXPECT_EQ(::close(fd), -1) << "a second close is the program's own fault";
    EXPECT_EQ(errno, EBADF);
    EXPECT_EQ(root.read_file(kLed), "12\n");

    sandbox_clear_file_faults();
    const int reused = OpenLed();
    ASSERT_GE(reused, 0);
    // The cleared table gives the new descriptor no close fault, even when it gets the same
    // number.
    EXPECT_EQ(::close(reused), 0) << "a number reused without the fault closes cleanly";
}

TEST(SandboxFileFaults, TheProcessIsKilledAtTheChosenWrite) {
    SandboxRoot root;
    root.write_file(kLed, "");
    sandbox_file_fault f = Fault();
    // The first write of 9 bytes is cut to 3 by short_write, which leaves "H51". kill_at_write 2
    // ends the process at the second write, before any of its bytes are written.
    f.short_write = 3;
    f.kill_at_write = 2;
    ASSERT_EQ(sandbox_set_file_fault(kLed, &f), 0);
    // The kill must hit a child, not the test runner. The fault is set before fork, so the child
    // gets a copy of the table.
    const pid_t child = fork();
    ASSERT_GE(child, 0);
    if (child == 0) {
        const int fd = OpenLed();
        // Exit codes 1 and 2 tell apart which step failed, and the assertion message prints the
        // code.
        if (fd < 0) _exit(1);
        if (::write(fd, "H512P5G96", 9) != 3) _exit(2);
        ::write(fd, "2P5G96", 6);
        _exit(3);  // not reached: the second write kills
    }
    int status = 0;
    ASSERT_EQ(waitpid(child, &status, 0), child);
    ASSERT_TRUE(WIFSIGNALED(status)) << "exit status " << WEXITSTATUS(status);
    EXPECT_EQ(WTERMSIG(status), SIGKILL);
    EXPECT_EQ(root.read_file(kLed), "H51")
        << "the first write went through, the second never began";
}

TEST(SandboxFileFaults, BadSettingsAreRefused) {
    SandboxRoot root;
    sandbox_file_fault f = Fault();
    EXPECT_EQ(sandbox_set_file_fault("relative/path", &f), -EINVAL);
    EXPECT_EQ(sandbox_set_file_fault(nullptr, &f), -EINVAL);
    // Negative counts are refused for write_after and for kill_at_write alike.
    f.write_after = -1;
    EXPECT_EQ(sandbox_set_file_fault(kLed, &f), -EINVAL);
    f = Fault();
    f.kill_at_write = -1;
    EXPECT_EQ(sandbox_set_file_fault(kLed, &f), -EINVAL);
    f = Fault();
    int set = 0;
    // The loop stops at the first refusal, so set counts the paths that were accepted, without the
    // test knowing the table's size.
    for (int i = 0;
         i < 100 && sandbox_set_file_fault(("/data/f" + std::to_string(i)).c_str(), &f) == 0; ++i) {
        ++set;
    }
    EXPECT_LT(set, 100) << "the table is bounded and says so";
    // Once the table is full, a new path gets -ENOSPC.
    EXPECT_EQ(sandbox_set_file_fault("/data/one-more", &f), -ENOSPC);
}

TEST(SandboxCallCounts, CountTheProgramsOwnCalls) {
    SandboxRoot root;
    root.write_file(kLed, "");
    // The reset zeroes the counters, so only the calls below are counted.
    sandbox_reset_call_counts();
    const int fd = OpenLed();
    ASSERT_GE(fd, 0);
    ASSERT_EQ(::write(fd, "1\n", 2), 2);
    ASSERT_EQ(::write(fd, "2\n", 2), 2);
    char c;
    // pread is not interposed, so it adds nothing to the read count, which stays at 0.
    ASSERT_EQ(::pread(fd, &c, 1, 0), 1);  // not interposed: not counted
    ::close(fd);
    ::access(kLed, W_OK);
    sandbox_call_counts n{};
    sandbox_get_call_counts(&n);
    // One open by OpenLed, two writes, one close and one access; read and ioctl were never called.
    EXPECT_EQ(n.open, 1u);
    EXPECT_EQ(n.write, 2u);
    EXPECT_EQ(n.close, 1u);
    EXPECT_EQ(n.access, 1u);
    EXPECT_EQ(n.read, 0u);
    EXPECT_EQ(n.ioctl, 0u);
    sandbox_reset_call_counts();
    sandbox_get_call_counts(&n);
    // After the reset, every counter is back at zero.
    EXPECT_EQ(n.open + n.write + n.close + n.access, 0u);
}

}  // namespace
