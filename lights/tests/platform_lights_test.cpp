// lights.platform loaded from the build, driven against LED-class files in a
// sandbox root.
#include <cerrno>
#include <cstring>

#include "lights_harness.h"
#include "testsupport/module_record.h"

namespace lights_test {
namespace {

// Tag that the module logs under. take_log filters by it, and expected log lines name it.
constexpr char kTag[] = "lights";

// Every test starts from the board's LED files, created empty. Tests that want jogball or amber
// files add them before load_platform.
class PlatformLights : public LightsTest {
protected:
    // The board without jogball and amber LEDs, unless a test adds them.
    void SetUp() override {
        add_files({kLcd, kKeyboard, kButton, kRed, kGreen, kRedBlink, kGreenBlink});
    }
    void load_platform() { load("platform"); }
    void add_jogball() { add_files({kJogball}); }
    void add_amber() { add_files({kAmber, kAmberBlink}); }
};

// ExpectModuleRecord compares the loaded module's record against these literal values.
TEST_F(PlatformLights, ModuleRecordNamesTheModuleAndItsOpen) {
    load_platform();
    testsupport::ExpectModuleRecord(
        module(), {1, 0, "lights", "Vantor V7K lights Module", "Halvery, Inc.", true});
}

// This calls open directly instead of device(), so each record is closed here and never reaches
// devices_, and unload cannot close it a second time.
TEST_F(PlatformLights, OpenFillsTheDeviceRecordForEverySixNames) {
    load_platform();
    for (const char* name :
         {"backlight", "keyboard", "buttons", "battery", "notifications", "attention"}) {
        hw_device_t* dev = nullptr;
        ASSERT_EQ(open(name, &dev), 0) << name;
        ASSERT_NE(dev, nullptr);
        EXPECT_EQ(dev->tag, 0x48574454u);
        EXPECT_EQ(dev->version, 0u);
        EXPECT_EQ(dev->module, module());
        // A freshly opened record must have zeroed reserved words, so open has to clear the whole
        // record.
        for (uint32_t word : dev->reserved) EXPECT_EQ(word, 0u);
        EXPECT_NE(reinterpret_cast<light_device_t*>(dev)->set_light, nullptr);
        ASSERT_NE(dev->close, nullptr);
        EXPECT_EQ(dev->close(dev), 0);
    }
}

// Names must match one of the six exactly. Case, a trailing space, an empty name or "jogball" each
// give -22 (-EINVAL).
TEST_F(PlatformLights, RefusedNamesGetMinus22AndInitialiseNothing) {
    load_platform();
    // A sentinel that is not null, so a refused open that wrote *device would show up here.
    // Starting from nullptr would hide such a write.
    hw_device_t* untouched = reinterpret_cast<hw_device_t*>(0x1234);
    for (const char* name : {"lcd", "Backlight", "", "backlight ", "jogball"}) {
        EXPECT_EQ(open(name, &untouched), -22) << name;
    }
    EXPECT_EQ(open(nullptr, &untouched), -22);
    EXPECT_EQ(untouched, reinterpret_cast<hw_device_t*>(0x1234));
    // A null out-pointer is refused even for an accepted name.
    EXPECT_EQ(open("backlight", nullptr), -22);
    // The jogball is probed at the first accepted open, so one added now is
    // found: nothing was initialised by the refused ones.
    add_jogball();
    // Attention with hardware flash stores on_ms, here 40. With the jogball present it is written
    // straight away as "40\n", although the LCD starts lit.
    ASSERT_EQ(set("attention", state(0, LIGHT_FLASH_HARDWARE, 40)), 0);
    EXPECT_EQ(take_writes(), (Writes{{kJogball, "40\n"}}));
}

TEST_F(PlatformLights, CloseOfNullIsHarmless) {
    load_platform();
    hw_device_t* dev = nullptr;
    ASSERT_EQ(open("backlight", &dev), 0);
    // close(nullptr) must return 0 without releasing anything, so the close that follows still
    // releases dev.
    EXPECT_EQ(dev->close(nullptr), 0);
    EXPECT_EQ(dev->close(dev), 0);
}

// Expected brightness-file level for one ARGB colour.
struct LevelRow {
    uint32_t color;
    int level;
};

TEST_F(PlatformLights, BacklightWritesThePerceivedLevel) {
    load_platform();
    // Levels from the weights 77/256, 150/256 and 29/256 of red, green, blue.
    const LevelRow rows[] = {{0xFF000000u, 0},   {0x00FFFFFFu, 255}, {0x00FF0000u, 76},
                             {0x0000FF00u, 149}, {0x000000FFu, 28},  {0xFF808080u, 128},
                             {0x00010101u, 1},   {0x00000001u, 0}};
    // Level = (77*r + 150*g + 29*b) >> 8 with alpha ignored. For example, 0x808080 gives
    // 256*128/256 = 128, 0xFF0000 gives 19635/256 = 76, 0x010101 gives 1, and 0x000001 gives
    // 29/256 = 0.
    for (const LevelRow& r : rows) {
        EXPECT_EQ(set("backlight", state(r.color)), 0);
        EXPECT_EQ(take_writes(), (Writes{{kLcd, std::to_string(r.level) + "\n"}}))
            << std::hex << r.color;
    }
    // Backlight writes log nothing under the tag.
    EXPECT_TRUE(take_log(kTag).empty());
}

// Any nonzero RGB byte sets 255 and zero RGB sets 0. Alpha does not count, so 0xFF000000 is off,
// and the timed flash fields have no effect on these lights.
TEST_F(PlatformLights, KeyboardAndButtonsAreFullOrOff) {
    load_platform();
    const struct {
        const char* light;
        const std::string& file;
        uint32_t color;
        const char* text;
    } rows[] = {
        {"keyboard", kKeyboard, 0x00000001u, "255\n"}, {"keyboard", kKeyboard, 0xFF000000u, "0\n"},
        {"buttons", kButton, 0x00010000u, "255\n"},    {"buttons", kButton, 0x00000000u, "0\n"},
        {"buttons", kButton, 0x00000100u, "255\n"},
    };
    for (const auto& r : rows) {
        EXPECT_EQ(set(r.light, state(r.color, LIGHT_FLASH_TIMED, 100, 100)), 0);
        EXPECT_EQ(take_writes(), (Writes{{r.file, r.text}}))
            << r.light << " " << std::hex << r.color;
    }
}

// Yellow has nonzero red and green bytes, so both LEDs get 15. Timed flash with positive on and
// off times writes 1 to both blink files.
TEST_F(PlatformLights, TimedYellowNotificationLightsAndBlinksBothThenIsCached) {
    load_platform();
    const light_state_t yellow = state(0x00FFFF00u, LIGHT_FLASH_TIMED, 500, 1000);
    EXPECT_EQ(set("notifications", yellow), 0);
    EXPECT_EQ(take_writes(),
              (Writes{{kRed, "15\n"}, {kGreen, "15\n"}, {kRedBlink, "1\n"}, {kGreenBlink, "1\n"}}));
    EXPECT_EQ(take_log(kTag), (std::vector<std::string>{"  red=15", "  green=15", "  blink=1"}));
    // Priority 6 is ANDROID_LOG_ERROR, the level the indicator reports are expected at.
    for (const testsupport::LogLine& l : log_.lines()) EXPECT_EQ(l.priority, 6);

    // The same request again equals the cached state, so nothing is written or logged.
    EXPECT_EQ(set("notifications", yellow), 0);
    EXPECT_TRUE(take_writes().empty());
    EXPECT_TRUE(take_log(kTag).empty());
}

// One indicator request, in order, with its expected file writes and the blink value its log line
// reports.
struct IndicatorRow {
    const char* what;
    light_state_t request;
    Writes writes;  // empty: the cache held
    int blink;
};

// A channel lights at 15 when its byte is nonzero, so 0x00001000 lights green. Blinking needs
// timed flash with on and off both above zero. Blue has no LED.
TEST_F(PlatformLights, IndicatorWithoutAmberFollowsColourAndBlinkRules) {
    load_platform();
    const IndicatorRow rows[] = {
        {"red steady",
         state(0x00FF0000u),
         {{kRed, "15\n"}, {kGreen, "0\n"}, {kRedBlink, "0\n"}, {kGreenBlink, "0\n"}},
         0},
        {"green blinking",
         state(0x00001000u, LIGHT_FLASH_TIMED, 1, 1),
         {{kRed, "0\n"}, {kGreen, "15\n"}, {kRedBlink, "0\n"}, {kGreenBlink, "1\n"}},
         1},
        {"timed with off time 0",
         state(0x00001000u, LIGHT_FLASH_TIMED, 500, 0),
         {{kRed, "0\n"}, {kGreen, "15\n"}, {kRedBlink, "0\n"}, {kGreenBlink, "0\n"}},
         0},
        {"negative on time",
         state(0x00001000u, LIGHT_FLASH_TIMED, -5, 100),
         {{kRed, "0\n"}, {kGreen, "15\n"}, {kRedBlink, "0\n"}, {kGreenBlink, "0\n"}},
         0},
        {"hardware flash never blinks",
         state(0x00FF0000u, LIGHT_FLASH_HARDWARE, 500, 500),
         {{kRed, "15\n"}, {kGreen, "0\n"}, {kRedBlink, "0\n"}, {kGreenBlink, "0\n"}},
         0},
        {"hardware times do not enter the cache",
         state(0x00FF0000u, LIGHT_FLASH_HARDWARE, 1, 2),
         {},
         0},
        {"alpha is part of the cached colour",
         state(0x01FF0000u),
         {{kRed, "15\n"}, {kGreen, "0\n"}, {kRedBlink, "0\n"}, {kGreenBlink, "0\n"}},
         0},
        {"blue alone is dark",
         state(0x000000FFu),
         {{kRed, "0\n"}, {kGreen, "0\n"}, {kRedBlink, "0\n"}, {kGreenBlink, "0\n"}},
         0},
    };
    // The rows run in order on one loaded module, and each is compared against the state the
    // previous row left cached. Reordering them changes which rows hit the cache.
    for (const IndicatorRow& r : rows) {
        EXPECT_EQ(set("notifications", r.request), 0) << r.what;
        EXPECT_EQ(take_writes(), r.writes) << r.what;
        const std::vector<std::string> log = take_log(kTag);
        // An empty expectation means the request matched the cache. For hardware flash the times
        // are not compared, so only the colour of the previous row matters.
        if (r.writes.empty()) {
            EXPECT_TRUE(log.empty()) << r.what;
        } else {
            // The expected log levels are read back from the first two writes, which relies on red
            // being written before green.
            const std::string red = r.writes[0].second == "15\n" ? "15" : "0";
            const std::string green = r.writes[1].second == "15\n" ? "15" : "0";
            EXPECT_EQ(log, (std::vector<std::string>{"  red=" + red, "  green=" + green,
                                                     "  blink=" + std::to_string(r.blink)}))
                << r.what;
        }
    }
}

// The module's starting cache equals colour 0x00000123 with hardware flash whatever the times, so
// the first request is skipped. Timed 9/9 differs: the red byte 0x00 gives 0, the green byte 0x01
// gives 15, and blink is 1.
TEST_F(PlatformLights, FirstIndicatorStateEqualToTheInitialCacheChangesNothing) {
    load_platform();
    EXPECT_EQ(set("battery", state(0x00000123u, LIGHT_FLASH_HARDWARE, 9, 9)), 0);
    EXPECT_TRUE(take_writes().empty());
    EXPECT_TRUE(take_log(kTag).empty());
    EXPECT_EQ(set("battery", state(0x00000123u, LIGHT_FLASH_TIMED, 9, 9)), 0);
    EXPECT_EQ(take_writes(),
              (Writes{{kRed, "0\n"}, {kGreen, "15\n"}, {kRedBlink, "0\n"}, {kGreenBlink, "1\n"}}));
}

// Amber is added before loading. It takes red's place at level 1 rather than 15, only the amber
// blink file is written, and yellow lights amber alone.
TEST_F(PlatformLights, AmberTakesRedsPlaceAndBlinksAlone) {
    add_amber();
    load_platform();
    const IndicatorRow rows[] = {
        {"red", state(0x00FF0000u), {{kAmber, "1\n"}, {kGreen, "0\n"}, {kAmberBlink, "0\n"}}, 0},
        {"green", state(0x0000FF00u), {{kAmber, "0\n"}, {kGreen, "1\n"}, {kAmberBlink, "0\n"}}, 0},
        {"yellow lights amber alone",
         state(0x00FFFF00u, LIGHT_FLASH_TIMED, 100, 200),
         {{kAmber, "1\n"}, {kGreen, "0\n"}, {kAmberBlink, "1\n"}},
         1},
        {"black", state(0x000000FFu), {{kGreen, "0\n"}, {kAmber, "0\n"}, {kAmberBlink, "0\n"}}, 0},
    };
    for (const IndicatorRow& r : rows) {
        EXPECT_EQ(set("notifications", r.request), 0) << r.what;
        EXPECT_EQ(take_writes(), r.writes) << r.what;
        // Every request, even a dark one, logs the three red/green/blink lines.
        EXPECT_EQ(take_log(kTag).size(), 3u) << r.what;
    }
    EXPECT_EQ(take_log(kTag).size(), 0u);
}

TEST_F(PlatformLights, AmberLogStillReportsRedAndGreenLevels) {
    add_amber();
    load_platform();
    // The log keeps reporting red and green at 15, although the files written are amber and green
    // at 1 and 0.
    EXPECT_EQ(set("battery", state(0x00FFFF00u, LIGHT_FLASH_TIMED, 100, 200)), 0);
    EXPECT_EQ(take_log(kTag), (std::vector<std::string>{"  red=15", "  green=15", "  blink=1"}));
}

// While a notification is lit, battery changes are stored but not shown. Once it goes dark, the
// stored battery state is written.
TEST_F(PlatformLights, LitNotificationWinsOverBatteryUntilCleared) {
    load_platform();
    const Writes red = {{kRed, "15\n"}, {kGreen, "0\n"}, {kRedBlink, "0\n"}, {kGreenBlink, "0\n"}};
    const Writes green = {
        {kRed, "0\n"}, {kGreen, "15\n"}, {kRedBlink, "0\n"}, {kGreenBlink, "0\n"}};
    EXPECT_EQ(set("battery", state(0x00FF0000u)), 0);
    EXPECT_EQ(take_writes(), red);
    EXPECT_EQ(set("notifications", state(0x0000FF00u)), 0);
    EXPECT_EQ(take_writes(), green);
    // Without a jogball a battery change under a lit notification shows nothing.
    EXPECT_EQ(set("battery", state(0x00FFFFFFu)), 0);
    EXPECT_TRUE(take_writes().empty());
    // Alpha alone is black: the stored battery state shows at once.
    EXPECT_EQ(set("notifications", state(0xFF000000u, LIGHT_FLASH_TIMED, 100, 100)), 0);
    // White shows as red and green at 15 with no blink. The timed fields of the clearing request
    // do not carry over to the battery state.
    EXPECT_EQ(take_writes(),
              (Writes{{kRed, "15\n"}, {kGreen, "15\n"}, {kRedBlink, "0\n"}, {kGreenBlink, "0\n"}}));
}

// With a jogball, a notification first refreshes the jogball. A battery change shows the battery
// state and then rewrites the notification on top of it.
TEST_F(PlatformLights, WithJogballBatteryShowsItselfThenTheNotificationAgain) {
    add_jogball();
    load_platform();
    EXPECT_EQ(set("notifications", state(0x0000FF00u)), 0);
    EXPECT_EQ(take_writes(), (Writes{{kJogball, "0\n"},
                                     {kRed, "0\n"},
                                     {kGreen, "15\n"},
                                     {kRedBlink, "0\n"},
                                     {kGreenBlink, "0\n"}}));
    EXPECT_EQ(set("battery", state(0x00FF0000u)), 0);
    EXPECT_EQ(take_writes(), (Writes{{kRed, "15\n"},
                                     {kGreen, "0\n"},
                                     {kRedBlink, "0\n"},
                                     {kGreenBlink, "0\n"},
                                     {kRed, "0\n"},
                                     {kGreen, "15\n"},
                                     {kRedBlink, "0\n"},
                                     {kGreenBlink, "0\n"}}));
    // Nine log lines: three for the notification, then three for the battery state and three for
    // the notification rewrite.
    EXPECT_EQ(take_log(kTag).size(), 9u);
    // With no notification lit, the battery's own state is then already cached.
    EXPECT_EQ(set("notifications", state(0)), 0);
    // Only clears the writes made by dark notification; they are not checked here.
    take_writes();
    EXPECT_EQ(set("battery", state(0x000000FFu)), 0);
    EXPECT_EQ(take_writes(),
              (Writes{{kRed, "0\n"}, {kGreen, "0\n"}, {kRedBlink, "0\n"}, {kGreenBlink, "0\n"}}));
}

// Attention 7 is written only while the LCD level is 0 and otherwise writes 0. Each backlight
// change writes the LCD first and then the jogball.
TEST_F(PlatformLights, AttentionSevenShowsOnTheJogballOnlyWhileTheScreenIsDark) {
    add_jogball();
    load_platform();
    EXPECT_EQ(set("attention", state(0, LIGHT_FLASH_HARDWARE, 7)), 0);
    EXPECT_EQ(take_writes(), (Writes{{kJogball, "0\n"}})) << "LCD level starts at 255";
    EXPECT_EQ(set("backlight", state(0xFF000000u)), 0);
    EXPECT_EQ(take_writes(), (Writes{{kLcd, "0\n"}, {kJogball, "7\n"}}));
    EXPECT_EQ(set("backlight", state(0x00FFFFFFu)), 0);
    EXPECT_EQ(take_writes(), (Writes{{kLcd, "255\n"}, {kJogball, "0\n"}}));
    // 0x00000001 gives level 29 >> 8 = 0, so the screen counts as dark by level and not by colour.
    EXPECT_EQ(set("backlight", state(0x00000001u)), 0);
    EXPECT_EQ(take_writes(), (Writes{{kLcd, "0\n"}, {kJogball, "7\n"}}))
        << "level 0, though not black";
    // A notification refreshes the jogball too.
    EXPECT_EQ(set("notifications", state(0x0000FF00u)), 0);
    // Only the first write is checked: the jogball refresh comes before the LED writes.
    EXPECT_EQ(take_writes().front(), (std::pair<std::string, std::string>{kJogball, "7\n"}));
}

// After attention -1, the backlight, a notification and a timed attention all leave the jogball
// file alone. Only a request without flash clears it, writing 0.
TEST_F(PlatformLights, AttentionMinusOneLeavesTheJogballAloneUntilChanged) {
    add_jogball();
    load_platform();
    EXPECT_EQ(set("attention", state(0, LIGHT_FLASH_HARDWARE, -1)), 0);
    EXPECT_EQ(set("backlight", state(0x00FFFFFFu)), 0);
    EXPECT_EQ(set("notifications", state(0x0000FF00u)), 0);
    EXPECT_EQ(set("attention", state(0, LIGHT_FLASH_TIMED, 300, 300)), 0);
    // Passes trivially if nothing was written, which is the expected case.
    for (const auto& w : take_writes()) EXPECT_NE(w.first, kJogball) << w.second;
    EXPECT_EQ(set("attention", state(0, LIGHT_FLASH_NONE, 300)), 0);
    EXPECT_EQ(take_writes(), (Writes{{kJogball, "0\n"}}));
}

// Timed flash, and mode 5 (outside the header's flash modes), keep the stored 42 and write it
// again. Only LIGHT_FLASH_NONE resets it to 0.
TEST_F(PlatformLights, TimedAttentionKeepsTheValueButRewritesIt) {
    add_jogball();
    load_platform();
    EXPECT_EQ(set("attention", state(0, LIGHT_FLASH_HARDWARE, 42)), 0);
    EXPECT_EQ(set("attention", state(0, LIGHT_FLASH_TIMED, 1000, 1000)), 0);
    EXPECT_EQ(set("attention", state(0, 5, 1000, 1000)), 0);
    EXPECT_EQ(take_writes(), (Writes{{kJogball, "42\n"}, {kJogball, "42\n"}, {kJogball, "42\n"}}));
    EXPECT_EQ(set("attention", state(0, LIGHT_FLASH_NONE)), 0);
    EXPECT_EQ(take_writes(), (Writes{{kJogball, "0\n"}}));
}

// Without a jogball file, attention is only stored, so a dark backlight writes the LCD alone.
TEST_F(PlatformLights, WithoutJogballAttentionOnlyStoresAndBacklightWritesOnlyTheLcd) {
    load_platform();
    EXPECT_EQ(set("attention", state(0, LIGHT_FLASH_HARDWARE, 7)), 0);
    EXPECT_EQ(set("backlight", state(0)), 0);
    EXPECT_EQ(take_writes(), (Writes{{kLcd, "0\n"}}));
}

// The files are deleted after SetUp created them and before loading, so the module sees them
// missing.
TEST_F(PlatformLights, MissingFileFailsItsWriteAndOnlyTheFirstFailureIsLogged) {
    std::remove(root_.host_path(kKeyboard).c_str());
    std::remove(root_.host_path(kGreen).c_str());
    load_platform();
    // Both keyboard calls fail with -ENOENT, but only the first is logged.
    EXPECT_EQ(set("keyboard", state(0x00FFFFFFu)), -ENOENT);
    EXPECT_EQ(set("keyboard", state(0)), -ENOENT);
    EXPECT_EQ(set("battery", state(0x0000FF00u)), 0) << "the indicator's result is always 0";
    // The green write fails to open and records nothing, and the writes after it still happen. The
    // green failure is not logged, because this module's report already logged the keyboard one.
    EXPECT_EQ(take_writes(), (Writes{{kRed, "0\n"}, {kRedBlink, "0\n"}, {kGreenBlink, "0\n"}}))
        << "the writes after the failed one still run";
    const std::vector<testsupport::LogLine> expected = {
        {6, kTag, "write_int failed to open /sys/class/leds/keyboard-backlight/brightness\n"},
        {6, kTag, "  red=0"},
        {6, kTag, "  green=15"},
        {6, kTag, "  blink=0"},
    };
    // The indicator log still says green=15, taken from the requested state and not from what
    // reached the file.
    EXPECT_EQ(log_.lines(), expected);
}

TEST_F(PlatformLights, NullStateIsRefusedWithoutTouchingAnything) {
    add_jogball();
    load_platform();
    for (const char* name :
         {"backlight", "keyboard", "buttons", "battery", "notifications", "attention"}) {
        // device() keeps each record in devices_, so unload closes all six.
        light_device_t* dev = device(name);
        ASSERT_NE(dev, nullptr);
        EXPECT_EQ(dev->set_light(dev, nullptr), -EINVAL) << name;
    }
    EXPECT_TRUE(take_writes().empty());
    // The stored states are untouched: the first real battery state shows.
    EXPECT_EQ(set("battery", state(0x00FF0000u)), 0);
    // Four writes for red, green and both blink files. No notification is lit, so nothing
    // refreshes the jogball.
    EXPECT_EQ(take_writes().size(), 4u);
}

TEST_F(PlatformLights, StateOutlivesDevicesAndEveryReloadStartsFresh) {
    add_jogball();
    load_platform();
    hw_device_t* dev = nullptr;
    // Opened directly and closed by hand below, so unload does not close it again.
    ASSERT_EQ(open("attention", &dev), 0);
    auto* light = reinterpret_cast<light_device_t*>(dev);
    const light_state_t seven = state(0, LIGHT_FLASH_HARDWARE, 7);
    ASSERT_EQ(light->set_light(light, &seven), 0);
    EXPECT_EQ(take_writes(), (Writes{{kJogball, "0\n"}}));
    dev->close(dev);
    // Goes through device(), which opens a new backlight record. Attention 7 still applies,
    // because the stored states belong to the loaded module and not to any one device.
    EXPECT_EQ(set("backlight", state(0)), 0);
    EXPECT_EQ(take_writes(), (Writes{{kLcd, "0\n"}, {kJogball, "7\n"}}))
        << "attention kept after close";
    // Ends this load. The second load_platform then starts from the module's initial state, so
    // attention reads as 0.
    TearDown();
    load_platform();
    EXPECT_EQ(set("backlight", state(0)), 0);
    EXPECT_EQ(take_writes(), (Writes{{kLcd, "0\n"}, {kJogball, "0\n"}}))
        << "a reloaded module starts fresh";
}

}  // namespace
}  // namespace lights_test
