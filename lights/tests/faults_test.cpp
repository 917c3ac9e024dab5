// LED files that are read-only or fail their writes (faults injected by the
// sandbox), and many devices opened and closed.
#include <cerrno>

#include "lights_harness.h"
#include "sandbox/sandbox.h"
#include "testsupport/descriptors.h"
#include "testsupport/fifo.h"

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
    sandbox_file_fault f{};
    f.access_error = EACCES;
    return f;
}
constexpr sandbox_file_fault read_only_file() {
    sandbox_file_fault f{};
    f.open_error = f.access_error = EACCES;
    return f;
}
constexpr sandbox_file_fault failing_write(int err, long after = 0) {
    sandbox_file_fault f{};
    f.write_error = err;
    f.write_after = after;
    return f;
}
constexpr sandbox_file_fault short_writes(long at_most) {
    sandbox_file_fault f{};
    f.short_write = at_most;
    return f;
}
constexpr sandbox_file_fault failing_close(int err) {
    sandbox_file_fault f{};
    f.close_error = err;
    return f;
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

// close() releases the descriptor even when it reports an error; the value
// reached the attribute with its write, so the light is set and nothing leaks.
TEST_F(LightsFaults, AFailingCloseNeitherFailsTheLightNorLeaksItsDescriptor) {
    for (const char* variant : {"platform", "board"}) {
        add_files({kLcd, kRed, kGreen, kRedBlink, kGreenBlink});
        for (const std::string& p : {kLcd, kRed, kGreen, kRedBlink, kGreenBlink})
            inject(p, failing_close(EIO));
        load(variant);
        const size_t before = testsupport::OpenDescriptorCount();
        for (int i = 0; i < 100; ++i) {
            ASSERT_EQ(set("backlight", state(i % 2 == 0 ? 0x00FFFFFFu : 0x00808080u)), 0)
                << variant;
            ASSERT_EQ(set("notifications", state(i % 2 == 0 ? 0x00FF0000u : 0x0000FF00u)), 0)
                << variant;
        }
        EXPECT_EQ(testsupport::OpenDescriptorCount(), before) << variant;
        EXPECT_EQ(content(kLcd), "128\n") << variant << ": the last value, 0x808080, was set";
        TearDown();
        sandbox_clear_file_faults();
        tap_.clear();
        log_.clear();
    }
}

// A FIFO in place of an LED attribute, held open by someone who never reads
// it: once it is full a blocking write would hold the light (and the
// module's lock, for every other light) for ever.
struct FifoRow {
    const char* name;
    const char* variant;
    std::string fifo;
    const char* light;  // the light whose set writes to it
    uint32_t color;
    int result;  // what that set returns
};
void PrintTo(const FifoRow& row, std::ostream* os) {
    *os << row.name;
}

class LightsFifo : public LightsFaults, public ::testing::WithParamInterface<FifoRow> {};

TEST_P(LightsFifo, AFullFifoFailsTheSetAtOnceAndHoldsUpNoOtherLight) {
    const FifoRow& row = GetParam();
    add_files({kLcd, kKeyboard, kButton, kRed, kGreen, kRedBlink, kGreenBlink});
    load(row.variant);
    testsupport::WriteTap::Unrecorded quiet;
    const testsupport::PlantedFifo fifo(root_, row.fifo, testsupport::FifoEnd::kHeldFull);
    int rc = 0;
    testsupport::ReturnsOrTheTestEnds(std::string("set ") + row.light,
                                      [&] { rc = set(row.light, state(row.color)); });
    EXPECT_EQ(rc, row.result) << "as for any failed write";
    const char* other = std::string(row.light) == "backlight" ? "buttons" : "backlight";
    int other_rc = -1;
    testsupport::ReturnsOrTheTestEnds(std::string("set ") + other,
                                      [&] { other_rc = set(other, state(0x00FFFFFFu)); });
    EXPECT_EQ(other_rc, 0);
}

INSTANTIATE_TEST_SUITE_P(
    Files, LightsFifo,
    ::testing::Values(FifoRow{"platform_lcd", "platform", kLcd, "backlight", 0x00FFFFFFu, -EAGAIN},
                      FifoRow{"platform_keyboard", "platform", kKeyboard, "keyboard", 0x00FFFFFFu,
                              -EAGAIN},
                      FifoRow{"board_lcd", "board", kLcd, "backlight", 0x00FFFFFFu, -EAGAIN},
                      // The board's buttons report no write failure at all.
                      FifoRow{"board_buttons", "board", kButton, "buttons", 0x00FFFFFFu, 0}),
    [](const auto& info) { return std::string(info.param.name); });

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
