// compassd's start-up, exit codes and control loop, run in-process against
// the scripted driver.
#include <gtest/gtest.h>

#include <pthread.h>
#include <signal.h>
#include <unistd.h>

#include <algorithm>
#include <atomic>
#include <cerrno>
#include <cstdio>
#include <cstring>
#include <string>
#include <thread>
#include <vector>

#include "../compassd.h"
#include "../measure_loop.h"
#include "../qr5310_registers.h"
#include "../report.h"
#include "driver_fixture.h"

using namespace compassd;

namespace {

// The daemon's start-up and loops on the scripted driver, through the unit
// tests' one fixture; CompassdMain opens the node itself.
class CompassdMainTest : public DriverTest {
protected:
    void SetUp() override {
        DriverTest::SetUp();
        QRD_DeinitDevice();
        root.make_dir("/data/misc");
        drv.layout = 1;
        drv.regs[reg::kAsax] = 128;
        drv.regs[reg::kAsay] = 128;
        drv.regs[reg::kAsaz] = 128;
    }
    void TearDown() override {
        sandbox_set_thread_observer(nullptr, nullptr);
        DriverTest::TearDown();
    }

    // Makes every pthread_create fail with EAGAIN, through the sandbox's
    // thread observer, as a system out of threads would.
    void FailThreadCreation() {
        static const sandbox_thread_ops kOps = {[](void*) {},
                                                [](void*) {},
                                                [](void*, pthread_t) {},
                                                [](void*, pthread_t) {},
                                                [](void*, pthread_t) {},
                                                [](void*) { return EAGAIN; }};
        sandbox_set_thread_observer(&kOps, nullptr);
    }

