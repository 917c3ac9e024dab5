// The real compassd binary on the simulator (virtual clock), with
// libcallcount preloaded in front of the sandbox: after start-up the daemon
// makes no heap allocation, however long it measures.
//
// What is counted: every malloc-family and operator new call the process
// makes outside the sandbox's call-outs, i.e. by the daemon's own code and
// the libraries it calls (libc, libstdc++, liblog), per thread. The
// simulator runs inside the same threads, but only inside call-outs (the
// driver's ioctl handlers, the virtual clock, the thread observer, its own
// set-up), and its allocations are counted apart.
#include <gtest/gtest.h>

#include <iostream>
#include <string>

#include "callcount/report.h"
#include "testsupport/run_preloaded.h"
#include "testsupport/sandbox_root.h"

namespace {

struct DaemonRun {
    callcount::Report counts;
    const callcount::ThreadCounts* main = nullptr;
    const callcount::ThreadCounts* measuring = nullptr;  // the busiest other thread
};

// Opens the sensor at 0.25 s for `seconds`, both delays 10 ms (the busiest
// loop), while the handset turns.
DaemonRun run_compassd(const testsupport::SandboxRoot& root, int seconds, const std::string& tag) {
    const std::string scenario = root.host_path("/data/" + tag + ".scn");
    root.write_file(
        "/data/" + tag + ".scn",
        "seed 7\nclock virtual\nhard_iron 20 -10 30\ndelays 10 10 10\nat 0.25 open\nat " +
            std::to_string(seconds) + ".25 close\nstart 0 0 0\nturn z " + std::to_string(seconds) +
            " 1\nend " + std::to_string(seconds) + ".5\n");
    const std::string report = root.dir() + "/" + tag + ".counts";
    testsupport::PreloadedProgram daemon;
    daemon.program = COMPASSD_EXE;
    daemon.preload_before = {CALLCOUNT_LIB};
    daemon.sandbox_lib = SANDBOX_LIB;
    daemon.root = root.dir();
    daemon.plugins = {PLUGIN_LIB};
    daemon.env = {"QR5310_SCENARIO=" + scenario, "CALLCOUNT_REPORT=" + report};
    daemon.emulator = testsupport::BuildEmulator();
    const testsupport::PreloadedRun r = testsupport::RunPreloaded(daemon);
    EXPECT_TRUE(WIFEXITED(r.status)) << r.output;
    EXPECT_EQ(static_cast<int8_t>(WEXITSTATUS(r.status)), -4) << "left at the scenario's end\n"
                                                              << r.output;
    DaemonRun d;
    d.counts = callcount::read(report);
    for (const callcount::ThreadCounts& t : d.counts.threads) {
        if (t.main) {
            d.main = &t;
        } else if (d.measuring == nullptr || t.clock_reads > d.measuring->clock_reads) {
            d.measuring = &t;
        }
    }
    return d;
}

void show(const char* name, const DaemonRun& d) {
    std::cout << name << ": " << d.counts.threads.size() << " threads\n";
    for (const callcount::ThreadCounts& t : d.counts.threads) {
        std::cout << "  thread " << t.index << (t.main ? " (main)" : "") << ": allocations "
                  << t.allocs << " (after the first clock read " << t.allocs_after_read
                  << "; simulator " << t.callout_allocs << "), sleeps " << t.sleeps
                  << ", clock reads " << t.clock_reads << "\n";
    }
}

TEST(CompassdHeap, NoAllocationPerLoopIteration) {
    // Each run on a fresh handset: no saved calibration to load at the opening.
    testsupport::SandboxRoot short_root, long_root;
    short_root.make_dir("/data/misc");
    long_root.make_dir("/data/misc");
    const DaemonRun short_run = run_compassd(short_root, 2, "short");
    const DaemonRun long_run = run_compassd(long_root, 12, "long");
    for (const DaemonRun* d : {&short_run, &long_run}) {
        ASSERT_TRUE(d->counts.valid);
        ASSERT_EQ(d->counts.lost, 0u);
        ASSERT_NE(d->main, nullptr);
        ASSERT_NE(d->measuring, nullptr) << "a measurement thread ran";
    }
    show("2 s measuring", short_run);
    show("12 s measuring", long_run);

    // Every 10 ms one wake-up and two iterations, each reading the clock.
    const uint64_t extra_reads = long_run.measuring->clock_reads - short_run.measuring->clock_reads;
    EXPECT_GE(extra_reads, 1800u) << "the longer run went round the loop ~2000 times more";
    EXPECT_GE(long_run.measuring->sleeps - short_run.measuring->sleeps, 900u);
    EXPECT_GT(long_run.measuring->callout_allocs + long_run.main->callout_allocs, 0u)
        << "the simulator's own allocations are seen, and kept apart";

    // The measurement thread allocates nothing once its loop reads the clock
    // (a sanitizer's runtime allocates in each new thread before that).
    for (const DaemonRun* d : {&short_run, &long_run}) {
        for (const callcount::ThreadCounts& t : d->counts.threads) {
            if (!t.main) {
                EXPECT_EQ(t.allocs_after_read, 0u) << "thread " << t.index;
            }
        }
    }
    // Start-up, opening and the save at the closing allocate (stdio); the same
    // number whatever the length of the measurement.
    EXPECT_GT(short_run.main->allocs, 0u) << "the counter sees the daemon's start-up";
    EXPECT_EQ(long_run.counts.program_allocs(), short_run.counts.program_allocs());
    std::cout << "daemon allocations: " << short_run.counts.program_allocs() << " (2 s), "
              << long_run.counts.program_allocs() << " (12 s); per extra loop iteration: "
              << static_cast<double>(long_run.counts.program_allocs() -
                                     short_run.counts.program_allocs()) /
                     static_cast<double>(extra_reads)
              << "\n";
}

}  // namespace
