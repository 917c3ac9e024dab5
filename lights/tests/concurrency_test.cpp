// Eight threads send ten thousand mixed requests each to one lights module:
// every request's file writes stay together, none is lost, and the state
// afterwards is the one the module's rules give.
#include <atomic>
#include <random>
#include <thread>

#include "lights_harness.h"

namespace lights_test {
namespace {

// 80000 requests in all, spread at random over the lights.
constexpr int kThreads = 8;
constexpr int kRequestsPerThread = 10000;

// run returns its counts in array order, so the tests read counts[0] as backlight, counts[1] as
// the next light, and so on.
const char* const kPlatformLights[] = {"backlight", "keyboard",      "buttons",
                                       "battery",   "notifications", "attention"};
const char* const kBoardLights[] = {"backlight", "buttons", "battery", "notifications"};

// A request chosen from a small set of states, so that the indicator cache
// both hits and misses.
light_state_t random_state(std::minstd_rand& rng) {
    // Black, alpha only and blue only (0x80) are all dark for the indicator. Times -1 and 0
    // exercise the rule that both times must be positive to blink.
    static const uint32_t colors[] = {0x00000000u, 0x00FF0000u, 0x0000FF00u,
                                      0x00FFFF00u, 0xFF000000u, 0x00000080u};
    static const int modes[] = {LIGHT_FLASH_NONE, LIGHT_FLASH_TIMED, LIGHT_FLASH_HARDWARE};
    static const int times[] = {-1, 0, 7, 500};
    // Each call takes four draws from rng, after the one that picks the light.
    return state(colors[rng() % 6], modes[rng() % 3], times[rng() % 4], times[rng() % 4]);
}

class LightsUnderLoad : public LightsTest {
protected:
    // Runs the mixed requests; returns how many each light received.
    template <size_t N>
    std::vector<int> run(const char* const (&lights)[N]) {
        std::vector<light_device_t*> devices;
        for (const char* name : lights) devices.push_back(device(name));
        std::vector<std::atomic<int>> counts(N);
        std::atomic<int> failures{0};
        std::vector<std::thread> threads;
        for (int t = 0; t < kThreads; ++t) {
            threads.emplace_back([&, t] {
                // Seeded per thread with t+1, so each thread's sequence of requests repeats from
                // run to run; only the interleaving differs.
                std::minstd_rand rng(static_cast<unsigned>(t + 1));
                for (int i = 0; i < kRequestsPerThread; ++i) {
                    const size_t which = rng() % N;
                    const light_state_t s = random_state(rng);
                    // Every file exists, so any non-zero result counts as a failure. The request
                    // is counted either way.
                    if (devices[which]->set_light(devices[which], &s) != 0) ++failures;
                    ++counts[which];
                }
            });
        }
        // All threads are joined before counts or the write tap are read.
        for (std::thread& th : threads) th.join();
        EXPECT_EQ(failures.load(), 0);
        std::vector<int> out;
        for (auto& c : counts) out.push_back(c.load());
        return out;
    }
};

int value_of(const std::string& line) {
    return std::stoi(line);
}

TEST_F(LightsUnderLoad, PlatformModuleKeepsEachRequestsWritesTogether) {
    // With no amber file the platform module takes the red/green path. The jogball file exists, so
    // its writes appear and are skipped below.
    add_files({kLcd, kKeyboard, kButton, kJogball, kRed, kGreen, kRedBlink, kGreenBlink});
    load("platform");
    const std::vector<int> counts = run(kPlatformLights);

    const std::vector<testsupport::TappedWrite> writes = tap_.writes();
    int lcd = 0, keyboard = 0, buttons = 0, groups = 0;
    std::vector<std::string> expected_log;
    for (size_t i = 0; i < writes.size(); ++i) {
        const std::string& path = writes[i].path;
        // Every tapped write must have written at least one byte.
        ASSERT_GT(writes[i].result, 0) << i;
        if (path == kLcd)
            ++lcd;
        else if (path == kKeyboard)
            ++keyboard;
        else if (path == kButton)
            ++buttons;
        else if (path == kJogball)
            continue;
        else if (path == kRed) {
            // red, green, red blink, green blink, from one state.
            ASSERT_LT(i + 3, writes.size());
            // With no other thread's write inside the group, g_lock held across the whole request.
            ASSERT_EQ(writes[i + 1].path, kGreen) << "interleaved at " << i;
            ASSERT_EQ(writes[i + 2].path, kRedBlink) << "interleaved at " << i;
            ASSERT_EQ(writes[i + 3].path, kGreenBlink) << "interleaved at " << i;
            const int red = value_of(writes[i].data), green = value_of(writes[i + 1].data);
            const int red_blink = value_of(writes[i + 2].data),
                      green_blink = value_of(writes[i + 3].data);
            // The blink state is rebuilt from the blink files: either one at 1 means the state
            // blinked.
            const int blink = (red_blink == 1 || green_blink == 1) ? 1 : 0;
            // Lit LEDs are driven with kIndicatorOn, 15.
            EXPECT_TRUE(red == 0 || red == 15) << i;
            EXPECT_TRUE(green == 0 || green == 15) << i;
            EXPECT_EQ(red_blink, blink != 0 && red != 0 ? 1 : 0) << i;
            EXPECT_EQ(green_blink, blink != 0 && green != 0 ? 1 : 0) << i;
            for (const std::string& l :
                 {"  red=" + std::to_string(red), "  green=" + std::to_string(green)}) {
                expected_log.push_back(l);
            }
            // Both LEDs dark: the blink files say 0 whatever blink was.
            expected_log.push_back(red == 0 && green == 0 ? "?"
                                                          : "  blink=" + std::to_string(blink));
            ++groups;
            i += 3;
        } else {
            FAIL() << "stray write to " << path << " at " << i;
        }
    }
    // Backlight, keyboard and button requests are never cached, so each one writes exactly once.
    // Indicator groups are only checked for being positive, since the cache skips repeats.
    EXPECT_EQ(lcd, counts[0]);
    EXPECT_EQ(keyboard, counts[1]);
    EXPECT_EQ(buttons, counts[2]);
    EXPECT_GT(groups, 0);
    // Log lines come in the same order as the groups, three for each.
    const std::vector<std::string> log = log_.texts("lights");
    // Each indicator group logged exactly three lines.
    ASSERT_EQ(log.size(), expected_log.size());
    for (size_t i = 0; i < log.size(); ++i) {
        if (expected_log[i] != "?") {
            EXPECT_EQ(log[i], expected_log[i]) << i;
        }
    }

    // The stored states are whole: a dark notification shows the battery.
    take_writes();
    // The attention value is whatever the random run left, so jogball writes are filtered out. The
    // last four remaining writes must show the stored battery, green timed 3/4, because the
    // notification is dark.
    ASSERT_EQ(set("battery", state(0x0000FF00u, LIGHT_FLASH_TIMED, 3, 4)), 0);
    ASSERT_EQ(set("notifications", state(0)), 0);
    Writes tail;
    for (const auto& w : take_writes()) {
        if (w.first != kJogball) tail.push_back(w);
    }
    ASSERT_GE(tail.size(), 4u);
    EXPECT_EQ(Writes(tail.end() - 4, tail.end()),
              (Writes{{kRed, "0\n"}, {kGreen, "15\n"}, {kRedBlink, "0\n"}, {kGreenBlink, "1\n"}}));
}

TEST_F(LightsUnderLoad, BoardModuleWritesEveryRequestWhole) {
    // The same six files as the board fixture, so no write fails and nothing is logged.
    add_files({kLcd, kButton, kRed, kGreen, kRedBlink, kGreenBlink});
    load("board");
    const std::vector<int> counts = run(kBoardLights);

    const std::vector<testsupport::TappedWrite> writes = tap_.writes();
    int lcd = 0, buttons = 0, groups = 0;
    for (size_t i = 0; i < writes.size(); ++i) {
        const std::string& path = writes[i].path;
        ASSERT_GT(writes[i].result, 0) << i;
        if (path == kLcd)
            ++lcd;
        else if (path == kButton)
            ++buttons;
        else if (path == kRedBlink) {
            ASSERT_LT(i + 3, writes.size());
            ASSERT_EQ(writes[i + 1].path, kGreenBlink) << "interleaved at " << i;
            ASSERT_EQ(writes[i + 2].path, kRed) << "interleaved at " << i;
            ASSERT_EQ(writes[i + 3].path, kGreen) << "interleaved at " << i;
            // Both blink files always receive the same text.
            EXPECT_EQ(writes[i].data, writes[i + 1].data) << i;
            ++groups;
            i += 3;
        } else {
            FAIL() << "stray write to " << path << " at " << i;
        }
    }
    EXPECT_EQ(lcd, counts[0]);
    EXPECT_EQ(buttons, counts[1]);
    // Every battery or notification request writes a whole group of four.
    EXPECT_EQ(groups, counts[2] + counts[3]) << "no caching: every indicator request writes";
    EXPECT_TRUE(log_.lines().empty());

    take_writes();
    ASSERT_EQ(set("battery", state(0x00123456u, LIGHT_FLASH_NONE)), 0);
    ASSERT_EQ(set("notifications", state(0xFF000000u, LIGHT_FLASH_TIMED, 1, 1)), 0);
    const Writes tail = take_writes();
    // Eight writes: one group for the battery, then one for the dark notification falling back to
    // it. 0x12 and 0x34 appear as 18 and 52, with steady blink texts; blue 0x56 is never written.
    ASSERT_EQ(tail.size(), 8u);
    EXPECT_EQ(Writes(tail.begin() + 4, tail.end()),
              (Writes{{kRedBlink, "0\n"}, {kGreenBlink, "0\n"}, {kRed, "18\n"}, {kGreen, "52\n"}}));
}

}  // namespace
}  // namespace lights_test
