// What a program started by the preloaded-run helper inherits from the
// test's own environment.
#include <gtest/gtest.h>

#include <stdlib.h>

#include <string>

#include "testsupport/run_preloaded.h"

namespace {

struct InheritedCase {
    const char* name;
    const char* value;
    bool reaches_program;
};

// The stand-ins' variables (each registered by its own build file), next to
// one that no stand-in claims.
const InheritedCase kInherited[] = {
    {"SANDBOX_FILE_FAULTS", "/data/x:open_error=EIO", false},
    {"QR5310_TRACE", "/tmp/trace-of-the-test.csv", false},
    {"CALLCOUNT_REPORT", "/tmp/report-of-the-test", false},
    {"QMI_SIM_STORE", "/tmp/store-of-the-test", false},
    {"HANDSET_UNCLAIMED_SETTING", "kept", true},
};

TEST(RunPreloaded, KeepsTheStandInSettingsOfTheTestFromTheProgram) {
    for (const InheritedCase& c : kInherited) ASSERT_EQ(setenv(c.name, c.value, 1), 0);
    testsupport::PreloadedProgram p;
    p.program = "/usr/bin/env";
    p.env = {"QR5310_SCENARIO=/data/given-by-the-test.scn"};
    const testsupport::PreloadedRun r = testsupport::RunPreloaded(p);
    for (const InheritedCase& c : kInherited) unsetenv(c.name);

    ASSERT_EQ(r.exit_code(), 0) << r.output;
    for (const InheritedCase& c : kInherited) {
        const std::string line = std::string("\n") + c.name + "=" + c.value + "\n";
        EXPECT_EQ(("\n" + r.output).find(line) != std::string::npos, c.reaches_program) << c.name;
    }
    EXPECT_NE(r.output.find("QR5310_SCENARIO=/data/given-by-the-test.scn\n"), std::string::npos)
        << "a setting passed for the program reaches it even under a stand-in's prefix";
}

}  // namespace
