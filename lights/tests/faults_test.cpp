// LED files that are read-only or fail their writes (faults injected by the
// sandbox), and many devices opened and closed.
#include <cerrno>

#include "lights_harness.h"
#include "sandbox/sandbox.h"

namespace lights_test {
namespace {

class LightsFaults : public LightsTest {
protected:
    static void inject(const std::string& path, const sandbox_file_fault& fault) {
        ASSERT_EQ(sandbox_set_file_fault(path.c_str(), &fault), 0) << path;
    }
    std::string content(const std::string& path) const { return root_.read_file(path); }
};

constexpr sandbox_file_fault read_only_probe() {
    return {0, EACCES, 0, 0, 0};
}
constexpr sandbox_file_fault read_only_file() {
    return {EACCES, EACCES, 0, 0, 0};
}
constexpr sandbox_file_fault failing_write(int err, long after = 0) {
    return {0, 0, err, after, 0};
}
constexpr sandbox_file_fault short_writes(long at_most) {
    return {0, 0, 0, 0, at_most};
}

TEST_F(LightsFaults, ReadOnlyJogballAndAmberCountAsAbsent) {
    add_files({kLcd, kJogball, kRed, kGreen, kAmber, kRedBlink, kGreenBlink, kAmberBlink});
    inject(kJogball, read_only_probe());
    inject(kAmber, read_only_probe());
    load("platform");
    EXPECT_EQ(set("attention", state(0, LIGHT_FLASH_HARDWARE, 33)), 0);
    EXPECT_EQ(set("backlight", state(0x00FFFFFFu)), 0);
    EXPECT_EQ(set("notifications", state(0x00FF0000u)), 0);
    EXPECT_EQ(take_writes(), (Writes{{kLcd, "255\n"},
                                     {kRed, "15\n"},
                                     {kGreen, "0\n"},
                                     {kRedBlink, "0\n"},
                                     {kGreenBlink, "0\n"}}));
}

TEST_F(LightsFaults, PlatformReadOnlyAndFailingFilesReturnTheirErrors) {
    add_files({kLcd, kKeyboard, kButton, kRed, kGreen, kRedBlink, kGreenBlink});
    inject(kLcd, read_only_file());
    inject(kKeyboard, failing_write(EIO));
    inject(kButton, failing_write(ENOSPC, 2));
    inject(kRed, failing_write(EIO));
    load("platform");
    EXPECT_EQ(set("backlight", state(0x00FFFFFFu)), -EACCES);
    EXPECT_EQ(set("keyboard", state(0x00FFFFFFu)), -EIO);
    EXPECT_EQ(set("buttons", state(0x00FFFFFFu)), 0)
        << "cut short after 2 bytes: a short write is not a failure";
    EXPECT_EQ(content(kButton), "25");
    EXPECT_EQ(set("battery", state(0x00FFFF00u)), 0);
    EXPECT_EQ(content(kGreen), "15\n") << "the writes after a failed one still run";
    EXPECT_EQ(content(kRedBlink), "0\n");
    // Only the failure to open is reported, once.
    EXPECT_EQ(log_.texts("lights"),
              (std::vector<std::string>{
                  "write_int failed to open /sys/class/leds/lcd-backlight/brightness\n", "  red=15",
                  "  green=15", "  blink=0"}));
}

TEST_F(LightsFaults, BoardReadOnlyAndFailingFilesKeepItsResults) {
    add_files({kLcd, kButton, kRed, kGreen, kRedBlink, kGreenBlink});
    inject(kLcd, failing_write(ENOSPC));
    inject(kButton, failing_write(EIO));
    inject(kRedBlink, read_only_file());
    load("board");
    EXPECT_EQ(set("backlight", state(0x00FFFFFFu)), -ENOSPC);
    EXPECT_EQ(set("buttons", state(0x00FFFFFFu)), 0);
    EXPECT_EQ(set("notifications", state(0x00FFFFFFu, LIGHT_FLASH_TIMED)), 0);
    EXPECT_EQ(content(kGreenBlink), "1\n");
    EXPECT_EQ(content(kRed), "255\n");
    EXPECT_EQ(
        log_.texts("lights.nemora"),
        (std::vector<std::string>{"write_string failed to open /sys/class/leds/red/blink\n"}));
}

TEST_F(LightsFaults, AShortWriteIsNeitherAFailureNorFollowedByTheRest) {
    // Each write to an LED attribute is a value of its own: writing the rest
    // after a short write would set the LED to "55".
    for (const char* variant : {"platform", "board"}) {
        add_files({kLcd});
        inject(kLcd, short_writes(1));
        load(variant);
        EXPECT_EQ(set("backlight", state(0x00FFFFFFu)), 0) << variant;
        EXPECT_EQ(content(kLcd), "2") << variant;
        const std::vector<testsupport::TappedWrite> writes = tap_.writes();
        ASSERT_EQ(writes.size(), 1u) << variant;
        EXPECT_EQ(writes[0], (testsupport::TappedWrite{kLcd, "255\n", 1})) << variant;
        TearDown();
        tap_.clear();
    }
}

TEST_F(LightsFaults, HundredThousandDevicesOpenedAndClosedLeaveNothingBehind) {
    for (const char* variant : {"platform", "board"}) {
        load(variant);
        static const char* const names[] = {"backlight", "buttons", "battery", "notifications"};
        for (int i = 0; i < 100000; ++i) {
            hw_device_t* dev = nullptr;
            ASSERT_EQ(open(names[i % 4], &dev), 0) << variant << " " << i;
            ASSERT_EQ(dev->close(dev), 0);
        }
        TearDown();
    }
    // LeakSanitizer checks at exit that every record was freed.
}

}  // namespace
}  // namespace lights_test
