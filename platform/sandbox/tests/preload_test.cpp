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

testsupport::PreloadedProgram Probe(const testsupport::SandboxRoot& root) {
    testsupport::PreloadedProgram probe;
    probe.program = PROBE_EXE;
    probe.sandbox_lib = SANDBOX_LIB;
    probe.root = root.dir();
    probe.plugins = {PLUGIN_LIB};
    probe.emulator = testsupport::BuildEmulator();
    return probe;
}

TEST(SandboxPreload, FileFaultsComeFromTheEnvironment) {
    testsupport::SandboxRoot root;
    root.write_file("/data/in.txt", "from the sandbox\n");
    testsupport::PreloadedProgram probe = Probe(root);
    probe.env = {"SANDBOX_FILE_FAULTS=/data/in.txt:open_error=EACCES;/data/other:write_error=5"};
    const testsupport::PreloadedRun r = testsupport::RunPreloaded(probe);
    ASSERT_EQ(r.exit_code(), 0) << r.output;
    EXPECT_NE(r.output.find("read failed: Permission denied\n"), std::string::npos) << r.output;
    EXPECT_EQ(root.read_file("/data/out.txt"), "written by probe\n");
}

TEST(SandboxPreload, AMalformedFaultListStopsTheProgramWithAReason) {
    testsupport::SandboxRoot root;
    for (const char* bad : {"/data/in.txt:open_error=EWHAT", "data/in.txt:open_error=EIO",
                            "/data/in.txt", "/data/in.txt:write_after=-3"}) {
        testsupport::PreloadedProgram probe = Probe(root);
        probe.env = {std::string("SANDBOX_FILE_FAULTS=") + bad};
        const testsupport::PreloadedRun r = testsupport::RunPreloaded(probe);
        EXPECT_EQ(r.exit_code(), 125) << bad;
        EXPECT_NE(r.output.find("sandbox: SANDBOX_FILE_FAULTS entry \"" + std::string(bad) + "\""),
                  std::string::npos)
            << r.output;
        EXPECT_FALSE(root.exists("/data/out.txt")) << "the program never ran";
    }
}

}  // namespace