    int run(std::vector<std::string> args) {
        args.insert(args.begin(), "compassd");
        std::vector<char*> argv;
        for (auto& a : args) argv.push_back(a.data());
        argv.push_back(nullptr);
        optind = 0;
        return CompassdMain(static_cast<int>(args.size()), argv.data());
    }
    std::vector<std::string> texts() const { return log.texts("QRND2"); }
    bool logged(const std::string& text) const {
        for (const auto& t : texts()) {
            if (t == text) return true;
        }
        return false;
    }
};

TEST_F(CompassdMainTest, BannersFrameEveryRun) {
    drv.fail_with[0x8004A106] = EIO;  // the open wait fails at once
    EXPECT_EQ(run({}), -4);
    const auto lines = log.lines();
    ASSERT_GE(lines.size(), 6u);
    EXPECT_EQ(lines[0], (testsupport::LogLine{4, "QRND2",
                                              "QR5310/B for Android v20110826 (Library: v1.0.0.120) started."}));
    EXPECT_EQ(lines[1].text, "Debug: OFF");
    EXPECT_EQ(lines[2].text, "Debug level: 0");
    EXPECT_EQ(lines[3].text, "Output to: LOGD");
    EXPECT_EQ(lines.back(), (testsupport::LogLine{4, "QRND2", "QR5310/B for Android end (-4)."}));
}

TEST_F(CompassdMainTest, StartUpFailuresHaveTheirExitCodes) {
    drv.layout = 0;
    EXPECT_EQ(run({}), -1);
    EXPECT_TRUE(logged("No layout is specified."));
    EXPECT_EQ(run({"-q"}), -1);

    drv.layout = 1;
    drv.fail_with[0x4002A103] = EIO;  // SetMode: the fuse-ROM read fails
    EXPECT_EQ(run({}), -3);
    EXPECT_TRUE(logged("ReadQR5310FUSEROM:269 Error."));
    drv.fail_with.clear();

    ASSERT_EQ(sandbox_unregister_node("/dev/qrn5310_dev"), 0);
    EXPECT_EQ(run({}), -2);
    EXPECT_TRUE(logged("QRD_InitDevice:54 open Error (No such file or directory)."));
    ASSERT_EQ(sandbox_register_node("/dev/qrn5310_dev", &fakedrv::kOps, &drv), 0);
}

TEST_F(CompassdMainTest, FuseRomValuesReachTheRecordOnce) {
    drv.regs[reg::kAsax] = 128;
    drv.regs[reg::kAsay] = 129;
    drv.regs[reg::kAsaz] = 127;
    drv.fail_with[0x8004A106] = EIO;
    EXPECT_EQ(run({}), -4);
    // Fuse-ROM mode was entered and left: power-down, fuse ROM, power-down.
    std::vector<int> modes;
    for (const auto& r : drv.take()) {
        if (r.code == 0x4002A103) modes.push_back(r.in[0]);
    }
    EXPECT_EQ(modes, (std::vector<int>{0, 15, 0}));
}

TEST_F(CompassdMainTest, ThreadCreationFailureEndsWithMinusFive) {
    FailThreadCreation();
    EXPECT_EQ(run({}), -5);
    EXPECT_TRUE(logged("Compass Opened."));
    EXPECT_FALSE(logged("Compass Closed.")) << "nothing to join";
}

TEST_F(CompassdMainTest, FailedCloseWaitStillStopsJoinsAndSaves) {
    drv.fail_with[0x8004A107] = EIO;
    EXPECT_EQ(run({}), -6);
    const auto t = texts();
    EXPECT_TRUE(logged("QRD_GetCloseStatus:243 ioctl Error (Input/output error)."));
    EXPECT_TRUE(logged("Compass Closed."));
    EXPECT_TRUE(root.exists("/data/misc/qrnd_set.txt")) << "the calibration was saved";
    EXPECT_EQ(t.back(), "QR5310/B for Android end (-6).");
}

TEST_F(CompassdMainTest, OpenMeasureCloseCycles) {
    // Two open/close cycles, then the open wait fails and the daemon ends.
    drv.opens_allowed = 2;
    std::atomic<bool> done{false};
    std::thread closer([&] {
        while (!done) {
            usleep(20'000);
            drv.close_sensor();
        }
    });
    const int rc = run({});
    done = true;
    closer.join();
    EXPECT_EQ(rc, -4);
    int opened = 0, closed = 0;
    for (const auto& t : texts()) {
        opened += t == "Compass Opened.";
        closed += t == "Compass Closed.";
    }
    EXPECT_EQ(opened, 2);
    EXPECT_EQ(closed, 2);
    EXPECT_TRUE(root.exists("/data/misc/qrnd_set.txt"));
}

TEST_F(CompassdMainTest, TerminationSignalStopsMeasuringAndSaves) {
    std::atomic<int> rc{1};
    std::atomic<bool> ended{false};
    std::thread daemon([&] {
        rc = run({});
        ended = true;
    });
    while (drv.close_waits.load() == 0) usleep(1'000);
    usleep(20'000);  // the main thread is now blocked in the close wait
    pthread_kill(daemon.native_handle(), SIGTERM);
    for (int i = 0; i < 500 && !ended; ++i) usleep(10'000);
    if (!ended) {
        ADD_FAILURE() << "SIGTERM did not end the close wait";
        drv.close_sensor();
    }
    daemon.join();
    signal(SIGTERM, SIG_DFL);

    EXPECT_EQ(rc.load(), -6);
    EXPECT_TRUE(logged("QRD_GetCloseStatus:243 ioctl Error (Interrupted system call)."));
    EXPECT_TRUE(logged("Compass Closed."));
    EXPECT_TRUE(root.exists("/data/misc/qrnd_set.txt")) << "the calibration is saved";
    EXPECT_EQ(texts().back(), "QR5310/B for Android end (-6).");
    // The measurement ended with the chip powered down.
    const auto reqs = drv.take();
    ASSERT_FALSE(reqs.empty());
    unsigned long last_mode = 0xFF;
    for (const auto& r : reqs) {
        if (r.code == 0x4002A103) last_mode = r.in[0];
    }
    EXPECT_EQ(last_mode, 0u);
}

TEST_F(CompassdMainTest, SuspendedOpenWaitStartsNoThread) {
    drv.open_status = 0;
    drv.opens_allowed = 3;
    EXPECT_EQ(run({}), -4);
    EXPECT_TRUE(logged("Suspended."));
    EXPECT_FALSE(logged("Compass Opened."));
}

TEST_F(CompassdMainTest, ConsoleCommandsAndEndOfInput) {
    FILE* saved = stdin;
    FILE* in = std::tmpfile();
    ASSERT_NE(in, nullptr);
    std::fputs("x\nT\n", in);  // then the end of input
    std::rewind(in);
    stdin = in;
    testing::internal::CaptureStderr();
    const int rc = run({"-s"});
    const std::string err = testing::internal::GetCapturedStderr();
    stdin = saved;
    std::fclose(in);
    EXPECT_EQ(rc, 0) << "the end of input quits";
    EXPECT_EQ(err, "");
    // The shipment test drove the chip into self-test mode.
    bool self_test = false;
    for (const auto& r : drv.take()) self_test |= r.code == 0x4002A103 && r.in[0] == 8;
    EXPECT_TRUE(self_test);
}

// Console input whose first read hands over the given text and, while
// doing so, delivers a signal to the reading thread: the signal comes after
// the command was typed, before the calibration is loaded.
struct SignallingInput {
    std::string text;
    int signo;
    bool delivered = false;
    static ssize_t read(void* cookie, char* buf, size_t size) {
        auto* in = static_cast<SignallingInput*>(cookie);
        if (in->delivered) return 0;
        in->delivered = true;
        const size_t n = std::min(size, in->text.size());
        std::memcpy(buf, in->text.data(), n);
        raise(in->signo);
        return static_cast<ssize_t>(n);
    }
};

TEST_F(CompassdMainTest, SignalRightAfterTheCommandEndsThatMeasurement) {
    struct Case {
        int signo;
        bool console_goes_on;  // SIGINT ends the measurement, SIGTERM the console too
    };
    for (const Case c : {Case{SIGINT, true}, Case{SIGTERM, false}}) {
        SCOPED_TRACE(strsignal(c.signo));
        drv.delay[1] = 20'000'000;  // measurements requested every 20 ms
        drv.delay[2] = 60'000'000;
        drv.take();
        SignallingInput input{"1\nT\n", c.signo};
        cookie_io_functions_t io = {};
        io.read = SignallingInput::read;
        FILE* in = fopencookie(&input, "r", io);
        ASSERT_NE(in, nullptr);
        FILE* saved = stdin;
        stdin = in;
        // A measurement that runs on is ended after a second by a second
        // signal, so the test fails rather than hangs.
        std::atomic<bool> ended{false}, rescued{false};
        std::atomic<int> rc{1};
        std::thread console([&] {
            rc = run({"-s"});
            ended = true;
        });
        for (int i = 0; i < 100 && !ended; ++i) usleep(10'000);
        if (!ended) {
            rescued = true;
            pthread_kill(console.native_handle(), SIGTERM);
        }
        console.join();
        stdin = saved;
        std::fclose(in);
        signal(SIGINT, SIG_DFL);
        signal(SIGTERM, SIG_DFL);

        EXPECT_FALSE(rescued) << "the measurement ran on after the signal";
        EXPECT_EQ(rc.load(), 0);
        int data_reads = 0;
        bool self_test = false;
        for (const auto& r : drv.take()) {
            data_reads += r.code == 0x8008A104;
            self_test |= r.code == 0x4002A103 && r.in[0] == 8;
        }
        // The shipment test reads two results (single and self-test).
        EXPECT_EQ(data_reads, self_test ? 2 : 0) << "the measurement read no result";
        EXPECT_EQ(self_test, c.console_goes_on) << "the next command, T, ran";
        EXPECT_TRUE(root.exists("/data/misc/qrnd_set.txt")) << "the calibration is saved";
    }
}

}  // namespace
