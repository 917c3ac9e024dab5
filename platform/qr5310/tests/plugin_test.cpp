// The simulator as a sandbox plugin behind an unmodified program (the
// stand-in), configured through the environment, as the runner uses it.
#include <gtest/gtest.h>
#include <sys/wait.h>
#include <unistd.h>

#include <fstream>
#include <sstream>
#include <string>
#include <vector>

#include "testsupport/run_preloaded.h"
#include "testsupport/sandbox_root.h"

namespace {

using testsupport::PreloadedRun;

// Runs STANDIN_EXE with the sandbox library preloaded, PLUGIN_LIB as its only plugin, the given
// directory as the sandbox root, the settings added to its environment, and the emulator from
// BuildEmulator. The result carries the exit status and the captured output.
PreloadedRun run_standin(const std::string& root, const std::vector<std::string>& settings) {
    testsupport::PreloadedProgram standin;
    standin.program = STANDIN_EXE;
    standin.sandbox_lib = SANDBOX_LIB;
    standin.root = root;
    standin.plugins = {PLUGIN_LIB};
    standin.env = settings;
    standin.emulator = testsupport::BuildEmulator();
    return testsupport::RunPreloaded(standin);
}

std::string slurp(const std::string& path) {
    std::ifstream in(path);
    std::ostringstream s;
    s << in.rdbuf();
    return s.str();
}

// The trace up to the closing at 4 s (see the scenario below).
std::string up_to_close(const std::string& trace) {
    // Keeps blank lines, '#' notes and the "time_s" header, and drops each data row whose leading
    // time is 4.0 s or later. std::stod reads only the number before the first comma. Notes after
    // the close, such as "# 4.500000 end", stay in.
    std::istringstream in(trace);
    std::string line, out;
    while (std::getline(in, line)) {
        if (!line.empty() && line[0] != '#' && line.rfind("time_s", 0) != 0 &&
            std::stod(line) >= 4.0)
            continue;
        out += line + "\n";
    }
    return out;
}

// The fixed seed allows two runs to be compared. The device opens at 0.25 s, closes at 4 s, and
// the scenario ends at 4.5 s.
const char* kScenario =
    "seed 11\nhard_iron 10 20 -30\nmounting 2\nat 0.25 open\nat 4 close\n"
    "start 0 0 0\nturn z 3 1\nend 4.5\n";

TEST(Plugin, ServesAPreloadedProgramAndWritesTheSameTraceTwice) {
    testsupport::SandboxRoot root;
    root.write_file("/data/scenario.scn", kScenario);
    const std::string scenario = root.host_path("/data/scenario.scn");
    std::string traces[2];
    // Both runs write to the same trace path, so each run's trace is read before the next run
    // overwrites it.
    for (std::string& trace : traces) {
        const std::string path = root.dir() + "/trace.csv";
        const PreloadedRun r = run_standin(
            root.dir(),
            {"QR5310_SCENARIO=" + scenario, "QR5310_TRACE=" + path, "QR5310_CLOCK=virtual"});
        ASSERT_TRUE(WIFEXITED(r.status)) << r.output;
        // WEXITSTATUS yields 0..255, and the int8_t cast turns an exit code of 252 back into -4.
        EXPECT_EQ(static_cast<int8_t>(WEXITSTATUS(r.status)), -4)
            << "the open wait failed at the end\n"
            << r.output;
        trace = slurp(path);
    }
    EXPECT_NE(traces[0].find("# 0.250000 open\n"), std::string::npos) << traces[0];
    EXPECT_NE(traces[0].find("# 4.500000 end\n"), std::string::npos);
    std::istringstream rows(traces[0]);
    std::string line;
    int results = 0;
    while (std::getline(rows, line)) results += !line.empty() && line[0] != '#' && line[0] != 't';
    // Expected count: (4.0 - 0.25) / 0.02 = 187.5 results, so any count from 186 to 189 passes.
    EXPECT_NEAR(results, (4.0 - 0.25) / 0.02, 2) << "one result per 20 ms while open";
    // With a virtual clock and the same seed, both runs must publish identical rows up to the
    // close.
    EXPECT_EQ(up_to_close(traces[0]), up_to_close(traces[1]));
}

TEST(Plugin, RefusesABadScenarioBeforeTheProgramStarts) {
    testsupport::SandboxRoot root;
    root.write_file("/data/bad.scn", "seed 1\nmounting 12\n");
    const PreloadedRun r =
        run_standin(root.dir(), {"QR5310_SCENARIO=" + root.host_path("/data/bad.scn")});
    ASSERT_TRUE(WIFEXITED(r.status));
    EXPECT_EQ(WEXITSTATUS(r.status), 125);
    EXPECT_NE(r.output.find("qr5310: " + root.host_path("/data/bad.scn") +
                            ":2: mounting layout 12 is outside 1..8\n"),
              std::string::npos)
        << r.output;
    // None of the program's own output may appear, because the bad scenario must stop the run at
    // exit code 125 first.
    EXPECT_EQ(r.output.find("stand-in"), std::string::npos) << "the program never ran";

    // This run has no scenario at all. The bad clock value on its own is refused with the same
    // exit code.
    const PreloadedRun clock = run_standin(root.dir(), {"QR5310_CLOCK=sundial"});
    EXPECT_EQ(WEXITSTATUS(clock.status), 125);
    EXPECT_NE(clock.output.find("QR5310_CLOCK must be virtual or real, not 'sundial'"),
              std::string::npos);
}

}  // namespace
