// The sandbox preloaded into a real program that is not linked against it.
#include <gtest/gtest.h>

#include <cstdio>
#include <string>

#include "testsupport/run_preloaded.h"
#include "testsupport/sandbox_root.h"

namespace {

testsupport::PreloadedProgram Probe(const testsupport::SandboxRoot& root) {
    testsupport::PreloadedProgram probe;
    probe.program = PROBE_EXE;
    probe.sandbox_lib = SANDBOX_LIB;
    probe.root = root.dir();
    probe.plugins = {PLUGIN_LIB};
    probe.emulator = testsupport::BuildEmulator();
    return probe;
}

TEST(SandboxPreload, ServesAnUnmodifiedProgram) {
    testsupport::SandboxRoot root;
    root.write_file("/data/in.txt", "from the sandbox\n");
    // Each expected line comes from one step of the probe. fopen reads in.txt from the root, and
    // kValue with 9 returns 9. kRead8 returns 0 and reply's bytes 1 and 8. /dev/other_dev is not
    // registered, so opening it gives ENOENT. The plugin's clock starts at 1000 s, and a 90 s
    // sleep moves it to 1090 s.
    const testsupport::PreloadedRun r = testsupport::RunPreloaded(Probe(root));
    ASSERT_EQ(r.exit_code(), 0) << r.output;
    EXPECT_EQ(r.output,
              "read: from the sandbox\n"
              "ioctl: 9\n"
              "ioctl read: 0 1 8\n"
              "other: No such file or directory\n"
              "clock: 1000 -> 1090\n");
    EXPECT_EQ(root.read_file("/data/out.txt"), "written by probe\n");
}

TEST(SandboxPreload, FileFaultsComeFromTheEnvironment) {
    testsupport::SandboxRoot root;
    root.write_file("/data/in.txt", "from the sandbox\n");
    testsupport::PreloadedProgram probe = Probe(root);
    // Entries are separated by ';' and each is a path, ':' and key=value. A value may be an errno
    // name or a number, as 5 shows. The open fault makes the probe's fopen fail with EACCES. The
    // probe never writes /data/other, so out.txt is still written.
    probe.env = {"SANDBOX_FILE_FAULTS=/data/in.txt:open_error=EACCES;/data/other:write_error=5"};
    const testsupport::PreloadedRun r = testsupport::RunPreloaded(probe);
    ASSERT_EQ(r.exit_code(), 0) << r.output;
    EXPECT_NE(r.output.find("read failed: Permission denied\n"), std::string::npos) << r.output;
    EXPECT_EQ(root.read_file("/data/out.txt"), "written by probe\n");
}

TEST(SandboxPreload, AMalformedFaultListStopsTheProgramWithAReason) {
    testsupport::SandboxRoot root;
    // Each entry is malformed in one way: an unknown errno name, a relative path, no fault after
    // the path, a negative count, an unknown close error, or a negative kill_at_write.
    for (const char* bad : {"/data/in.txt:open_error=EWHAT", "data/in.txt:open_error=EIO",
                            "/data/in.txt", "/data/in.txt:write_after=-3",
                            "/data/in.txt:close_error=EWHAT", "/data/in.txt:kill_at_write=-1"}) {
        testsupport::PreloadedProgram probe = Probe(root);
        probe.env = {std::string("SANDBOX_FILE_FAULTS=") + bad};
        const testsupport::PreloadedRun r = testsupport::RunPreloaded(probe);
        // Exit code 125 and a message quoting the bad entry. The missing out.txt shows that the
        // probe's main never ran.
        EXPECT_EQ(r.exit_code(), 125) << bad;
        EXPECT_NE(r.output.find("sandbox: SANDBOX_FILE_FAULTS entry \"" + std::string(bad) + "\""),
                  std::string::npos)
            << r.output;
        EXPECT_FALSE(root.exists("/data/out.txt")) << "the program never ran";
    }
}

// ASan's start-up creates the folder of its log_path through mkdir, before
// the sandbox is loaded: the program must still start.
TEST(SandboxPreload, SanitizerLogPathDoesNotStopTheStart) {
    testsupport::SandboxRoot root;
    root.write_file("/data/in.txt", "from the sandbox\n");
    testsupport::PreloadedProgram probe = Probe(root);
    // The log folder does not exist in the root yet, so ASan has to create it with mkdir at
    // start-up.
    probe.env = {"ASAN_OPTIONS=verify_asan_link_order=0:detect_leaks=0:log_path=" + root.dir() +
                 "/asan/log"};
    const testsupport::PreloadedRun r = testsupport::RunPreloaded(probe);
    ASSERT_EQ(r.exit_code(), 0) << r.output;
    EXPECT_NE(r.output.find("read: from the sandbox\n"), std::string::npos) << r.output;
}

// Started through a wrapper that the preload reaches too, the plugin starts
// only in the program under test.
TEST(SandboxPreload, PluginsStartOnlyInTheProgramUnderTest) {
    // Under an emulator, /usr/bin/env would not be the wrapper this test needs.
    if (!testsupport::BuildEmulator().empty()) GTEST_SKIP() << "the wrapper is a host program";
    testsupport::SandboxRoot root;
    root.write_file("/data/in.txt", "from the sandbox\n");
    const std::string inits = root.dir() + "/inits.txt";
    testsupport::PreloadedProgram probe = Probe(root);
    // env execs the probe, so the preload reaches both processes. SANDBOX_PROGRAM names the one
    // the plugin should start in, and PROBE_INIT_LOG gets one "init" line for each process in
    // which the plugin starts.
    probe.program = "/usr/bin/env";  // a wrapper: runs the probe
    probe.args = {PROBE_EXE};
    probe.env = {std::string("SANDBOX_PROGRAM=") + PROBE_EXE, "PROBE_INIT_LOG=" + inits};
    const testsupport::PreloadedRun r = testsupport::RunPreloaded(probe);
    ASSERT_EQ(r.exit_code(), 0) << r.output;
    EXPECT_NE(r.output.find("ioctl: 9\n"), std::string::npos) << "the probe's node is there";
    std::FILE* f = std::fopen(inits.c_str(), "r");
    ASSERT_NE(f, nullptr);
    char text[64] = {};
    // Reads up to 63 bytes. Exactly "init\n" means one start, not one per process.
    const size_t n = std::fread(text, 1, sizeof text - 1, f);
    std::fclose(f);
    EXPECT_EQ(std::string(text, n), "init\n") << "once, in the probe only";
}

}  // namespace
