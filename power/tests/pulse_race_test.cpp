// A pulse written while another thread's pulse fails and the descriptor is
// closed must never reach a file that reuses the number.
#include <fcntl.h>
#include <unistd.h>

#include <cerrno>
#include <chrono>
#include <cstdint>
#include <future>
#include <thread>

#include "power_harness.h"

namespace power_test {
namespace {

TEST_F(PowerTest, PulseNeverLandsInAFileThatReusedAClosedDescriptor) {
    set_governor("interactive\n");
    // The boost-pulse descriptor takes 2 bytes, then fails.
    inject(kInteractive + "boostpulse", Fault{.write_error = EIO, .write_after = 2});
    hint(2);  // opens, tunes, writes "1"
    take_writes();
    take_log();

    // Thread A: a pulse held just as it is written.
    testsupport::WriteGate gate;
    std::thread a([&] {
        gate.arm_this_thread();
        hint(2);
    });
    gate.wait_until_parked();

    // Thread B: a pulse of 5 bytes that crosses the mark and fails, so B
    // closes the descriptor. It must not get past A's pulse in flight; give
    // it a moment to try.
    auto b =
        std::async(std::launch::async, [&] { hint(4, reinterpret_cast<void*>(intptr_t{20000})); });
    const bool b_finished_first =
        b.wait_for(std::chrono::milliseconds(500)) == std::future_status::ready;

    // An unrelated file opened now takes the lowest free number, which is
    // the pulse's if B closed it.
    {
        testsupport::WriteTap::Unrecorded quiet;
        root_.write_file("/data/unrelated", "");
    }
    const int unrelated = open("/data/unrelated", O_WRONLY);
    ASSERT_GE(unrelated, 0);
    gate.release();
    a.join();
    b.wait();
    close(unrelated);

    EXPECT_FALSE(b_finished_first)
        << "B's failed pulse closed the descriptor while A's pulse was in flight";
    EXPECT_EQ(root_.read_file("/data/unrelated"), "") << "A's pulse landed in the unrelated file";
    const Writes writes = take_writes();
    ASSERT_EQ(writes.size(), 2u);
    EXPECT_EQ(writes[0], (std::pair<std::string, std::string>{kInteractive + "boostpulse", "1"}))
        << "A's pulse";
    EXPECT_EQ(writes[1],
              (std::pair<std::string, std::string>{kInteractive + "boostpulse", "20000"}))
        << "B's";
    EXPECT_EQ(root_.read_file(kInteractive + "boostpulse"), "11");
    EXPECT_EQ(take_log(), (std::vector<testsupport::LogLine>{
                              {6, kTag, "Error writing to boostpulse: Input/output error\n"}}));
}

}  // namespace
}  // namespace power_test
