// lights.board loaded from the build, driven against LED-class files in a
// sandbox root.
#include <cerrno>
#include <cstdio>

#include "lights_harness.h"
#include "testsupport/module_record.h"

namespace lights_test {
namespace {

// The board module logs under this tag, not under "lights", so log texts are filtered by it.
constexpr char kTag[] = "lights.nemora";

// Creates only the six files the board module writes, then loads it. Tests remove files from this
// set to make later opens fail.
class BoardLights : public LightsTest {
protected:
    void SetUp() override {
        add_files({kLcd, kButton, kRed, kGreen, kRedBlink, kGreenBlink});
        load("board");
    }
    // Deletes the sandbox copy of an attribute, so the module's next open of that path fails.
    void remove_file(const std::string& path) { std::remove(root_.host_path(path).c_str()); }
};

// The four writes of one indicator state, in their order.
Writes indicator(const char* blink, int red, int green) {
    // Board order: the same blink text goes to both blink files first, then the raw red and green
    // components, each ending in a newline.
    return {{kRedBlink, std::string(blink) + "\n"},
            {kGreenBlink, std::string(blink) + "\n"},
            {kRed, std::to_string(red) + "\n"},
            {kGreen, std::to_string(green) + "\n"}};
}

TEST_F(BoardLights, ModuleRecordNamesTheBoardModule) {
    // Compares every field of the loaded record with the values expected for the board variant.
    testsupport::ExpectModuleRecord(module(),
                                    {1, 0, "lights", "corvet lights module", "Orrin Vale", true});
}

// Each served light gets a device header with the fixed tag, version 0, a pointer back to the
// module and zeroed reserved words. Keyboard, attention, unknown or empty names and null all give
// -22 (-EINVAL) and leave the out pointer null.
TEST_F(BoardLights, ServesFourLightsAndRefusesTheRest) {
    for (const char* name : {"backlight", "buttons", "battery", "notifications"}) {
        hw_device_t* dev = nullptr;
        ASSERT_EQ(open(name, &dev), 0) << name;
        EXPECT_EQ(dev->tag, 0x48574454u);
        EXPECT_EQ(dev->version, 0u);
        EXPECT_EQ(dev->module, module());
        for (uint32_t word : dev->reserved) EXPECT_EQ(word, 0u);
        EXPECT_EQ(dev->close(dev), 0);
    }
    hw_device_t* untouched = nullptr;
    for (const char* name : {"keyboard", "attention", "lcd", ""})
        EXPECT_EQ(open(name, &untouched), -22) << name;
    EXPECT_EQ(open(nullptr, &untouched), -22);
    EXPECT_EQ(untouched, nullptr);
}

// The backlight weights the components unequally: pure blue gives 28 and pure green 149. Alpha
// alone gives 0. The buttons get 1 from colour 1 and 0 from alpha alone.
TEST_F(BoardLights, BacklightLevelAndButtonsOnOff) {
    const struct {
        const char* light;
        uint32_t color;
        Writes writes;
    } rows[] = {
        {"backlight", 0x00FFFFFFu, {{kLcd, "255\n"}}},
        {"backlight", 0xFF000000u, {{kLcd, "0\n"}}},
        {"backlight", 0x000000FFu, {{kLcd, "28\n"}}},
        {"backlight", 0x0000FF00u, {{kLcd, "149\n"}}},
        {"buttons", 0x00000001u, {{kButton, "1\n"}}},
        {"buttons", 0xFF000000u, {{kButton, "0\n"}}},
    };
    for (const auto& r : rows) {
        EXPECT_EQ(set(r.light, state(r.color)), 0);
        EXPECT_EQ(take_writes(), r.writes) << r.light << " " << std::hex << r.color;
    }
    EXPECT_TRUE(log_.lines().empty());
}

// Unlike the platform module there is no cache, so the same state writes again. Components go out
// raw: 0x00804020 gives 128 and 64. Any mode other than NONE blinks, even HARDWARE with zero times
// or unknown mode 9.
TEST_F(BoardLights, IndicatorWritesRawComponentsAndBlinkTextsEveryTime) {
    const struct {
        const char* what;
        light_state_t request;
        Writes writes;
    } rows[] = {
        {"steady", state(0x00804020u), indicator("0", 128, 64)},
        {"the same again", state(0x00804020u), indicator("0", 128, 64)},
        {"timed", state(0x00FF0001u, LIGHT_FLASH_TIMED, 500, 500), indicator("1", 255, 0)},
        {"hardware blinks like timed", state(0x0000FF00u, LIGHT_FLASH_HARDWARE, 0, 0),
         indicator("1", 0, 255)},
        {"unknown mode counts as flashing", state(0x00010203u, 9), indicator("1", 1, 2)},
    };
    for (const auto& r : rows) {
        EXPECT_EQ(set("notifications", r.request), 0) << r.what;
        EXPECT_EQ(take_writes(), r.writes) << r.what;
    }
}

// Alpha 0xFF with black RGB is dark. The stored battery 0x00200000 therefore returns as red 32
// with its own steady blink text "0".
TEST_F(BoardLights, LitNotificationWinsAndAlphaAloneCountsAsBlack) {
    EXPECT_EQ(set("battery", state(0x00FF0000u, LIGHT_FLASH_NONE)), 0);
    EXPECT_EQ(take_writes(), indicator("0", 255, 0));
    EXPECT_EQ(set("notifications", state(0x0000FF00u, LIGHT_FLASH_TIMED, 1, 1)), 0);
    EXPECT_EQ(take_writes(), indicator("1", 0, 255));
    EXPECT_EQ(set("battery", state(0x00200000u, LIGHT_FLASH_NONE)), 0);
    EXPECT_EQ(take_writes(), indicator("1", 0, 255)) << "the notification is rewritten";
    EXPECT_EQ(set("notifications", state(0xFF000000u, LIGHT_FLASH_TIMED, 1, 1)), 0);
    EXPECT_EQ(take_writes(), indicator("0", 32, 0)) << "the battery shows with its own blink text";
}

// Each battery request writes only the surviving green files. write_int and write_string each log
// their first failure once, at priority 6. The later LCD failure returns -ENOENT yet adds no line,
// because write_int has already logged.
TEST_F(BoardLights, MissingFilesAreReportedOncePerWriter) {
    remove_file(kButton);
    remove_file(kRedBlink);
    remove_file(kRed);
    EXPECT_EQ(set("buttons", state(0x00FFFFFFu)), 0) << "buttons always report 0";
    EXPECT_EQ(set("battery", state(0x00FFFFFFu)), 0);
    EXPECT_EQ(set("battery", state(0x00FFFFFFu)), 0);
    EXPECT_EQ(
        take_writes(),
        (Writes{{kGreenBlink, "0\n"}, {kGreen, "255\n"}, {kGreenBlink, "0\n"}, {kGreen, "255\n"}}));
    const std::vector<testsupport::LogLine> expected = {
        {6, kTag, "write_int failed to open /sys/class/leds/button-backlight/brightness\n"},
        {6, kTag, "write_string failed to open /sys/class/leds/red/blink\n"},
    };
    EXPECT_EQ(log_.lines(), expected);
    remove_file(kLcd);
    EXPECT_EQ(set("backlight", state(0x00FFFFFFu)), -ENOENT);
    EXPECT_EQ(log_.lines(), expected);
}

// The two writers keep separate once-flags, so write_string's earlier failure does not silence
// write_int's first one.
TEST_F(BoardLights, WriteIntReportsItsOwnFirstFailureAfterWriteString) {
    remove_file(kRedBlink);
    remove_file(kGreen);
    EXPECT_EQ(set("notifications", state(0x00FFFFFFu)), 0);
    EXPECT_EQ(set("notifications", state(0x00FFFFFFu)), 0);
    EXPECT_EQ(
        log_.texts(kTag),
        (std::vector<std::string>{"write_string failed to open /sys/class/leds/red/blink\n",
                                  "write_int failed to open /sys/class/leds/green/brightness\n"}));
}

// A null state is refused before any write or any stored copy changes.
TEST_F(BoardLights, NullStateIsRefusedWithoutTouchingAnything) {
    for (const char* name : {"backlight", "buttons", "battery", "notifications"}) {
        light_device_t* dev = device(name);
        ASSERT_NE(dev, nullptr);
        EXPECT_EQ(dev->set_light(dev, nullptr), -EINVAL) << name;
    }
    EXPECT_TRUE(take_writes().empty());
    EXPECT_EQ(set("battery", state(0x00000100u)), 0);
    // 0x00000100 is green 1 with red 0, and no stored notification overrides it.
    EXPECT_EQ(take_writes(), indicator("0", 0, 1)) << "no stored state was overwritten";
}

}  // namespace
}  // namespace lights_test
