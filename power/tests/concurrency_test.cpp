// Eight threads send ten thousand mixed hints and screen switches each to
// the power module while its boost-pulse descriptor keeps failing and being
// reopened: every pulse reaches the boost-pulse file, tuning runs whole, and
// the counts of pulses, failures and reopenings agree.
#include <atomic>
#include <cerrno>
#include <cstdint>
#include <random>
#include <thread>

#include "power_harness.h"

namespace power_test {
namespace {

constexpr int kThreads = 8;
// 80,000 requests in all.
constexpr int kRequestsPerThread = 10000;

TEST_F(PowerTest, MixedRequestsFromEightThreadsStayWholeAndCounted) {
    set_governor("interactive\n");
    // Each boost-pulse descriptor takes 500 bytes, then fails.
    inject(kInteractive + "boostpulse", Fault{.write_error = EIO, .write_after = 500});
    init();
    take_writes();

    std::atomic<int> pulses{0}, switches{0};
    std::vector<std::thread> threads;
    for (int t = 0; t < kThreads; ++t) {
        threads.emplace_back([&, t] {
            // Each thread's sequence is seeded by its index and repeats from run to run; only the
            // interleaving varies.
            std::minstd_rand rng(static_cast<unsigned>(t + 1));
            for (int i = 0; i < kRequestsPerThread; ++i) {
                // Case 0 switches the screen, case 1 sends an ignored hint, case 2 sends hint 4,
                // and cases 3 to 5 send hint 2, so about 4 in 6 requests pulse.
                switch (rng() % 6) {
                    case 0:
                        set_interactive(static_cast<int>(rng() % 2));
                        ++switches;
                        break;
                    case 1:
                        // Hint 1 is neither 2 nor 4, so the module returns before locking, and any
                        // write it made would count as stray.
                        hint(1, reinterpret_cast<void*>(intptr_t{9}));
                        break;
                    // One-byte pulses, so that none is cut short at the mark.
                    case 2:
                        // The value 1 + rng() % 9 ranges over 1 to 9, a single digit, so the
                        // 500-byte mark falls between whole pulses.
                        hint(4, reinterpret_cast<void*>(static_cast<intptr_t>(1 + rng() % 9)));
                        ++pulses;
                        break;
                    default:
                        hint(2);
                        ++pulses;
                        break;
                }
            }
        });
    }
    for (std::thread& th : threads) th.join();

    const std::vector<testsupport::TappedWrite> writes = tap_.writes();
    int pulse_writes = 0, failed_pulses = 0, tunings = 0, timer_rates = 0;
    for (size_t i = 0; i < writes.size(); ++i) {
        const testsupport::TappedWrite& w = writes[i];
        if (w.path == kInteractive + "boostpulse") {
            ++pulse_writes;
            if (w.result < 0) ++failed_pulses;
            EXPECT_TRUE(w.data.size() == 1 && w.data[0] >= '1' && w.data[0] <= '9')
                << i << ": " << w.data;
        } else if (w.path == kInteractive + "timer_rate") {
            ++timer_rates;
            EXPECT_TRUE(w.data == "30000" || w.data == "500000") << i << ": " << w.data;
        } else if (w.path == kInteractive + "min_sample_time") {
            // Tuning: screen-on timer rate, then the three tunables in order.
            ASSERT_GE(i, 1u);
            ASSERT_LT(i + 2, writes.size());
            // Tuning begins with a screen-on timer_rate write. Finding it and the other tunables
            // adjacent shows that no other thread's write got in while the hint lock was held.
            EXPECT_EQ(writes[i - 1].path, kInteractive + "timer_rate") << "interleaved at " << i;
            EXPECT_EQ(writes[i - 1].data, "30000") << i;
            EXPECT_EQ(w.data, "90000") << i;
            // The results 7 and 5 are the full lengths of "1134000" and "30000".
            EXPECT_EQ(writes[i + 1],
                      (testsupport::TappedWrite{kInteractive + "hispeed_freq", "1134000", 7}))
                << i;
            EXPECT_EQ(writes[i + 2],
                      (testsupport::TappedWrite{kInteractive + "above_hispeed_delay", "30000", 5}))
                << i;
            ++tunings;
        } else if (w.path != kInteractive + "hispeed_freq" &&
                   w.path != kInteractive + "above_hispeed_delay") {
            ADD_FAILURE() << "stray write to " << w.path << " at " << i;
        }
    }
    // Each hint 2 or 4 writes exactly one pulse, either on the kept descriptor or on one reopened
    // for it.
    EXPECT_EQ(pulse_writes, pulses.load()) << "every hint 2 or 4 pulsed once";
    // About 53,000 pulses at about 501 writes per descriptor give roughly a hundred failures, well
    // above 10.
    EXPECT_GT(failed_pulses, 10);
    // Every timer_rate write comes either from a switch or from the first step of a tuning.
    EXPECT_EQ(timer_rates, switches.load() + tunings);

    int opened = 0, write_errors = 0;
    for (const testsupport::LogLine& l : log_.lines()) {
        // Priority 3 is DEBUG. Each successful open logs this line once and is followed by one
        // tuning.
        if (l == testsupport::LogLine{3, kTag, "Opened interactive boostpulse interface"})
            ++opened;
        else if (l ==
                 testsupport::LogLine{6, kTag, "Error writing to boostpulse: Input/output error\n"})
            ++write_errors;
        else
            ADD_FAILURE() << testsupport::to_string(l);
    }
    EXPECT_EQ(write_errors, failed_pulses);
    EXPECT_EQ(opened, tunings);
    // The first pulse opens the descriptor, and each failure closes it for the next pulse to
    // reopen. So opens equal failures when the very last pulse failed, and otherwise exceed them
    // by one.
    EXPECT_TRUE(opened == failed_pulses || opened == failed_pulses + 1)
        << opened << " " << failed_pulses;
}

}  // namespace
}  // namespace power_test
