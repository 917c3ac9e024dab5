// libcallcount behind a program whose counts are known (subject.cpp).
#include <gtest/gtest.h>

#include <string>

#include "callcount/report.h"
#include "testsupport/run_preloaded.h"
#include "testsupport/sandbox_root.h"

namespace {

// Runs the subject with both counts as arguments, libcallcount preloaded ahead of the test
// support, and the report written inside the sandbox root. The build's emulator is used when there
// is one. The report is read straight after the run, so each call returns that run's counts.
callcount::Report run_subject(const testsupport::SandboxRoot& root, int main_allocs, int ioctls) {
    const std::string report = root.dir() + "/counts.txt";
    testsupport::PreloadedProgram subject;
    subject.program = SUBJECT_EXE;
    subject.args = {std::to_string(main_allocs), std::to_string(ioctls)};
    subject.preload_before = {CALLCOUNT_LIB};
    subject.root = root.dir();
    subject.env = {"CALLCOUNT_REPORT=" + report};
    subject.emulator = testsupport::BuildEmulator();
    const testsupport::PreloadedRun r = testsupport::RunPreloaded(subject);
    // EXPECT rather than ASSERT because gtest's fatal assertions need a void function. The report
    // is still read, so a crash or a non-zero exit also shows up as count failures.
    EXPECT_TRUE(WIFEXITED(r.status) && WEXITSTATUS(r.status) == 0) << r.status << "\n" << r.output;
    return callcount::read(report);
}

const callcount::ThreadCounts* main_thread(const callcount::Report& r) {
    for (const auto& t : r.threads) {
        if (t.main) return &t;
    }
    return nullptr;
}

// Returns the single non-main thread. If there are more, each extra one records a failure and the
// last one found is returned.
const callcount::ThreadCounts* other_thread(const callcount::Report& r) {
    const callcount::ThreadCounts* found = nullptr;
    for (const auto& t : r.threads) {
        if (!t.main) {
            EXPECT_EQ(found, nullptr) << "one thread besides the main one";
            found = &t;
        }
    }
    return found;
}

TEST(CallCount, CountsEachThreadsOwnCallsExactly) {
    testsupport::SandboxRoot root;
    const callcount::Report r = run_subject(root, 5, 0);
    ASSERT_TRUE(r.valid);
    EXPECT_EQ(r.lost, 0u);
    const callcount::ThreadCounts* worker = other_thread(r);
    ASSERT_NE(worker, nullptr);
    // Seven is exactly the worker's four malloc and three new, which all come after its first
    // clock read.
    EXPECT_EQ(worker->allocs_after_read, 7u) << "four malloc, three new";
    EXPECT_GE(worker->allocs, 7u)
        << "and what the thread's start made (a sanitizer's runtime allocates)";
    EXPECT_EQ(worker->callout_allocs, 0u);
    // Five sleeps: four nanosleep calls of 1 ms and one clock_nanosleep of 999,999 ns. Only the
    // last is counted as short, so exactly 1 ms is not short. There are six clock reads: one at
    // the start and five at the end.
    EXPECT_EQ(worker->sleeps, 5u);
    EXPECT_EQ(worker->short_sleeps, 1u) << "only the one under 1 ms";
    EXPECT_EQ(worker->clock_reads, 6u);
    EXPECT_GE(worker->last_ns - worker->first_ns, 0);
    EXPECT_GT(worker->cpu_ns, 0) << "taken at the thread's end";
    ASSERT_NE(main_thread(r), nullptr);
    EXPECT_GT(r.process_cpu_ns, 0);
}

TEST(CallCount, TellsTheProgramsAllocationsFromThoseInsideCallOuts) {
    testsupport::SandboxRoot root;
    const callcount::Report few = run_subject(root, 5, 2);
    const callcount::Report many = run_subject(root, 45, 12);
    ASSERT_TRUE(few.valid && many.valid);
    const callcount::ThreadCounts* a = main_thread(few);
    const callcount::ThreadCounts* b = main_thread(many);
    ASSERT_TRUE(a != nullptr && b != nullptr);
    // Start-up allocates the same in both runs; only the loops differ.
    EXPECT_EQ(b->allocs - a->allocs, 40u);
    EXPECT_EQ(b->callout_allocs - a->callout_allocs, 30u) << "three per handler call";
}

}  // namespace
