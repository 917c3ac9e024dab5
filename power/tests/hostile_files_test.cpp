// power.platform against cpufreq paths that are not what they should be: a
// FIFO in place of a sysfs attribute, a close that fails.
#include <algorithm>
#include <cerrno>
#include <cstdint>

#include "power_harness.h"
#include "testsupport/descriptors.h"
#include "testsupport/fifo.h"

namespace power_test {
namespace {

using testsupport::FifoEnd;
using testsupport::LogLine;

const LogLine kOpened = {3, kTag, "Opened ondemand boostpulse interface"};
const LogLine kPulseFailed = {6, kTag, "Error writing to boostpulse: Input/output error\n"};

struct FifoRow {
    const char* name;
    const char* governor;  // the governor file's content
    std::string fifo;      // the path a FIFO takes
    FifoEnd end;
    std::string logged;  // a line the log must hold ("" : none at all)
};
void PrintTo(const FifoRow& row, std::ostream* os) {
    *os << row.name;
}

class PowerFifo : public PowerTest, public ::testing::WithParamInterface<FifoRow> {};

// Every operation returns, and one made afterwards on another thread is not
// held up by a lock that a blocked call kept.
TEST_P(PowerFifo, NoOperationBlocks) {
    const FifoRow& row = GetParam();
    if (row.fifo != kGovernorFile) set_governor(row.governor);
    testsupport::WriteTap::Unrecorded quiet;
    const testsupport::PlantedFifo fifo(root_, row.fifo, row.end);
    testsupport::ReturnsOrTheTestEnds("init, setInteractive and hints", [&] {
        init();
        set_interactive(0);
        set_interactive(1);
        hint(2);
        hint(4, reinterpret_cast<void*>(intptr_t{20000}));
    });
    testsupport::ReturnsOrTheTestEnds("a later hint", [&] { hint(2); });
    const std::vector<LogLine> log = take_log();
    if (row.logged.empty()) {
        for (const LogLine& l : log) EXPECT_NE(l.priority, 6) << l.text;
    } else {
        EXPECT_NE(std::find(log.begin(), log.end(), LogLine{6, kTag, row.logged}), log.end())
            << "expected: " << row.logged;
    }
}

const std::string kNoReader = ": No such device or address\n";
const std::string kFull = ": Resource temporarily unavailable\n";

INSTANTIATE_TEST_SUITE_P(
    Paths, PowerFifo,
    ::testing::Values(
        // Nothing written to it: read as an empty name, a governor of no kind.
        FifoRow{"governor_nobody_writes", "", kGovernorFile, FifoEnd::kNobody, ""},
        FifoRow{"governor_held_empty", "", kGovernorFile, FifoEnd::kHeldEmpty,
                "Error reading from " + kGovernorFile + kFull},
        FifoRow{"tunable_nobody_reads", "ondemand\n", kOndemand + "sampling_rate", FifoEnd::kNobody,
                "Error opening " + kOndemand + "sampling_rate" + kNoReader},
        FifoRow{"tunable_full", "ondemand\n", kOndemand + "up_threshold", FifoEnd::kHeldFull,
                "Error writing to " + kOndemand + "up_threshold" + kFull},
        FifoRow{"interactive_tunable_full", "interactive\n", kInteractive + "timer_rate",
                FifoEnd::kHeldFull, "Error writing to " + kInteractive + "timer_rate" + kFull},
        // A boost-pulse file that cannot be opened is silent.
        FifoRow{"boostpulse_nobody_reads", "interactive\n", kInteractive + "boostpulse",
                FifoEnd::kNobody, ""},
        FifoRow{"boostpulse_full", "ondemand\n", kOndemand + "boostpulse", FifoEnd::kHeldFull,
                "Error writing to boostpulse" + kFull}),
    [](const auto& info) { return std::string(info.param.name); });

// close() releases the descriptor even when it reports an error: the module
// goes on as after a clean close and leaks nothing.
TEST_F(PowerTest, AFailingCloseIsHarmless) {
    set_governor("ondemand\n");
    sandbox_file_fault closing{};
    closing.close_error = EIO;
    inject(kGovernorFile, closing);
    inject(kOndemand + "sampling_rate", closing);
    inject(kOndemand + "up_threshold", closing);
    sandbox_file_fault pulse = closing;
    pulse.write_error = EIO;
    inject(kOndemand + "boostpulse", pulse);
    const size_t before = testsupport::OpenDescriptorCount();
    init();
    EXPECT_EQ(take_writes(), kOndemandTuning) << "the governor was read despite its failing close";
    for (int i = 0; i < 3; ++i) {
        hint(2);
        EXPECT_EQ(take_writes(), (kOndemandTuning + Writes{{kOndemand + "boostpulse", "1"}}))
            << "every failed pulse reopens and retunes";
    }
    EXPECT_EQ(testsupport::OpenDescriptorCount(), before) << "no descriptor is left open";
    EXPECT_EQ(take_log(), (std::vector<LogLine>{kOpened, kPulseFailed, kOpened, kPulseFailed,
                                                kOpened, kPulseFailed}));
}

}  // namespace
}  // namespace power_test
