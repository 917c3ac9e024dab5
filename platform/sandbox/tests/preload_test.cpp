// The sandbox preloaded into a real program that is not linked against it.
#include <gtest/gtest.h>

#include <string>

#include "testsupport/run_preloaded.h"
#include "testsupport/sandbox_root.h"

namespace {

TEST(SandboxPreload, ServesAnUnmodifiedProgram) {
    testsupport::SandboxRoot root;
    root.write_file("/data/in.txt", "from the sandbox\n");
    testsupport::PreloadedProgram probe;
    probe.program = PROBE_EXE;
    probe.sandbox_lib = SANDBOX_LIB;
    probe.root = root.dir();
    probe.plugins = {PLUGIN_LIB};
    probe.emulator = testsupport::BuildEmulator();
    const testsupport::PreloadedRun r = testsupport::RunPreloaded(probe);
    ASSERT_EQ(r.exit_code(), 0) << r.output;
    EXPECT_EQ(r.output,
              "read: from the sandbox\n"
              "ioctl: 9\n"
              "ioctl read: 0 1 8\n"
              "other: No such file or directory\n"
              "clock: 1000 -> 1090\n");
    EXPECT_EQ(root.read_file("/data/out.txt"), "written by probe\n");
}

}  // namespace
