// compassd's start-up, exit codes and control loop, run in-process against
// the simulated driver.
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
#include "../report.h"
#include "driver_fixture.h"
#include "qr5310/abi.h"

using namespace compassd;
using qr5310::kGetCloseStatus;
using qr5310::kGetMagneticData;
using qr5310::kSetMode;

namespace {

// The daemon's start-up and loops on the simulator, through the unit tests'
// one fixture; CompassdMain opens the node itself. The simulated chip is
// mounted in layout 1 with a neutral fuse ROM unless a test says otherwise.
class CompassdMainTest : public DriverTest {
protected:
    void SetUp() override {
        open_node = false;
        DriverTest::SetUp();
        root.make_dir("/data/misc");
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
    serve("fail GetOpenStatus calls 1- EIO\n");  // the open wait fails at once
    EXPECT_EQ(run({}), -4);
    const auto lines = log.lines();
    ASSERT_GE(lines.size(), 6u);
    EXPECT_EQ(lines[0],
              (testsupport::LogLine{
                  4, "QRND2", "QR5310/B for Android v20110826 (Library: v1.0.0.120) started."}));
    EXPECT_EQ(lines[1].text, "Debug: OFF");
    EXPECT_EQ(lines[2].text, "Debug level: 0");
    EXPECT_EQ(lines[3].text, "Output to: LOGD");
    EXPECT_EQ(lines.back(), (testsupport::LogLine{4, "QRND2", "QR5310/B for Android end (-4)."}));
}

TEST_F(CompassdMainTest, StartUpFailuresHaveTheirExitCodes) {
    serve("layout_byte 0\n");
    EXPECT_EQ(run({}), -1);
    EXPECT_TRUE(logged("No layout is specified."));
    EXPECT_EQ(run({"-q"}), -1);

    serve("fail SetMode calls 1- EIO\n");  // the fuse-ROM read fails
    EXPECT_EQ(run({}), -3);
    EXPECT_TRUE(logged("ReadQR5310FUSEROM:269 Error."));

    serve("");
    sim->detach();
    EXPECT_EQ(run({}), -2);
    EXPECT_TRUE(logged("QRD_InitDevice:54 open Error (No such file or directory)."));
}

TEST_F(CompassdMainTest, FuseRomValuesReachTheRecordOnce) {
    serve("fuse_rom 128 129 127\nfail GetOpenStatus calls 1- EIO\n");
    EXPECT_EQ(run({}), -4);
    // Fuse-ROM mode was entered and left: power-down, fuse ROM, power-down.
    // The fuse ROM was read once, all three bytes in one transfer, while
    // it was readable.
    std::vector<int> modes;
    std::vector<std::string> reads;
    for (const auto& r : take()) {
        if (r.request == kSetMode) modes.push_back(r.in.at(0));
        if (r.request == qr5310::kRxData) {
            reads.push_back(r.detail + " in mode " +
                            (modes.empty() ? "?" : std::to_string(modes.back())));
        }
    }
    EXPECT_EQ(modes, (std::vector<int>{0, 15, 0}));
    EXPECT_EQ(reads, std::vector<std::string>{"10 3 in mode 15"});
}

TEST_F(CompassdMainTest, ThreadCreationFailureEndsWithMinusFive) {
    // A system out of threads: pthread_create fails with EAGAIN.
    serve("clock virtual\nat 0 open\nfail thread calls 1- EAGAIN\n");
    EXPECT_EQ(run({}), -5);
    EXPECT_TRUE(logged("Compass Opened."));
    EXPECT_FALSE(logged("Compass Closed.")) << "nothing to join";
}

TEST_F(CompassdMainTest, FailedCloseWaitStillStopsJoinsAndSaves) {
    serve("clock virtual\nat 0 open\nfail GetCloseStatus calls 1- EIO\n");
    EXPECT_EQ(run({}), -6);
    const auto t = texts();
    EXPECT_TRUE(logged("QRD_GetCloseStatus:243 ioctl Error (Input/output error)."));
    EXPECT_TRUE(logged("Compass Closed."));
    EXPECT_TRUE(root.exists("/data/misc/qrnd_set.txt")) << "the calibration was saved";
    EXPECT_EQ(t.back(), "QR5310/B for Android end (-6).");
}

TEST_F(CompassdMainTest, OpenMeasureCloseCycles) {
    // Two open/close cycles, then the device goes away: the open wait fails
    // and the daemon ends.
    serve("clock virtual\nat 0 open\nat 1 close\nat 2 open\nat 3 close\nend 4\n");
    EXPECT_EQ(run({}), -4);
    int opened = 0, closed = 0;
    for (const auto& t : texts()) {
        opened += t == "Compass Opened.";
        closed += t == "Compass Closed.";
    }
    EXPECT_EQ(opened, 2);
    EXPECT_EQ(closed, 2);
    EXPECT_TRUE(root.exists("/data/misc/qrnd_set.txt"));
    // Results were published while open, none while closed.
    const auto published = sim->published();
    EXPECT_FALSE(published.empty());
    for (const auto& p : published) {
        const bool open = (p.t_ns >= 0 && p.t_ns <= 1'000'000'000) ||
                          (p.t_ns >= 2'000'000'000 && p.t_ns <= 3'000'000'000);
        EXPECT_TRUE(open) << "published at " << p.t_ns << " ns";
    }
}

TEST_F(CompassdMainTest, TerminationSignalStopsMeasuringAndSaves) {
    // The sensor stays open; the close at 20 s only rescues a test whose
    // signal did not end the close wait.
    serve("at 0 open\nat 20 close\n");
    std::atomic<int> rc{1};
    std::atomic<bool> ended{false};
    std::thread daemon([&] {
        rc = run({});
        ended = true;
    });
    while (sim->calls(kGetCloseStatus) == 0) usleep(1'000);
    usleep(20'000);  // the main thread is now blocked in the close wait
    pthread_kill(daemon.native_handle(), SIGTERM);
    for (int i = 0; i < 500 && !ended; ++i) usleep(10'000);
    if (!ended) ADD_FAILURE() << "SIGTERM did not end the close wait";
    daemon.join();
    signal(SIGTERM, SIG_DFL);

    EXPECT_EQ(rc.load(), -6);
    EXPECT_TRUE(logged("QRD_GetCloseStatus:243 ioctl Error (Interrupted system call)."));
    EXPECT_TRUE(logged("Compass Closed."));
    EXPECT_TRUE(root.exists("/data/misc/qrnd_set.txt")) << "the calibration is saved";
    EXPECT_EQ(texts().back(), "QR5310/B for Android end (-6).");
    // The measurement ended with the chip powered down.
    const auto reqs = take();
    ASSERT_FALSE(reqs.empty());
    unsigned long last_mode = 0xFF;
    for (const auto& r : reqs) {
        if (r.request == kSetMode) last_mode = r.in.at(0);
    }
    EXPECT_EQ(last_mode, 0u);
}

TEST_F(CompassdMainTest, SuspendedOpenWaitStartsNoThread) {
    // Three wakes (status 0), then the device goes away.
    serve("clock virtual\nat 0 wake\nat 1 wake\nat 2 wake\nend 3\n");
    EXPECT_EQ(run({}), -4);
    EXPECT_TRUE(logged("Suspended."));
    EXPECT_FALSE(logged("Compass Opened."));
    EXPECT_EQ(sim->calls(qr5310::kGetOpenStatus), 4);
}

TEST_F(CompassdMainTest, ConsoleCommandsAndEndOfInput) {
    serve("at 0 open\n");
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
    for (const auto& r : take()) self_test |= r.request == kSetMode && r.in.at(0) == 8;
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
        serve("delays -1 20 60\nat 0 open\n");  // measurements requested every 20 ms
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
        for (const auto& r : take()) {
            data_reads += r.request == kGetMagneticData;
            self_test |= r.request == kSetMode && r.in.at(0) == 8;
        }
        // The shipment test reads two results (single and self-test).
        EXPECT_EQ(data_reads, self_test ? 2 : 0) << "the measurement read no result";
        EXPECT_EQ(self_test, c.console_goes_on) << "the next command, T, ran";
        EXPECT_TRUE(root.exists("/data/misc/qrnd_set.txt")) << "the calibration is saved";
    }
}

}  // namespace
