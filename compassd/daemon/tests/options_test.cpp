/*
 * Drives ParseOptions, ReadConfigLine and ReadConsoleCommand against the DriverTest fixture's
 * sandboxed root and simulated driver, checking both results and log lines. The tests pin the
 * order in which a layout is chosen: a usable value in the layout file wins, then the -m option,
 * then the driver's layout byte. When none of them gives a usable layout, parsing fails. serve()
 * sets what the driver answers and lines() returns what was logged.
 */
#include <gtest/gtest.h>

#include <fcntl.h>
#include <sys/stat.h>
#include <unistd.h>

#include <atomic>
#include <thread>

#include <cstdio>
#include <cstring>
#include <string>
#include <vector>

#include "../device.h"
#include "../options.h"
#include "../report.h"
#include "driver_fixture.h"
#include "fifo_rescue.h"

using namespace compassd;

namespace {

class Options : public DriverTest {
protected:
    // Runs ParseOptions on a fresh getopt state; returns the layout, or -1.
    int parse(std::vector<std::string> args) {
        args.insert(args.begin(), "compassd");
        std::vector<char*> argv;
        // The copy in args outlives the call, so these pointers stay valid; data() gives the
        // non-const char* that argv needs.
        for (auto& a : args) argv.push_back(a.data());
        // argv is null-terminated, as getopt expects.
        argv.push_back(nullptr);
        // Every test calls parse several times; without this reset getopt would resume at the
        // previous call's index and skip arguments.
        optind = 0;  // full reinitialisation of getopt
        int layout = 0;
        // ParseOptions returns 1 on success; any other result maps to -1, so a layout of -1 never
        // collides with a real one.
        return ParseOptions(static_cast<int>(args.size()), argv.data(), &layout) == 1 ? layout : -1;
    }
};

// The file's 3 beats both -m 5 and the driver's 6.
TEST_F(Options, LayoutFileOverridesOptionAndDriver) {
    root.write_file("/system/etc/compass.conf", "3\n");
    serve("layout_byte 6\n");
    EXPECT_EQ(parse({"-m", "5"}), 3);
    EXPECT_EQ(lines(), std::vector<std::string>{"--------dorel--------tmpcount = 1,layout = 3 \n"});
}

// A file holding 0 or x is not used, and -m 5 decides. The second log line still records 72 for
// the x.
TEST_F(Options, UnusableFileDigitLeavesTheOptionInForce) {
    root.write_file("/system/etc/compass.conf", "0");
    EXPECT_EQ(parse({"-m", "5"}), 5);
    root.write_file("/system/etc/compass.conf", "x");
    EXPECT_EQ(parse({"-m", "5"}), 5);
    EXPECT_EQ(lines(),
              (std::vector<std::string>{"--------dorel--------tmpcount = 1,layout = 0 \n",
                                        "--------dorel--------tmpcount = 1,layout = 72 \n"}));
}

// With no file, -m 7 is taken. -m 9 is not a usable option value, so the driver's 2 is used.
TEST_F(Options, MissingFileFallsThroughToOptionThenDriver) {
    EXPECT_EQ(parse({"-m", "7"}), 7);
    serve("layout_byte 2\n");
    EXPECT_EQ(parse({"-m", "9"}), 2) << "-m 9 is ignored silently";
    EXPECT_EQ(lines(), (std::vector<std::string>{"compass layout file is not existed!!\n",
                                                 "compass layout file is not existed!!\n"}));
}

TEST_F(Options, NoLayoutAnywhereFails) {
    for (const char* m : {"0", "x", "9"}) {
        // Clearing each pass makes lines().back() refer to this pass only.
        log.clear();
        serve("layout_byte 0\n");
        EXPECT_EQ(parse({"-m", m}), -1) << m;
        EXPECT_EQ(lines().back(), "No layout is specified.");
    }
    serve("layout_byte 9\n");
    EXPECT_EQ(parse({}), -1) << "a driver layout outside 1..8 is not used";
    // A driver that fails GetLayout with EIO also leaves no layout.
    serve("fail GetLayout calls 1- EIO\n");
    EXPECT_EQ(parse({}), -1);
}

TEST_F(Options, InvalidOptionsFail) {
    serve("layout_byte 1\n");
    EXPECT_EQ(parse({"-x"}), -1);
    EXPECT_EQ(lines().back(), "compassd: Invalid argument");
    EXPECT_EQ(parse({"-z"}), -1) << "-z needs an argument";
    EXPECT_EQ(parse({"-m"}), -1);
}

TEST_F(Options, ConsoleFlagAndZValue) {
    serve("layout_byte 4\n");
    EXPECT_EQ(parse({"-s", "-z", "0x10"}), 4);
    EXPECT_EQ(g_console, 1);
    EXPECT_EQ(g_z_value, 16);
    EXPECT_EQ(parse({"-z", "010"}), 4);
    EXPECT_EQ(g_z_value, 8) << "octal with a leading 0";
}

// An empty file gives 0 and an empty string, and trailing newlines are dropped. Thirty characters
// are cut to 19, one less than the buffer, leaving room for the terminator.
TEST_F(Options, ReadConfigLineCutsAndTrims) {
    char buf[20];
    EXPECT_EQ(ReadConfigLine("/system/etc/none", buf, sizeof buf), -1);
    EXPECT_EQ(ReadConfigLine(nullptr, buf, sizeof buf), -1);
    root.write_file("/system/etc/compass.conf", "");
    EXPECT_EQ(ReadConfigLine("/system/etc/compass.conf", buf, sizeof buf), 0);
    EXPECT_STREQ(buf, "");
    root.write_file("/system/etc/compass.conf", "5\n\n\n");
    EXPECT_EQ(ReadConfigLine("/system/etc/compass.conf", buf, sizeof buf), 1);
    EXPECT_STREQ(buf, "5");
    root.write_file("/system/etc/compass.conf", std::string(30, '8'));
    EXPECT_EQ(ReadConfigLine("/system/etc/compass.conf", buf, sizeof buf), 19);
    EXPECT_EQ(std::string(buf), std::string(19, '8'));
}

TEST_F(Options, ReadConfigLineTreatsAFailedReadAsMissing) {
    // A directory opens read-only but cannot be read.
    root.make_dir("/system/etc/compass.conf");
    char buf[20];
    std::memset(buf, 'Z', sizeof buf);
    EXPECT_EQ(ReadConfigLine("/system/etc/compass.conf", buf, sizeof buf), -1);
    serve("layout_byte 0\n");
    // A failed read counts as a missing file, so -m 6 is used and the missing-file line comes
    // first.
    EXPECT_EQ(parse({"-m", "6"}), 6);
    EXPECT_EQ(lines().front(), "compass layout file is not existed!!\n");
}

TEST_F(Options, FifoLayoutFileIsMissingAndNeverBlocks) {
    root.make_dir("/system/etc");
    const std::string host = root.host_path(kLayoutFile);
    ASSERT_EQ(mkfifo(host.c_str(), 0600), 0);
    FifoRescue rescue(host);
    serve("layout_byte 0\n");
    const int layout = parse({"-m", "6"});
    // finish() reports whether the open had to be released.
    EXPECT_FALSE(rescue.finish()) << "the open blocked";
    EXPECT_EQ(layout, 6);
    EXPECT_EQ(lines(), (std::vector<std::string>{
                           "compass layout file is not existed!!\n",
                           "/system/etc/compass.conf is not a regular file; taken as missing."}));
}

TEST(ConsoleCommand, FirstCharacterDecidesAndEndOfInputQuits) {
    FILE* saved = stdin;
    FILE* in = std::tmpfile();
    ASSERT_NE(in, nullptr);
    // Ten reads over these lines give 1, 1, 2, 3, 3, 0 and 0 for the first seven. The last line is
    // read in two pieces, giving 2 and 0. The tenth read meets end of input and returns 3, the
    // same code as q.
    std::fputs("t\nT\n1\nq\nQ\nx\n\n1234567890123\n", in);
    std::rewind(in);
    stdin = in;
    std::vector<int> codes;
    for (int i = 0; i < 10; ++i) codes.push_back(ReadConsoleCommand());
    // stdin is restored before the temporary stream is closed, so later code never reads a closed
    // FILE.
    stdin = saved;
    std::fclose(in);
    // The long line is read in two pieces: "123456789" then "0123".
    EXPECT_EQ(codes, (std::vector<int>{1, 1, 2, 3, 3, 0, 0, 2, 0, 3}));
}

}  // namespace
