/*
 * Tests the preloaded sandbox from inside the test process, through plain libc calls. Tests that
 * need the sandbox active create a SandboxRoot, and the ones without one expect it to be off. The
 * tests cover handset areas mapped into the root, device nodes answered by a fake::Node, the
 * monotonic clock hook and the thread observer. The call-out tests at the end check that handlers,
 * the clock and the observer run marked as a call-out, while the program's own code runs outside.
 */
#include <gtest/gtest.h>

#include <sys/syscall.h>

#include <dirent.h>
#include <fcntl.h>
#include <pthread.h>
#include <sys/stat.h>
#include <time.h>
#include <unistd.h>

#include <cerrno>
#include <cstdio>
#include <cstdlib>
#include <filesystem>
#include <mutex>
#include <string>
#include <thread>
#include <vector>

#include "fake_node.h"
#include "sandbox/sandbox.h"
#include "testsupport/sandbox_root.h"

namespace fs = std::filesystem;
using testsupport::SandboxRoot;

namespace {

// Existence on the host itself, looked up with the sandbox switched off.
bool host_exists(const std::string& path) {
    // Saves the current root, switches the sandbox off for a single lstat on the host, and
    // restores the root only when one was set (len > 0). lstat counts a symlink as existing
    // without following it.
    char root[4096];
    const int len = sandbox_get_root(root, sizeof root);
    sandbox_set_root(nullptr);
    struct stat st;
    const bool found = ::lstat(path.c_str(), &st) == 0;
    if (len > 0) sandbox_set_root(root);
    return found;
}

// Reads until end of file or the first error; an error just ends the string.
std::string read_all(int fd) {
    std::string s;
    char buf[256];
    ssize_t n;
    while ((n = ::read(fd, buf, sizeof buf)) > 0) s.append(buf, static_cast<size_t>(n));
    return s;
}

TEST(Sandbox, InactiveWithoutRoot) {
    char buf[64];
    // With no root, get_root gives 0 and every path is left untouched.
    EXPECT_EQ(sandbox_get_root(buf, sizeof buf), 0);
    EXPECT_EQ(sandbox_resolve("/data/x", buf, sizeof buf), SANDBOX_UNTOUCHED);
}

TEST(Sandbox, RejectsUnusableRoots) {
    // Refused roots: a relative path, "/" itself, a path inside a handset area, a missing folder,
    // and a file that is not a folder.
    EXPECT_EQ(sandbox_set_root("relative"), -EINVAL);
    EXPECT_EQ(sandbox_set_root("/"), -EINVAL);
    EXPECT_EQ(sandbox_set_root("/data/inside"), -EINVAL) << "a root inside a handset area";
    EXPECT_EQ(sandbox_set_root("/nonexistent-sandbox-root"), -ENOENT);
    EXPECT_EQ(sandbox_set_root("/proc/self/status"), -ENOTDIR);
    char buf[64];
    EXPECT_EQ(sandbox_get_root(buf, sizeof buf), 0) << "a refused root leaves the sandbox off";
}

TEST(Sandbox, HandsetAreasResolveInsideRoot) {
    SandboxRoot root;
    root.write_file("/data/misc/qrnd_set.txt", "calibration\n");
    root.write_file("/system/etc/compass.conf", "3");
    root.write_file("/sys/class/leds/red/brightness", "0\n");

    // The handset path opens the file that write_file put into the root.
    FILE* f = std::fopen("/data/misc/qrnd_set.txt", "r");
    ASSERT_NE(f, nullptr);
    char line[64] = "";
    ASSERT_NE(std::fgets(line, sizeof line, f), nullptr);
    std::fclose(f);
    EXPECT_STREQ(line, "calibration\n");

    const int fd = ::open("/system/etc/compass.conf", O_RDONLY);
    ASSERT_GE(fd, 0);
    EXPECT_EQ(read_all(fd), "3");
    ::close(fd);

    EXPECT_EQ(::access("/sys/class/leds/red/brightness", W_OK), 0);
    // A path inside an area but absent from the root gives ENOENT and does not fall back to the
    // host.
    EXPECT_EQ(::access("/sys/class/leds/amber/brightness", W_OK), -1);
    EXPECT_EQ(errno, ENOENT);

    struct stat st;
    ASSERT_EQ(::stat("/data/misc/qrnd_set.txt", &st), 0);
    // 12 is the length of "calibration\n".
    EXPECT_EQ(st.st_size, 12);
    ASSERT_EQ(::fstatat(AT_FDCWD, "/system/etc/compass.conf", &st, 0), 0);
    EXPECT_EQ(st.st_size, 1);

    // The ".." is resolved before mapping, so this opens the same root file.
    const int at = ::openat(AT_FDCWD, "/data/misc/../misc/qrnd_set.txt", O_RDONLY);
    ASSERT_GE(at, 0);
    EXPECT_EQ(read_all(at), "calibration\n");
    ::close(at);

    DIR* d = ::opendir("/data/misc");
    ASSERT_NE(d, nullptr);
    ::closedir(d);
}

TEST(Sandbox, PathsOutsideTheAreasAreUntouched) {
    // /tmp lies outside every area, so this file is created on the host itself.
    char outside[] = "/tmp/sandbox-outside-XXXXXX";
    const int tmp = ::mkstemp(outside);
    ASSERT_GE(tmp, 0);
    ASSERT_EQ(::write(tmp, "host", 4), 4);
    ::close(tmp);

    SandboxRoot root;
    char out[4096];
    // Outside paths, a look-alike of /data and a relative path all come back as SANDBOX_UNTOUCHED.
    EXPECT_EQ(sandbox_resolve(outside, out, sizeof out), SANDBOX_UNTOUCHED);
    EXPECT_EQ(sandbox_resolve("/database/x", out, sizeof out), SANDBOX_UNTOUCHED);
    EXPECT_EQ(sandbox_resolve("relative/data", out, sizeof out), SANDBOX_UNTOUCHED);

    const int fd = ::open(outside, O_RDONLY);
    ASSERT_GE(fd, 0);
    EXPECT_EQ(read_all(fd), "host");
    ::close(fd);
    EXPECT_EQ(::access("/proc/self/status", R_OK), 0);
    const int null = ::open("/dev/null", O_WRONLY);
    EXPECT_GE(null, 0) << "the host's own /dev/null stays usable";
    ::close(null);
    EXPECT_EQ(::unlink(outside), 0);
}

TEST(Sandbox, UnregisteredDeviceNodesDoNotExist) {
    SandboxRoot root;
    // Even a file that a test puts into the root's dev folder is not a node.
    root.write_file("/dev/qrn5310_dev", "");
    // Each call that looks up a path must report the node as missing, including a plain file
    // placed at the node's path in the root.
    for (const char* path : {"/dev/qrn5310_dev", "/dev/sda", "/dev/input/event0"}) {
        errno = 0;
        EXPECT_EQ(::open(path, O_RDWR), -1) << path;
        EXPECT_EQ(errno, ENOENT) << path;
        errno = 0;
        EXPECT_EQ(std::fopen(path, "r"), nullptr) << path;
        EXPECT_EQ(errno, ENOENT) << path;
        EXPECT_EQ(::access(path, F_OK), -1) << path;
        struct stat st;
        EXPECT_EQ(::stat(path, &st), -1) << path;
        EXPECT_EQ(errno, ENOENT) << path;
    }
}

TEST(Sandbox, NothingIsCreatedOutsideTheRoot) {
    SandboxRoot root;
    root.make_dir("/data/misc");
    // The pid makes the names unique to this run, so host_exists cannot find a file left over from
    // another run.
    const std::string name = "sandbox-probe-" + std::to_string(::getpid());
    const std::string d = "/data/misc/" + name;

    // Every way the code under test might create something.
    const int fd = ::open((d + ".open").c_str(), O_CREAT | O_WRONLY, 0644);
    ASSERT_GE(fd, 0);
    ::close(fd);
    FILE* f = std::fopen((d + ".fopen").c_str(), "w");
    ASSERT_NE(f, nullptr);
    std::fclose(f);
    ASSERT_EQ(::mkdir((d + ".dir").c_str(), 0755), 0);
    // .creat is renamed below, so only .renamed should remain afterwards.
    const int c = ::creat((d + ".creat").c_str(), 0644);
    ASSERT_GE(c, 0);
    ::close(c);
    ASSERT_EQ(::rename((d + ".creat").c_str(), (d + ".renamed").c_str()), 0);
    const int at = ::openat(AT_FDCWD, ("/data/misc/../misc/" + name + ".at").c_str(),
                            O_CREAT | O_WRONLY, 0644);
    ASSERT_GE(at, 0);
    ::close(at);
    // mkstemp rewrites the X's in place; the checks below expect the handset path back with the
    // name filled in.
    std::string tmpl = d + ".XXXXXX";
    const int t = ::mkstemp(tmpl.data());
    ASSERT_GE(t, 0);
    ::close(t);
    EXPECT_EQ(tmpl.find(d + "."), 0u) << "the caller sees the handset path: " << tmpl;
    EXPECT_NE(tmpl.substr(tmpl.size() - 6), "XXXXXX") << "with the chosen name filled in";
    // /sys is a mapped area, so files can be created there inside the root.
    const int sys = ::open(("/sys/" + name).c_str(), O_CREAT | O_WRONLY, 0644);
    ASSERT_GE(sys, 0);
    ::close(sys);
    errno = 0;
    // /dev accepts no new files; only registered nodes exist there.
    EXPECT_EQ(::open(("/dev/" + name).c_str(), O_CREAT | O_WRONLY, 0644), -1);
    EXPECT_EQ(errno, ENOENT) << "/dev holds only registered nodes";

    // Each name must exist in the root and not on the host.
    for (const char* suffix : {".open", ".fopen", ".dir", ".renamed", ".at"}) {
        EXPECT_TRUE(root.exists(d + suffix)) << suffix;
        EXPECT_FALSE(host_exists(d + suffix)) << suffix;
    }
    EXPECT_FALSE(root.exists(d + ".creat"));
    EXPECT_TRUE(root.exists(tmpl));
    EXPECT_FALSE(host_exists(tmpl));
    EXPECT_TRUE(root.exists("/sys/" + name));
    EXPECT_FALSE(host_exists("/sys/" + name));
    EXPECT_FALSE(host_exists("/dev/" + name));
    EXPECT_FALSE(root.exists("/dev/" + name));

    // Removing goes through the root too.
    EXPECT_EQ(::unlink((d + ".open").c_str()), 0);
    EXPECT_FALSE(root.exists(d + ".open"));
    EXPECT_EQ(::rmdir((d + ".dir").c_str()), 0);
    EXPECT_FALSE(root.exists(d + ".dir"));
}

// Each test gets /dev/fake_dev registered with a fresh fake::Node, which records every handler
// call.
class SandboxNode : public ::testing::Test {
protected:
    SandboxRoot root;
    fake::Node node;
    void SetUp() override { root.add_node("/dev/fake_dev", &fake::kOps, &node); }
};

TEST_F(SandboxNode, ReceivesExactRequestCodesAndArgumentBytes) {
    const int fd = ::open("/dev/fake_dev", O_RDWR);
    ASSERT_GE(fd, 0);
    unsigned char block[16];
    // The bytes 0xF0, 0xF1 and so on are all distinct, so any reordering or truncation shows in
    // the comparison.
    for (int i = 0; i < 16; ++i) block[i] = static_cast<unsigned char>(0xF0 ^ i);
    ASSERT_EQ(::ioctl(fd, fake::kWrite16, block), 0);
    unsigned char got[8] = {};
    ASSERT_EQ(::ioctl(fd, fake::kRead8, got), 0);
    EXPECT_EQ(::ioctl(fd, fake::kValue, 0x42), 0x42) << "a plain number passes unchanged";
    ASSERT_EQ(::close(fd), 0);

    // Five calls: open, the three ioctls and close.
    ASSERT_EQ(node.calls.size(), 5u);
    EXPECT_EQ(node.calls[0].op, "open");
    EXPECT_EQ(node.calls[0].fd, fd);
    // Only the access mode of the recorded open flags is checked; other flag bits are not.
    EXPECT_EQ(node.calls[0].request & O_ACCMODE, static_cast<unsigned long>(O_RDWR));
    EXPECT_EQ(node.calls[1].request, fake::kWrite16);
    EXPECT_EQ(node.calls[1].bytes, std::vector<unsigned char>(block, block + 16));
    EXPECT_EQ(node.calls[2].request, fake::kRead8);
    EXPECT_EQ(std::vector<unsigned char>(got, got + 8),
              (std::vector<unsigned char>{1, 2, 3, 4, 5, 6, 7, 8}));
    EXPECT_EQ(node.calls[3].bytes, std::vector<unsigned char>{0x42});
    EXPECT_EQ(node.calls[4].op, "close");
    EXPECT_EQ(node.calls[4].fd, fd);
}

TEST_F(SandboxNode, FailsLikeAKernelDriver) {
    const int fd = ::open("/dev/fake_dev", O_RDWR);
    ASSERT_GE(fd, 0);
    errno = 0;
    // A request the node does not know: the node's -ENOTTY reaches the caller as -1 with errno
    // ENOTTY.
    EXPECT_EQ(::ioctl(fd, _IO(0x5A, 99), nullptr), -1);
    EXPECT_EQ(errno, ENOTTY);
    errno = 0;
    // Address 16 lies in the first page, which is not mapped, so copying from it fails with EFAULT
    // instead of crashing.
    EXPECT_EQ(::ioctl(fd, fake::kWrite16, reinterpret_cast<void*>(16)), -1);
    EXPECT_EQ(errno, EFAULT) << "an unmapped argument is refused, not followed";
    errno = 0;
    EXPECT_EQ(::ioctl(fd, fake::kRead8, nullptr), -1);
    EXPECT_EQ(errno, EFAULT);
    // A read-only page cannot receive the driver's answer.
    errno = 0;
    // The string literal is in read-only memory, so copying the reply into it fails.
    EXPECT_EQ(::ioctl(fd, fake::kRead8, const_cast<char*>("read-only text")), -1);
    EXPECT_EQ(errno, EFAULT);
    ::close(fd);
    errno = 0;
    // -1 was never a descriptor, so the call fails with EBADF whatever the request.
    EXPECT_EQ(::ioctl(-1, fake::kRead8, nullptr), -1);
    EXPECT_EQ(errno, EBADF) << "a closed descriptor, whatever the request";
}

TEST_F(SandboxNode, ServesReadWriteAndLooksLikeADevice) {
    const int fd = ::open("/dev/fake_dev", O_RDWR);
    ASSERT_GE(fd, 0);
    char buf[8] = {};
    // The node answers 3 bytes; buf was zeroed, so "abc" is still NUL-terminated.
    EXPECT_EQ(::read(fd, buf, sizeof buf), 3);
    EXPECT_STREQ(buf, "abc");
    EXPECT_EQ(::write(fd, "xy", 2), 2);
    ::close(fd);
    // Index 2 because the node recorded open, read and then write.
    EXPECT_EQ(node.calls[2].bytes, (std::vector<unsigned char>{'x', 'y'}));

    struct stat st;
    ASSERT_EQ(::stat("/dev/fake_dev", &st), 0);
    // stat presents the node as a character device.
    EXPECT_TRUE(S_ISCHR(st.st_mode));
    EXPECT_EQ(::access("/dev/fake_dev", R_OK | W_OK), 0);
    errno = 0;
    // stdio on a node is refused with EOPNOTSUPP.
    EXPECT_EQ(std::fopen("/dev/fake_dev", "r"), nullptr) << "nodes speak ioctl, not stdio";
    EXPECT_EQ(errno, EOPNOTSUPP);
    // Nodes cannot be removed through the file system, only unregistered.
    EXPECT_EQ(::unlink("/dev/fake_dev"), -1);
    EXPECT_EQ(errno, EACCES);
}

// Only the node's handlers serve its descriptor: what reaches the kernel
// directly (libc's internal writes behind stdio or a log library, raw system
// calls) is refused instead of landing silently somewhere.
TEST_F(SandboxNode, AccessOutsideTheHandlersIsRefused) {
    const int fd = ::open("/dev/fake_dev", O_RDWR);
    ASSERT_GE(fd, 0);
    char buf[4] = {};
    struct Raw {
        const char* what;
        long rc;
    };
    // Raw system calls bypass the interposed entry points, yet they must fail rather than read or
    // write anything.
    const Raw raw[] = {
        {"write", syscall(SYS_write, fd, "x", 1)},
        {"read", syscall(SYS_read, fd, buf, sizeof buf)},
    };
    for (const Raw& r : raw) {
        SCOPED_TRACE(r.what);
        EXPECT_EQ(r.rc, -1);
    }
    // The duplicate goes to stdio, whose flush writes through libc's internal path. If fdopen
    // fails, the copy is closed directly.
    const int copy = ::dup(fd);
    ASSERT_GE(copy, 0);
    FILE* f = fdopen(copy, "w");
    if (f != nullptr) {
        std::fputs("log line\n", f);
        EXPECT_NE(std::fflush(f), 0) << "stdio's own write went through";
        std::fclose(f);
    } else {
        ::close(copy);
    }
    ::close(fd);
    // Neither the raw write nor stdio's write reached the node's write handler.
    for (const auto& c : node.calls) EXPECT_NE(c.op, "write");
}

TEST_F(SandboxNode, RegistrationRules) {
    // Refused registrations: a path already registered, a path outside /dev, the host's /dev/null,
    // and null handlers. Unregistering an unknown path gives -ENOENT.
    EXPECT_EQ(sandbox_register_node("/dev/fake_dev", &fake::kOps, &node), -EEXIST);
    EXPECT_EQ(sandbox_register_node("/data/not_dev", &fake::kOps, &node), -EINVAL);
    EXPECT_EQ(sandbox_register_node("/dev/null", &fake::kOps, &node), -EINVAL);
    EXPECT_EQ(sandbox_register_node("/dev/x", nullptr, &node), -EINVAL);
    EXPECT_EQ(sandbox_unregister_node("/dev/never"), -ENOENT);

    // A descriptor opened before unregistering keeps its driver until closed.
    const int fd = ::open("/dev/fake_dev", O_RDWR);
    ASSERT_GE(fd, 0);
    ASSERT_EQ(sandbox_unregister_node("/dev/fake_dev"), 0);
    // The descriptor kept the node's handlers after unregistering, so kValue still returns 7.
    EXPECT_EQ(::ioctl(fd, fake::kValue, 7), 7);
    ::close(fd);
    EXPECT_EQ(::open("/dev/fake_dev", O_RDWR), -1);
    EXPECT_EQ(errno, ENOENT);
    ASSERT_EQ(sandbox_register_node("/dev/fake_dev", &fake::kOps, &node), 0);  // for TearDown
}

TEST_F(SandboxNode, RefusedOpenLeavesNoDescriptor) {
    // Only open is given, and it refuses, so the null handlers are never called.
    static const sandbox_node_ops busy = {[](void*, int, int) { return -EBUSY; }, nullptr, nullptr,
                                          nullptr, nullptr};
    root.add_node("/dev/busy", &busy, nullptr);
    errno = 0;
    EXPECT_EQ(::open("/dev/busy", O_RDWR), -1);
    EXPECT_EQ(errno, EBUSY);
    // The descriptor number it held is free again, and not a node.
    const int fd = ::open("/dev/null", O_RDWR);
    ASSERT_GE(fd, 0);
    EXPECT_EQ(::write(fd, "x", 1), 1);
    ::close(fd);
}

// A clock that only moves when someone sleeps on it.
struct FakeClock {
    // Starts at 1000 s, counted in nanoseconds.
    int64_t now_ns = 1'000'000'000'000;
    int sleeps = 0;
    static FakeClock* of(void* ctx) { return static_cast<FakeClock*>(ctx); }
    static int gettime(void* ctx, clockid_t, timespec* ts) {
        ts->tv_sec = static_cast<time_t>(of(ctx)->now_ns / 1'000'000'000);
        ts->tv_nsec = static_cast<long>(of(ctx)->now_ns % 1'000'000'000);
        return 0;
    }
    static int sleep(void* ctx, clockid_t, int flags, const timespec* req, timespec* rem) {
        FakeClock* c = of(ctx);
        const int64_t t = int64_t{req->tv_sec} * 1'000'000'000 + req->tv_nsec;
        // An absolute sleep only moves the clock forward, never back; a relative sleep adds its
        // length.
        c->now_ns = (flags & TIMER_ABSTIME) ? std::max(c->now_ns, t) : c->now_ns + t;
        ++c->sleeps;
        if (rem != nullptr) *rem = {0, 0};
        return 0;
    }
};

TEST(SandboxClock, MonotonicTimeAndSleepsFollowTheHook) {
    FakeClock fake;
    static const sandbox_clock_ops ops = {FakeClock::gettime, FakeClock::sleep};
    // The clock reads ops and fake until it is replaced; the reset at the end of the test
    // uninstalls it.
    sandbox_set_clock(&ops, &fake);

    timespec ts{};
    ASSERT_EQ(::clock_gettime(CLOCK_MONOTONIC, &ts), 0);
    EXPECT_EQ(ts.tv_sec, 1000);
    const timespec ten_ms = {0, 10'000'000};
    EXPECT_EQ(::nanosleep(&ten_ms, nullptr), 0);
    const timespec at = {2000, 5};
    EXPECT_EQ(::clock_nanosleep(CLOCK_MONOTONIC, TIMER_ABSTIME, &at, nullptr), 0);
    EXPECT_EQ(::sleep(3), 0u);
    EXPECT_EQ(::usleep(250), 0);
    ASSERT_EQ(::clock_gettime(CLOCK_MONOTONIC, &ts), 0);
    // Traced: 1000 s, plus 10 ms, then an absolute sleep to 2000 s 5 ns, plus 3 s, plus 250 µs,
    // gives 2003 s 250005 ns.
    EXPECT_EQ(ts.tv_sec, 2003);
    EXPECT_EQ(ts.tv_nsec, 250'005);
    // nanosleep, clock_nanosleep, sleep and usleep each reach the hook once.
    EXPECT_EQ(fake.sleeps, 4);

    // The wall clock is not virtual.
    ASSERT_EQ(::clock_gettime(CLOCK_REALTIME, &ts), 0);
    // CLOCK_REALTIME still comes from the host, not from the fake clock.
    EXPECT_GT(ts.tv_sec, 1'600'000'000);

    sandbox_set_clock(nullptr, nullptr);
    ASSERT_EQ(::clock_gettime(CLOCK_MONOTONIC, &ts), 0);
    // Once the hook is removed, CLOCK_MONOTONIC comes from the host again.
    EXPECT_NE(ts.tv_sec, 2003);
}

// Records thread events in order, as a virtual clock would count them.
struct ThreadLog {
    std::mutex lock;
    std::vector<std::string> events;
    // The thread handle passed to each exiting call, checked against the handle pthread_create
    // returned.
    std::vector<pthread_t> exited;

    static ThreadLog* of(void* ctx) { return static_cast<ThreadLog*>(ctx); }
    void add(const std::string& e) {
        std::lock_guard<std::mutex> hold(lock);
        events.push_back(e);
    }
    static void started(void* ctx) { of(ctx)->add("started"); }
    static void start_failed(void* ctx) { of(ctx)->add("start_failed"); }
    static void exiting(void* ctx, pthread_t self) {
        ThreadLog* log = of(ctx);
        log->add("exiting");
        // add has already released lock, so taking it again here does not deadlock the
        // non-recursive mutex.
        std::lock_guard<std::mutex> hold(log->lock);
        log->exited.push_back(self);
    }
    static void join_begin(void* ctx, pthread_t) { of(ctx)->add("join_begin"); }
    static void join_end(void* ctx, pthread_t) { of(ctx)->add("join_end"); }
};

// create_error is null, so no creation is refused.
const sandbox_thread_ops kThreadLogOps = {ThreadLog::started,  ThreadLog::start_failed,
                                          ThreadLog::exiting,  ThreadLog::join_begin,
                                          ThreadLog::join_end, nullptr};

void* returns_at_once(void* arg) {
    return arg;
}
void* leaves_through_pthread_exit(void* arg) {
    // Never returns; the routine's result reaches the joiner through pthread_exit.
    pthread_exit(arg);
    return nullptr;
}

TEST(SandboxThreads, ObserverSeesStartEndAndJoinOfEachThread) {
    ThreadLog log;
    sandbox_set_thread_observer(&kThreadLogOps, &log);
    int token = 7;
    // One routine returns normally and the other leaves through pthread_exit; both must be
    // reported the same way.
    for (auto* routine : {returns_at_once, leaves_through_pthread_exit}) {
        pthread_t t;
        ASSERT_EQ(pthread_create(&t, nullptr, routine, &token), 0);
        void* result = nullptr;
        ASSERT_EQ(pthread_join(t, &result), 0);
        EXPECT_EQ(result, &token) << "the routine's result reaches the joiner";
        ASSERT_FALSE(log.exited.empty());
        EXPECT_TRUE(pthread_equal(log.exited.back(), t)) << "exiting names the thread itself";
    }
    // A third thread, so three groups of four events are expected.
    std::thread([] {}).join();  // the standard library's threads go the same way
    sandbox_set_thread_observer(nullptr, nullptr);

    const std::vector<std::string> one = {"started", "exiting", "join_begin", "join_end"};
    std::vector<std::string> expected;
    for (int i = 0; i < 3; ++i) expected.insert(expected.end(), one.begin(), one.end());
    // A thread may end before or after its joiner starts waiting.
    std::vector<std::string> got = log.events;
    // Within each group of four, a join_begin seen before exiting is swapped, so both orders
    // compare equal to expected.
    for (std::size_t i = 0; i + 4 <= got.size(); i += 4) {
        if (got[i + 1] == "join_begin" && got[i + 2] == "exiting")
            std::swap(got[i + 1], got[i + 2]);
    }
    EXPECT_EQ(got, expected);
}

// Returns a positive error number, which pthread_create then returns as its own result.
int refuse_with_eagain(void* ctx) {
    ThreadLog::of(ctx)->add("asked");
    return EAGAIN;
}

void* must_not_run(void* arg) {
    *static_cast<bool*>(arg) = true;
    return nullptr;
}

TEST(SandboxThreads, AnObserverCanMakeACreationFail) {
    ThreadLog log;
    sandbox_thread_ops ops = kThreadLogOps;
    ops.create_error = refuse_with_eagain;
    sandbox_set_thread_observer(&ops, &log);
    bool ran = false;
    pthread_t t;
    EXPECT_EQ(pthread_create(&t, nullptr, must_not_run, &ran), EAGAIN);
    sandbox_set_thread_observer(nullptr, nullptr);
    // Gives a thread that was wrongly started time to set ran.
    usleep(10'000);
    EXPECT_FALSE(ran);
    // Only the refusal hook ran: no started and no start_failed.
    EXPECT_EQ(log.events, std::vector<std::string>{"asked"})
        << "nothing started, nothing to report";
}

TEST(SandboxThreads, EndIsReportedOnlyToTheObserverThatSawTheStart) {
    ThreadLog first, second;
    std::mutex gate;
    // The gate holds the worker until the second observer is installed. The worker starts under
    // first, so its end goes to neither observer; second sees only the main thread's join.
    gate.lock();
    sandbox_set_thread_observer(&kThreadLogOps, &first);
    std::thread worker([&gate] { std::lock_guard<std::mutex> wait(gate); });
    sandbox_set_thread_observer(&kThreadLogOps, &second);
    gate.unlock();
    worker.join();
    sandbox_set_thread_observer(nullptr, nullptr);
    EXPECT_EQ(first.events, std::vector<std::string>{"started"});
    EXPECT_EQ(second.events, (std::vector<std::string>{"join_begin", "join_end"}));

    // Only the count is checked: no observer is installed, so nothing new is recorded.
    std::thread([] {}).join();  // with no observer nothing is reported
    EXPECT_EQ(second.events.size(), 2u);
}

}  // namespace

namespace {

// Asks sandbox_in_callout from inside the clock hook and the thread observer.
struct CalloutWitness {
    // One value of sandbox_in_callout for each hook call, taken while the hook runs.
    std::mutex lock;
    std::vector<int> seen;
    void note() {
        std::lock_guard<std::mutex> hold(lock);
        seen.push_back(sandbox_in_callout());
    }
    static CalloutWitness* of(void* ctx) { return static_cast<CalloutWitness*>(ctx); }
    static int gettime(void* ctx, clockid_t, timespec* ts) {
        of(ctx)->note();
        *ts = {5, 0};
        return 0;
    }
    static int sleep(void* ctx, clockid_t, int, const timespec*, timespec*) {
        of(ctx)->note();
        return 0;
    }
    static void started(void* ctx) { of(ctx)->note(); }
    static void start_failed(void* ctx) { of(ctx)->note(); }
    static void exiting(void* ctx, pthread_t) { of(ctx)->note(); }
    static void join_begin(void* ctx, pthread_t) { of(ctx)->note(); }
    static void join_end(void* ctx, pthread_t) { of(ctx)->note(); }
};

void* asks_outside(void*) {
    // Passes the thread's own in_callout value back as its result, so 0 becomes nullptr.
    return reinterpret_cast<void*>(static_cast<intptr_t>(sandbox_in_callout()));
}

}  // namespace

TEST_F(SandboxNode, HandlersRunInsideACallOutAndTheProgramOutside) {
    EXPECT_EQ(sandbox_in_callout(), 0);
    const int fd = ::open("/dev/fake_dev", O_RDWR);
    ASSERT_GE(fd, 0);
    EXPECT_EQ(::ioctl(fd, fake::kValue, 7), 7);
    char buf[4];
    EXPECT_EQ(::read(fd, buf, sizeof buf), 3);
    EXPECT_EQ(::write(fd, "xy", 2), 2);
    EXPECT_EQ(::close(fd), 0);
    // The mark ends when each handler returns, so the program's code runs outside.
    EXPECT_EQ(sandbox_in_callout(), 0) << "the mark ends with the handler";
    ASSERT_EQ(node.calls.size(), 5u);
    // Every handler, open and close included, ran marked as a call-out.
    for (const fake::Call& c : node.calls) EXPECT_EQ(c.in_callout, 1) << c.op;
}

TEST(SandboxCallOut, ClockHookAndThreadObserverRunInsideACallOut) {
    CalloutWitness w;
    static const sandbox_clock_ops clock_ops = {CalloutWitness::gettime, CalloutWitness::sleep};
    static const sandbox_thread_ops thread_ops = {
        CalloutWitness::started,    CalloutWitness::start_failed, CalloutWitness::exiting,
        CalloutWitness::join_begin, CalloutWitness::join_end,     nullptr};
    sandbox_set_clock(&clock_ops, &w);
    sandbox_set_thread_observer(&thread_ops, &w);
    timespec ts{};
    EXPECT_EQ(::clock_gettime(CLOCK_MONOTONIC, &ts), 0);
    const timespec ms = {0, 1'000'000};
    EXPECT_EQ(::nanosleep(&ms, nullptr), 0);
    EXPECT_EQ(::usleep(10), 0);
    pthread_t t;
    ASSERT_EQ(pthread_create(&t, nullptr, asks_outside, nullptr), 0);
    // Preset to a non-null value, so the check below fails if the join does not overwrite it.
    void* thread_saw = reinterpret_cast<void*>(1);
    ASSERT_EQ(pthread_join(t, &thread_saw), 0);
    sandbox_set_thread_observer(nullptr, nullptr);
    sandbox_set_clock(nullptr, nullptr);

    EXPECT_EQ(thread_saw, nullptr) << "the new thread's own code runs outside";
    EXPECT_EQ(sandbox_in_callout(), 0);
    // gettime, two sleeps, started, exiting, join_begin, join_end, and any
    // clock reads of the threads library itself
    ASSERT_GE(w.seen.size(), 7u);
    for (int v : w.seen) EXPECT_EQ(v, 1);
}
