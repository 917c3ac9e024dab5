/*
 * Tests LogCapture: it keeps each line's priority, tag and formatted text in order, keeps trailing
 * newlines and VERBOSE lines, gathers lines from concurrent threads and refuses a second capture.
 */
#include <gtest/gtest.h>

#include <android/log.h>

#include <string>
#include <thread>

#include "testsupport/log_capture.h"

using testsupport::LogCapture;
using testsupport::LogLine;

namespace {

TEST(LogCapture, RecordsPriorityTagAndFormattedTextInOrder) {
    LogCapture log;
    __android_log_print(ANDROID_LOG_ERROR, "QRND2", "%s:%d %s Error (%s).", "QRD_Open", 74, "open",
                        "No such file or directory");
    __android_log_print(ANDROID_LOG_DEBUG, "TSY PowerHAL", "Opened %s boostpulse interface",
                        "interactive");
    __android_log_print(ANDROID_LOG_INFO, "lights", "  red=%d", 15);
    // The numbers are the Android log priorities ERROR 6, DEBUG 3 and INFO 4. The text arrives
    // already formatted by the log library.
    const std::vector<LogLine> expected = {
        {6, "QRND2", "QRD_Open:74 open Error (No such file or directory)."},
        {3, "TSY PowerHAL", "Opened interactive boostpulse interface"},
        {4, "lights", "  red=15"},
    };
    EXPECT_EQ(log.lines(), expected);
    EXPECT_EQ(log.texts("lights"), std::vector<std::string>{"  red=15"});
    log.clear();
    EXPECT_TRUE(log.lines().empty());
}

TEST(LogCapture, KeepsTrailingNewlinesAndVerbosePriorities) {
    LogCapture log;
    // A VERBOSE line arrives only because the capture lowers the minimum priority.
    __android_log_print(ANDROID_LOG_VERBOSE, "t", "write_int failed to open %s\n", "/sys/x");
    ASSERT_EQ(log.lines().size(), 1u);
    EXPECT_EQ(log.lines()[0].text, "write_int failed to open /sys/x\n");
    EXPECT_EQ(log.lines()[0].priority, ANDROID_LOG_VERBOSE);
}

TEST(LogCapture, RecordsEveryThread) {
    LogCapture log;
    std::thread a([] {
        for (int i = 0; i < 200; ++i) __android_log_print(ANDROID_LOG_INFO, "a", "%d", i);
    });
    std::thread b([] {
        for (int i = 0; i < 200; ++i) __android_log_print(ANDROID_LOG_INFO, "b", "%d", i);
    });
    a.join();
    b.join();
    const auto as = log.texts("a");
    // Each thread's lines keep their order within its tag, even though the two threads interleave.
    ASSERT_EQ(as.size(), 200u);
    EXPECT_EQ(as.front(), "0");
    EXPECT_EQ(as.back(), "199");
    EXPECT_EQ(log.texts("b").size(), 200u);
}

TEST(LogCapture, OnlyOneAtATime) {
    LogCapture log;
    // The second constructor throws while the first capture stays active; the first is undone by
    // its own destructor.
    EXPECT_THROW(LogCapture second, std::logic_error);
}

}  // namespace
