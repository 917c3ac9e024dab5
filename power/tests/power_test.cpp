// power.platform loaded from the build, driven against cpufreq files in a
// sandbox root.
#include <fcntl.h>
#include <unistd.h>

#include <cerrno>
#include <cstdint>
#include <functional>

#include "power_harness.h"
#include "testsupport/descriptors.h"
#include "testsupport/module_record.h"

namespace power_test {
namespace {

using testsupport::LogLine;

// Builds a one-entry write list so that a single expected write can be appended to a tuning list
// with operator+.
Writes one(const std::string& path, const std::string& text) {
    return {{path, text}};
}

// Packs an integer into the hint's pointer argument; a pulse hint with data writes that integer as
// decimal text in place of the default "1" (20000 becomes "20000", -3 becomes "-3").
void* data(intptr_t value) {
    return reinterpret_cast<void*>(value);
}

// Logged once each time a boost-pulse file is opened, so a count of these lines is a count of
// openings.
const LogLine kOpenedInteractive = {3, kTag, "Opened interactive boostpulse interface"};
const LogLine kOpenedOndemand = {3, kTag, "Opened ondemand boostpulse interface"};

// Checks the record's header fields against the expected values, with the final false stating that
// the module offers no open method, then checks that each of the three operation pointers is set.
TEST_F(PowerTest, ModuleRecordCarriesTheThreeOperationsAndNoOpen) {
    testsupport::ExpectModuleRecord(
        module(), {0x0002, 0x0100, "power", "TSY Power HAL", "The Tessaly Project", false});
    EXPECT_NE(power()->init, nullptr);
    EXPECT_NE(power()->setInteractive, nullptr);
    EXPECT_NE(power()->powerHint, nullptr);
}

struct GovernorRow {
    const char* content;
    const Writes* tuning;  // null: no governor recognised
};

// The trailing line-end characters are stripped before a prefix match: "ondemandx\n\r\n" becomes
// "ondemandx", which starts with "ondemand". A leading "\n", a truncated name or an empty file
// matches nothing.
TEST_F(PowerTest, GovernorIsRecognisedByItsPrefixAfterLineEndsAreRemoved) {
    // An empty list stands for the case where no governor is recognised and nothing is written.
    const Writes none;
    const GovernorRow rows[] = {
        {"interactive\n", &kInteractiveTuning},
        {"ondemand\r\n", &kOndemandTuning},
        {"ondemand", &kOndemandTuning},
        {"ondemandx\n\r\n", &kOndemandTuning},
        {"interactive_with_a_long_name\n", &kInteractiveTuning},
        {"interactiv\n", &none},
        {"performance\n", &none},
        {"\ninteractive", &none},
        {"", &none},
    };
    for (const GovernorRow& r : rows) {
        set_governor(r.content);
        // Without a reload the module would keep the name from the previous row.
        reload();  // a fresh module for each name
        init();
        EXPECT_EQ(take_writes(), *r.tuning) << '"' << r.content << '"';
        // Even an unrecognised or empty name is read without an error, so no row logs anything.
        EXPECT_TRUE(take_log().empty()) << '"' << r.content << '"';
    }
}

// Setting 0 writes the slow sampling period and any other value writes the normal one, so 7 counts
// as on. The period goes to the governor whose name was read last.
TEST_F(PowerTest, SetInteractiveSwitchesTheSamplingPeriodOfTheGovernorLastRead) {
    set_governor("ondemand\n");
    init();
    take_writes();
    set_interactive(0);
    set_interactive(1);
    set_interactive(7);
    EXPECT_EQ(take_writes(), (Writes{{kOndemand + "sampling_rate", "500000"},
                                     {kOndemand + "sampling_rate", "50000"},
                                     {kOndemand + "sampling_rate", "50000"}}));
    // The name is not read again: a switch in the file changes nothing yet.
    set_governor("interactive\n");
    // Resetting the counts here means the read count covers only the set_interactive call that
    // follows.
    sandbox_reset_call_counts();
    set_interactive(0);
    EXPECT_EQ(calls().read, 0u);
    EXPECT_EQ(take_writes(), (Writes{{kOndemand + "sampling_rate", "500000"}}));

    // After a reload, init reads the file again and picks up "interactive", so the period moves to
    // timer_rate.
    reload();
    init();
    take_writes();
    set_interactive(0);
    set_interactive(1);
    EXPECT_EQ(take_writes(), (Writes{{kInteractive + "timer_rate", "500000"},
                                     {kInteractive + "timer_rate", "30000"}}));
}

// An unknown governor gets no tuning, no pulse file and no log line, from init, set_interactive
// and both pulse hints alike.
TEST_F(PowerTest, UnknownGovernorGetsNoWritesAndNoMessagesAnywhere) {
    set_governor("userspace\n");
    init();
    set_interactive(0);
    hint(2);
    hint(4, data(5));
    EXPECT_TRUE(take_writes().empty());
    EXPECT_TRUE(take_log().empty());
}

// No init is called, so the first hint reads the governor itself. It opens the pulse file, logs
// the opening, tunes and writes "1".
TEST_F(PowerTest, FirstHintReadsTheGovernorTunesLogsAndPulses) {
    set_governor("interactive\n");
    hint(2);
    EXPECT_EQ(take_writes(), kInteractiveTuning + one(kInteractive + "boostpulse", "1"));
    EXPECT_EQ(take_log(), (std::vector<LogLine>{kOpenedInteractive}));
    hint(4, data(20000));
    hint(2, data(-3));
    EXPECT_EQ(take_writes(), (Writes{{kInteractive + "boostpulse", "20000"},
                                     {kInteractive + "boostpulse", "-3"}}));
    EXPECT_TRUE(take_log().empty());
    // The sandbox file keeps every pulse back to back: "1", then "20000", then "-3" gives
    // "120000-3".
    EXPECT_EQ(root_.read_file(kInteractive + "boostpulse"), "120000-3");
}

TEST_F(PowerTest, OtherHintsDoNothingAndReadNothing) {
    set_governor("interactive\n");
    sandbox_reset_call_counts();
    // Only hints 2 and 4 act. The others, including negative values and INT_MAX, make no file call
    // at all.
    for (int h : {0, 1, 3, 5, 6, -2, 0x7FFFFFFF}) hint(h, data(9));
    const sandbox_call_counts c = calls();
    EXPECT_EQ(c.open + c.read + c.write + c.close + c.access, 0u);
    EXPECT_TRUE(take_writes().empty());
    EXPECT_TRUE(take_log().empty());
}

// Once the pulse file is open, a hint reuses its descriptor and makes exactly one write, with no
// open, read, close or access call.
TEST_F(PowerTest, OpenDescriptorMakesEachHintOneWriteAndNothingElse) {
    set_governor("ondemand\n");
    hint(2);
    take_writes();
    sandbox_reset_call_counts();
    for (int i = 0; i < 5; ++i) hint(i % 2 == 0 ? 2 : 4);
    const sandbox_call_counts c = calls();
    EXPECT_EQ(c.write, 5u);
    EXPECT_EQ(c.open, 0u);
    EXPECT_EQ(c.close, 0u);
    EXPECT_EQ(c.read, 0u);
    EXPECT_EQ(c.access, 0u);
}

TEST_F(PowerTest, FailedPulseClosesAndTheNextHintReopensAndRetunes) {
    set_governor("interactive\n");
    // The descriptor takes 2 bytes, then fails.
    inject(kInteractive + "boostpulse", Fault{.write_error = EIO, .write_after = 2});
    // With the 2-byte allowance, these two "1" pulses succeed and the third hint's pulse is the
    // one that fails.
    hint(2);
    hint(2);
    take_writes();
    take_log();
    // The failed write closes the descriptor and logs the error.
    hint(2);  // fails
    EXPECT_EQ(
        take_log(),
        (std::vector<LogLine>{{6, kTag, "Error writing to boostpulse: Input/output error\n"}}));
    sandbox_reset_call_counts();
    hint(2);  // reopens
    // The first "1" is the failed write from the previous hint. After it, the reopening hint
    // retunes and pulses again.
    EXPECT_EQ(take_writes(), (one(kInteractive + "boostpulse", "1")) + kInteractiveTuning +
                                 one(kInteractive + "boostpulse", "1"));
    EXPECT_EQ(take_log(), (std::vector<LogLine>{kOpenedInteractive}));
    EXPECT_EQ(calls().read, 1u) << "the governor is read again";
}

// While the pulse descriptor stays open, hints never read the governor again. A new name is read
// only by the hint that reopens after a write fails.
TEST_F(PowerTest, GovernorSwitchTakesEffectOnlyAfterAFailedPulse) {
    set_governor("ondemand\n");
    init();
    hint(2);
    take_writes();
    take_log();
    set_governor("interactive\n");
    hint(2, data(7));
    set_interactive(0);
    EXPECT_EQ(take_writes(),
              (Writes{{kOndemand + "boostpulse", "7"}, {kOndemand + "sampling_rate", "500000"}}));

    // The open descriptor keeps going until a write on it fails.
    // The next descriptor takes one pulse, then fails.
    inject(kOndemand + "boostpulse", Fault{.write_error = ENOSPC, .write_after = 1});
    reload();
    set_governor("ondemand\n");
    hint(2);
    take_writes();
    take_log();
    set_governor("interactive\n");
    // This hint is the one that crosses the 1-byte mark and fails. It still writes to the old
    // ondemand descriptor.
    hint(2);
    EXPECT_EQ(take_log(),
              (std::vector<LogLine>{
                  {6, kTag, "Error writing to boostpulse: No space left on device\n"}}));
    hint(2);
    EXPECT_EQ(take_writes(), (one(kOndemand + "boostpulse", "1")) + kInteractiveTuning +
                                 one(kInteractive + "boostpulse", "1"));
    EXPECT_EQ(take_log(), (std::vector<LogLine>{kOpenedInteractive}));
    set_interactive(0);
    // The reopening hint both retuned for the new governor and stored its name, which
    // set_interactive now uses.
    EXPECT_EQ(take_writes(), (Writes{{kInteractive + "timer_rate", "500000"}}))
        << "the hint read the new name";
}

TEST_F(PowerTest, UnreadableGovernorIsReportedAtInitAndAtEveryHint) {
    // SetUp never creates the governor file, so the open fails.
    init();
    set_interactive(1);
    const LogLine open_failure = {
        6, kTag,
        "Error opening /sys/devices/system/cpu/cpu0/cpufreq/scaling_governor: No such file or "
        "directory\n"};
    // set_interactive logs nothing extra: init's failed read is the only line.
    EXPECT_EQ(take_log(), (std::vector<LogLine>{open_failure}));
    hint(2);
    hint(4);
    const LogLine cant_read = {6, kTag, "Can't read scaling governor."};
    // Each hint logs the open error and then the generic read failure. Nothing is written because
    // no governor is known.
    EXPECT_EQ(take_log(), (std::vector<LogLine>{open_failure, cant_read, open_failure, cant_read}));
    EXPECT_TRUE(take_writes().empty());
    // Once readable, the next hint opens and tunes.
    set_governor("ondemand\n");
    hint(2);
    EXPECT_EQ(take_writes(), kOndemandTuning + one(kOndemand + "boostpulse", "1"));
    EXPECT_EQ(take_log(), (std::vector<LogLine>{kOpenedOndemand}));
}

TEST_F(PowerTest, GovernorReadFailureKeepsTheNameItHad) {
    set_governor("ondemand\n");
    init();
    take_writes();
    // A folder in its place opens but fails the read.
    std::remove(root_.host_path(kGovernorFile).c_str());
    root_.make_dir(kGovernorFile);
    hint(2);
    EXPECT_EQ(take_log(),
              (std::vector<LogLine>{
                  {6, kTag,
                   "Error reading from /sys/devices/system/cpu/cpu0/cpufreq/scaling_governor: Is a "
                   "directory\n"},
                  {6, kTag, "Can't read scaling governor."}}));
    set_interactive(0);
    // The failed read leaves the stored ondemand name untouched. The hint itself wrote nothing,
    // since no pulse file was opened.
    EXPECT_EQ(take_writes(), (Writes{{kOndemand + "sampling_rate", "500000"}}));
}

TEST_F(PowerTest, MissingBoostPulseIsSilentAndRetriedAtEveryHint) {
    set_governor("interactive\n");
    std::remove(root_.host_path(kInteractive + "boostpulse").c_str());
    sandbox_reset_call_counts();
    hint(2);
    hint(2);
    // Tuning happens only once the pulse file opens, so a missing pulse file means no writes. It
    // also means no log line and a fresh attempt at every hint.
    EXPECT_EQ(calls().open, 4u) << "governor and boost-pulse file, twice";
    EXPECT_TRUE(take_writes().empty());
    EXPECT_TRUE(take_log().empty());
    root_.write_file(kInteractive + "boostpulse", "");
    hint(2);
    EXPECT_EQ(take_writes(), kInteractiveTuning + one(kInteractive + "boostpulse", "1"));
}

TEST_F(PowerTest, FailedTunableWritesAreLoggedAndTheOthersStillRun) {
    set_governor("ondemand\n");
    // A failed write is still recorded as a write, while a failed open records none. Both failures
    // are logged, and the remaining tunables are still written.
    inject(kOndemand + "up_threshold", Fault{.write_error = ENOSPC});
    inject(kOndemand + "io_is_busy", Fault{.open_error = EACCES});
    init();
    EXPECT_EQ(take_writes(), (Writes{{kOndemand + "sampling_rate", "50000"},
                                     {kOndemand + "up_threshold", "90"},
                                     {kOndemand + "sampling_down_factor", "4"},
                                     {kOndemand + "down_differential", "10"}}));
    EXPECT_EQ(
        take_log(),
        (std::vector<LogLine>{
            {6, kTag, "Error writing to " + kOndemand + "up_threshold: No space left on device\n"},
            {6, kTag, "Error opening " + kOndemand + "io_is_busy: Permission denied\n"}}));
}

TEST_F(PowerTest, AShortWriteIsNotAFailureAndIsNotFollowedByTheRest) {
    // A sysfs attribute takes each write as a value of its own.
    set_governor("interactive\n");
    inject(kInteractive + "hispeed_freq", Fault{.short_write = 2});
    inject(kInteractive + "boostpulse", Fault{.short_write = 1});
    hint(4, data(12345));
    // The 2-byte limit cuts "1134000" to "11". The rest is never written.
    EXPECT_EQ(root_.read_file(kInteractive + "hispeed_freq"), "11");
    // The pulse "12345" is cut to its first byte.
    EXPECT_EQ(root_.read_file(kInteractive + "boostpulse"), "1");
    EXPECT_EQ(take_log(), (std::vector<LogLine>{kOpenedInteractive}))
        << "no error: the descriptor stays open";
    hint(4, data(7));
    // "1" and then "7": the descriptor survived the short write.
    EXPECT_EQ(root_.read_file(kInteractive + "boostpulse"), "17") << "the same descriptor again";
}

TEST_F(PowerTest, DescriptorZeroCountsAsOpen) {
    set_governor("ondemand\n");
    const int saved_stdin = dup(0);
    ASSERT_GE(saved_stdin, 0);
    // Freeing descriptor 0 makes it the lowest number, so the module's next open gets 0.
    close(0);
    hint(2);
    // Descriptor 0 is the boost-pulse file now; put standard input back
    // after the module let go of it.
    const Writes writes = take_writes();
    const std::vector<LogLine> log = take_log();
    hint(2, data(3));  // the same descriptor again
    // The flags are taken before dup2, because after dup2 descriptor 0 would be valid regardless
    // of what the module did.
    const int fd0_flags = fcntl(0, F_GETFD);
    dup2(saved_stdin, 0);
    close(saved_stdin);
    EXPECT_EQ(writes, kOndemandTuning + one(kOndemand + "boostpulse", "1"));
    EXPECT_EQ(log, (std::vector<LogLine>{kOpenedOndemand}));
    EXPECT_GE(fd0_flags, 0) << "the module kept descriptor 0 open";
    EXPECT_EQ(take_writes(), (Writes{{kOndemand + "boostpulse", "3"}}));
}

// The module's fields after the public record, in their published order.
struct RecordFields {
    // Must match the module's layout exactly, since the test reads these fields in place.
    power_module_t base;
    // The module's lock, held while a hint works with the pulse descriptor.
    pthread_mutex_t hint_lock;
    // A negative value means no pulse file is open. Zero is a valid open descriptor.
    int pulse_fd;
    // Becomes 1 after a hint that ends with no pulse file open. Opening the file leaves it as it
    // is, and a failed pulse resets it to 0.
    int pulse_failed;
};

TEST_F(PowerTest, PulseFailedIsSetByAHintWithoutPulseFileAndClearedByAFailedPulse) {
    // Reads the module's private state through the published layout. A reload would invalidate
    // this reference, so none happens in this test.
    const auto& fields = *reinterpret_cast<const RecordFields*>(power());
    struct Step {
        const char* what;
        std::function<void()> act;
        bool open;  // pulse_fd holds a descriptor
        int pulse_failed;
    };
    const Step steps[] = {
        {"loaded", [] {}, false, 0},
        {"unreadable governor", [&] { hint(2); }, false, 1},
        {"other governor",
         [&] {
             set_governor("performance\n");
             hint(2);
         },
         false, 1},
        {"pulse file opened: the flag stays",
         [&] {
             set_governor("ondemand\n");
             // The 1-byte allowance lets this hint's "1" through, so the next hint's pulse is the
             // one that fails.
             inject(kOndemand + "boostpulse", Fault{.write_error = EIO, .write_after = 1});
             hint(2);
         },
         true, 1},
        {"failed pulse", [&] { hint(2); }, false, 0},
        {"missing pulse file",
         [&] {
             std::remove(root_.host_path(kOndemand + "boostpulse").c_str());
             // Hint 4 tries to open the pulse file just as hint 2 does.
             hint(4);
         },
         false, 1},
    };
    for (const Step& step : steps) {
        step.act();
        EXPECT_EQ(fields.pulse_fd >= 0, step.open) << step.what;
        EXPECT_EQ(fields.pulse_failed, step.pulse_failed) << step.what;
    }
}

TEST_F(PowerTest, ThousandFailedPulsesAndReopeningsLeaveNoDescriptorOpen) {
    set_governor("ondemand\n");
    inject(kOndemand + "boostpulse", Fault{.write_error = EIO});
    const size_t before = testsupport::OpenDescriptorCount();
    // Every iteration rereads the governor, opens and logs the opening, fails the write and logs
    // that, then closes.
    for (int i = 0; i < 1000; ++i) hint(2);
    EXPECT_EQ(testsupport::OpenDescriptorCount(), before);
    // The log is read in place, without being taken, and holds two lines for each of the 1000
    // hints.
    EXPECT_EQ(log_.lines().size(), 2000u) << "opened and failed, each time";
}

TEST_F(PowerTest, NullModuleAndDataArePermitted) {
    set_governor("ondemand\n");
    // The operations are called directly with a null module pointer, which they must accept.
    power()->init(nullptr);
    power()->setInteractive(nullptr, 0);
    // The hint retunes when it opens the pulse file even though init already tuned. With null data
    // it writes "1".
    power()->powerHint(nullptr, POWER_HINT_INTERACTION, nullptr);
    EXPECT_EQ(take_writes(), kOndemandTuning + one(kOndemand + "sampling_rate", "500000") +
                                 kOndemandTuning + one(kOndemand + "boostpulse", "1"));
}

}  // namespace
}  // namespace power_test
