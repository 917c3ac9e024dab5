// proxcal as it runs on the handset: the real binary, preloaded with the
// sandbox, linked against the QMI stand-in and on its virtual clock. Each
// case sets the modem's NV store and faults, runs the program and checks its
// standard output, exit status, the QMI calls it made (in order, with their
// arguments) and the threshold file it left.
#include <gtest/gtest.h>
#include <signal.h>
#include <sys/stat.h>
#include <sys/types.h>
#include <sys/wait.h>
#include <unistd.h>

#include <fstream>
#include <optional>
#include <sstream>
#include <string>
#include <vector>

#include "testsupport/lines.h"
#include "testsupport/run_preloaded.h"
#include "testsupport/sandbox_root.h"

namespace {

using Lines = std::vector<std::string>;
using testsupport::operator+;

// Paths as the program sees them inside the sandbox; checks made from the test side go through
// root.host_path, and kTemporary is where the program writes the line before renaming it.
constexpr const char* kThreshold = "/data/misc/prox/prox_threshold.txt";
constexpr const char* kTemporary = "/data/misc/prox/prox_threshold.txt.tmp";
// One stored item: number 88, then its four data bytes. The rows below show how they are read: the
// first two are the high threshold, low byte first (00 02 gives 0 + 2 * 256 = 512), the third is G
// (0x60 = 96) and the fourth is P (5), hence the line H512P5G96.
constexpr const char* kItem512P5G96 = "item 88 00 02 60 05\n";

// What the modem sees of a run that gets its client.
const Lines kBringUp = {
    "qmi_init(NULL, NULL) -> 1",
    "vs_get_service_object_internal_v01(1, 5, 2) -> nv-service",
    "qmi_client_init(\"rmnet0\", nv-service, NULL, NULL, ptr) -> 0, handle 1001",
    "qmi_client_get_service_version(\"rmnet0\", nv-service, ptr) -> 0",
};
// The read call as recorded, without its return code; each use appends one: 0 for a reply, -1 for
// a failed send, -3 for a timed-out one.
const std::string kRead =
    "qmi_client_send_msg_sync(1001, 1, req(item 88), 140, ptr, 140, 1000) -> ";
// The last line is written by the recorder when the program exits; zero open clients and handles
// means every step that was set up was released.
const Lines kTearDown = {
    "qmi_client_release(1001) -> 0",
    "qmi_release(1) -> 0",
    "at exit: clients open 0, qmi handles open 0",
};

// What a run on kItem512P5G96 prints.
const Lines kCalibrated = {"read_nv_req_msg begin",
                           "read_nv_resp_msg.data_valid: data is : 0 2 96 5", "read_nv_req_msg end",
                           "save proximity data to file success"};
// The read succeeds and only the save fails, so the data line still comes before the failure line.
const Lines kSaveFailed = {"read_nv_req_msg begin",
                           "read_nv_resp_msg.data_valid: data is : 0 2 96 5", "read_nv_req_msg end",
                           "save proximity data to file fail"};

// Splits on newlines: a final line without a newline is kept, a trailing newline adds no empty
// line, and empty text gives no lines.
Lines lines_of(const std::string& text) {
    Lines lines;
    std::istringstream in(text);
    for (std::string line; std::getline(in, line);) lines.push_back(line);
    return lines;
}

// The same injected fault on the threshold file and on its temporary name:
// a file system that misbehaves whatever name the line is written under.
std::string FaultOnBothNames(const std::string& fault) {
    return "SANDBOX_FILE_FAULTS=" + std::string(kThreshold) + ":" + fault + ";" + kTemporary + ":" +
           fault;
}

struct Outcome {
    int status = -1;  // as from waitpid
    int exit_code = -1000;
    std::string output;                  // standard output and error
    std::optional<Lines> calls;          // the call record; none when the library never loaded
    std::optional<std::string> written;  // the threshold file, when it exists
};

// Google Test builds a new fixture for every test, so each test starts from its own SandboxRoot.
class Proxcal : public ::testing::Test {
protected:
    testsupport::SandboxRoot root;

    // The program does not create this folder; AMissingFolderFailsTheSaveAndStillTearsDown removes
    // it and expects the save to fail.
    void SetUp() override { root.make_dir("/data/misc/prox"); }

    // Runs the program once. store is the nv.store text, args default to a single -r, and env
    // entries are added after the store and record variables.
    Outcome run(const std::string& store, const Lines& args = {"-r"}, const Lines& env = {}) {
        const std::string store_file = root.dir() + "/nv.store";
        const std::string record_file = root.dir() + "/qmi.record";
        // The temporary stream is flushed and closed at the end of this statement, before the
        // program starts.
        std::ofstream(store_file) << store;
        // Tests that run the program twice must not read the earlier run's record; with no record
        // file, a run whose library never loaded leaves calls empty.
        std::remove(record_file.c_str());
        testsupport::PreloadedProgram p;
        p.program = PROXCAL_EXE;
        p.args = args;
        p.sandbox_lib = SANDBOX_LIB;
        p.root = root.dir();
        p.plugins = {QMI_PLUGIN};
        p.env = {"QMI_SIM_STORE=" + store_file, "QMI_SIM_RECORD=" + record_file};
        p.env.insert(p.env.end(), env.begin(), env.end());
        p.emulator = testsupport::BuildEmulator();
        p.watchdog_s = 60;  // a run that blocks fails instead of hanging the suite
        const testsupport::PreloadedRun r = testsupport::RunPreloaded(p);
        Outcome o;
        o.status = r.status;
        o.exit_code = r.exit_code();
        o.output = r.output;
        // The record exists only when the library loaded; otherwise calls stays empty.
        if (std::ifstream in(record_file); in) {
            std::ostringstream s;
            s << in.rdbuf();
            o.calls = lines_of(s.str());
        }
        // Read only a regular file: opening a FIFO left there would block the test.
        struct stat st {};
        // lstat does not follow links, so a link left at the name reads as not a regular file
        // rather than as its target's text.
        if (lstat(root.host_path(kThreshold).c_str(), &st) == 0) {
            o.written = S_ISREG(st.st_mode) ? root.read_file(kThreshold) : "(not a regular file)";
        }
        return o;
    }
};

// --- The NV item's bytes 10-13 and the line written ------------------------

struct BytesRow {
    const char* name;
    const char* bytes;    // the item's data: response bytes 10-13
    const char* printed;  // the data line's numbers
    const char* line;     // the threshold line, or null: nothing written
};
void PrintTo(const BytesRow& row, std::ostream* os) {
    *os << row.name;
}

// Each parameterised suite joins the fixture with its own row type, so every row runs in a fresh
// sandbox.
class ProxcalBytes : public Proxcal, public ::testing::WithParamInterface<BytesRow> {};

TEST_P(ProxcalBytes, WritesTheLineTheThresholdsCallFor) {
    const BytesRow& row = GetParam();
    // The row's bytes become the data of item 88, the item the program reads.
    const Outcome o = run(std::string("item 88 ") + row.bytes + "\n");
    EXPECT_EQ(o.exit_code, 0);
    Lines printed = {"read_nv_req_msg begin",
                     std::string("read_nv_resp_msg.data_valid: data is : ") + row.printed,
                     "read_nv_req_msg end"};
    // Only a saved line adds the success line; a rejected high threshold ends the output at
    // read_nv_req_msg end.
    if (row.line != nullptr) printed.push_back("save proximity data to file success");
    EXPECT_EQ(lines_of(o.output), printed);
    // The full conversation and teardown are expected even when nothing is written: a rejected
    // value still releases the client and QMI.
    EXPECT_EQ(o.calls, kBringUp + Lines{kRead + "0"} + kTearDown);
    if (row.line != nullptr) {
        EXPECT_EQ(o.written, row.line) << "the line alone, without line end or terminator";
    } else {
        EXPECT_EQ(o.written, std::nullopt);
    }
}

// Read as above, 00 48 gives 18432 and 01 48 gives 18433, so the rows show the high threshold
// written from 1 to 18432 and refused at 0, 18433 and 65535. For 00 02 00 03, h is 512; P 3 and G
// 0 give a low threshold of 3 * 256 + 0 = 768, which is above 512, so it is cut to 4 * 512 / 5 =
// 409.
INSTANTIATE_TEST_SUITE_P(
    Items, ProxcalBytes,
    ::testing::Values(BytesRow{"G96_P5", "00 02 60 05", "0 2 96 5", "H512P5G96"},
                      BytesRow{"G64_gives_L", "00 02 40 01", "0 2 64 1", "H512L320"},
                      BytesRow{"L768_cut_to_4H_over_5", "00 02 00 03", "0 2 0 3", "H512L409"},
                      BytesRow{"G32_P30_gives_L_then_cut", "00 02 20 1E", "0 2 32 30", "H512L409"},
                      BytesRow{"H_at_the_limit", "00 48 60 05", "0 72 96 5", "H18432P5G96"},
                      BytesRow{"H_one", "01 00 00 00", "1 0 0 0", "H1L0"},
                      BytesRow{"H_one_above_the_limit", "01 48 60 05", "1 72 96 5", nullptr},
                      BytesRow{"H_highest", "ff ff 60 05", "255 255 96 5", nullptr},
                      BytesRow{"H_zero", "00 00 60 05", "0 0 96 5", nullptr}),
    [](const auto& info) { return std::string(info.param.name); });

// --- Every way the modem conversation can go, and its teardown -------------

struct PathRow {
    const char* name;
    // The nv.store text: the item line, followed by settings such as qmi_init_failures or
    // send_error that make one step fail.
    const char* store;
    Lines printed;
    Lines calls;
    const char* line;  // the threshold line, or null: nothing written
};
void PrintTo(const PathRow& row, std::ostream* os) {
    *os << row.name;
}

class ProxcalPath : public Proxcal, public ::testing::WithParamInterface<PathRow> {};

// Every path, however far the bring-up got, must end with the recorder's count of zero open
// clients and handles.
TEST_P(ProxcalPath, ReleasesWhatWasSetUp) {
    const PathRow& row = GetParam();
    const Outcome o = run(row.store);
    EXPECT_EQ(o.exit_code, 0);
    EXPECT_EQ(lines_of(o.output), row.printed);
    EXPECT_EQ(o.calls, row.calls);
    if (row.line != nullptr) {
        EXPECT_EQ(o.written, row.line);
    } else {
        EXPECT_EQ(o.written, std::nullopt);
    }
}

// Printed when no reply is read: the send fails, times out, or goes out with client 0.
const Lines kSendFailed = {"read_nv_req_msg begin", "read proximity data from nv fail"};
// Printed when a reply comes but carries no data, because the item is not valid or not stored;
// nothing is saved.
const Lines kNoData = {"read_nv_req_msg begin", "read_nv_req_msg end"};
// A failed bring-up leaves client 0, and the read is still made with it; the recorder returns -1.
const std::string kNoClientRead =
    "qmi_client_send_msg_sync(0, 1, req(item 88), 140, ptr, 140, 1000) -> -1";

// In the first row qmi_init is called three times with two one-second sleeps, no client is made,
// and qmi_release still gets the -1 handle. A failed qmi_client_init skips the version query and
// leaves no client to release. The result word 0xFFFFFFFE is printed as -2, its signed 32-bit
// reading.
INSTANTIATE_TEST_SUITE_P(
    Conversations, ProxcalPath,
    ::testing::Values(
        PathRow{"qmi_init_fails_three_times_with_two_sleeps",
                "item 88 00 02 60 05\nqmi_init_failures 3\n",
                kSendFailed,
                {"qmi_init(NULL, NULL) -> -1", "sleep 1.000000000", "qmi_init(NULL, NULL) -> -1",
                 "sleep 1.000000000", "qmi_init(NULL, NULL) -> -1", kNoClientRead,
                 "qmi_release(-1) -> -1", "at exit: clients open 0, qmi handles open 0"},
                nullptr},
        PathRow{"qmi_init_succeeds_on_the_third_call", "item 88 00 02 60 05\nqmi_init_failures 2\n",
                kCalibrated,
                Lines{"qmi_init(NULL, NULL) -> -1", "sleep 1.000000000",
                      "qmi_init(NULL, NULL) -> -1", "sleep 1.000000000"} +
                    kBringUp + Lines{kRead + "0"} + kTearDown,
                "H512P5G96"},
        PathRow{"client_init_fails",
                "item 88 00 02 60 05\nclient_init_error -2\n",
                kSendFailed,
                {"qmi_init(NULL, NULL) -> 1",
                 "vs_get_service_object_internal_v01(1, 5, 2) -> nv-service",
                 "qmi_client_init(\"rmnet0\", nv-service, NULL, NULL, ptr) -> -2", kNoClientRead,
                 "qmi_release(1) -> 0", "at exit: clients open 0, qmi handles open 0"},
                nullptr},
        PathRow{"send_fails", "item 88 00 02 60 05\nsend_error -1\n", kSendFailed,
                kBringUp + Lines{kRead + "-1"} + kTearDown, nullptr},
        PathRow{"send_times_out", "item 88 00 02 60 05\nsend_timeout\n", kSendFailed,
                kBringUp + Lines{kRead + "-3"} + kTearDown, nullptr},
        PathRow{"modem_refuses",
                "item 88 00 02 60 05\nresult 5\n",
                {"read_nv_req_msg begin", "read proximity data from nv fail : resp_msg file 5"},
                kBringUp + Lines{kRead + "0"} + kTearDown,
                nullptr},
        PathRow{"modem_refuses_with_a_negative_word",
                "item 88 00 02 60 05\nresult 0xFFFFFFFE\n",
                {"read_nv_req_msg begin", "read proximity data from nv fail : resp_msg file -2"},
                kBringUp + Lines{kRead + "0"} + kTearDown,
                nullptr},
        PathRow{"data_not_valid", "item 88 00 02 60 05\ndata_valid 0\n", kNoData,
                kBringUp + Lines{kRead + "0"} + kTearDown, nullptr},
        PathRow{"item_not_stored", "item 89 00 02 60 05\n", kNoData,
                kBringUp + Lines{kRead + "0"} + kTearDown, nullptr}),
    [](const auto& info) { return std::string(info.param.name); });

// --- The threshold file that is already there -------------------------------

struct ExistingRow {
    const char* name;
    const char* content;
    const char* printed;  // before calibrating, or null: the program stops at once
};
void PrintTo(const ExistingRow& row, std::ostream* os) {
    *os << row.name;
}

class ProxcalExisting : public Proxcal, public ::testing::WithParamInterface<ExistingRow> {};

// When printed is null, the program returns before any QMI call and leaves the file as it was;
// otherwise it reports the file, calibrates and replaces it.
TEST_P(ProxcalExisting, StopsOnlyForAThresholdLine) {
    const ExistingRow& row = GetParam();
    root.write_file(kThreshold, row.content);
    const Outcome o = run(kItem512P5G96);
    EXPECT_EQ(o.exit_code, 0);
    if (row.printed == nullptr) {
        EXPECT_EQ(o.output, "");
        EXPECT_EQ(o.calls, Lines{"at exit: clients open 0, qmi handles open 0"})
            << "no QMI call at all";
        EXPECT_EQ(o.written, row.content);
        return;
    }
    EXPECT_EQ(lines_of(o.output), Lines{row.printed} + kCalibrated);
    EXPECT_EQ(o.calls, kBringUp + Lines{kRead + "0"} + kTearDown);
    EXPECT_EQ(o.written, "H512P5G96");
}

// Only the first byte decides. H alone, or H followed by anything, stops the run; the check is
// case-sensitive and a leading space is not skipped. An empty file gives the read error, and any
// other content gives the format error.
INSTANTIATE_TEST_SUITE_P(
    Files, ProxcalExisting,
    ::testing::Values(ExistingRow{"threshold_line", "H300L200", nullptr},
                      ExistingRow{"just_the_mark", "H", nullptr},
                      ExistingRow{"mark_then_anything", "Hello", nullptr},
                      ExistingRow{"empty", "", "read file error."},
                      ExistingRow{"starts_with_X", "X300L200", "file format error."},
                      ExistingRow{"lower_case_mark", "h300L200", "file format error."},
                      ExistingRow{"leading_space", " H300L200", "file format error."}),
    [](const auto& info) { return std::string(info.param.name); });

// The new line is renamed over the file, which is never opened for writing:
// one that cannot be opened at all is replaced like any other.
TEST_F(Proxcal, AThresholdFileThatCannotBeOpenedIsNotReported) {
    // A valid threshold line: if the program could read it, the run would stop at once.
    root.write_file(kThreshold, "H300L200");
    const Outcome o =
        run(kItem512P5G96, {"-r"},
            {"SANDBOX_FILE_FAULTS=" + std::string(kThreshold) + ":open_error=EACCES"});
    EXPECT_EQ(o.exit_code, 0);
    // No read error is printed before calibrating: a file that fails to open is treated as
    // missing.
    EXPECT_EQ(lines_of(o.output), kCalibrated);
    EXPECT_EQ(o.calls, kBringUp + Lines{kRead + "0"} + kTearDown);
    EXPECT_EQ(o.written, "H512P5G96");
}

TEST_F(Proxcal, ATemporaryFileThatCannotBeCreatedKeepsTheOldFile) {
    // A malformed file, so the run reaches the save and prints the format error first.
    root.write_file(kThreshold, "X300L200");
    const Outcome o =
        run(kItem512P5G96, {"-r"},
            {"SANDBOX_FILE_FAULTS=" + std::string(kTemporary) + ":open_error=EACCES"});
    EXPECT_EQ(o.exit_code, 0);
    EXPECT_EQ(lines_of(o.output), Lines{"file format error."} + kSaveFailed);
    // The failed create means the rename never happens, so the old file stays.
    EXPECT_EQ(o.written, "X300L200");
    EXPECT_FALSE(root.exists(kTemporary));
}

// --- Whatever else is at the file's or the temporary's name ----------------

constexpr const char* kOther = "/data/other.txt";      // a file a planted link points at
constexpr const char* kNowhere = "/data/created.txt";  // a dangling link's target

struct PlantedRow {
    const char* name;
    // The rows' lambdas capture nothing, so they convert to this function pointer.
    void (*plant)(const testsupport::SandboxRoot& root);
    Lines printed_before;  // before the calibration's lines
};
void PrintTo(const PlantedRow& row, std::ostream* os) {
    *os << row.name;
}

class ProxcalPlanted : public Proxcal, public ::testing::WithParamInterface<PlantedRow> {};

TEST_P(ProxcalPlanted, NeverBlocksNorWritesThroughIt) {
    const PlantedRow& row = GetParam();
    // Its text starts with X. If the program read through a link at kThreshold it would print the
    // format error, yet the rows with such a link expect nothing before calibrating.
    root.write_file(kOther, "X other's content");
    row.plant(root);
    const Outcome o = run(kItem512P5G96);
    // Asserted so that a run stopped by the watchdog ends the case before the checks that follow.
    ASSERT_TRUE(WIFEXITED(o.status)) << "the run was stopped: it blocked";
    EXPECT_EQ(o.exit_code, 0);
    EXPECT_EQ(lines_of(o.output), row.printed_before + kCalibrated);
    struct stat st {};
    // lstat is used so that a link still at the name fails the regular-file check.
    ASSERT_EQ(lstat(root.host_path(kThreshold).c_str(), &st), 0);
    EXPECT_TRUE(S_ISREG(st.st_mode)) << "a regular file replaces what was there";
    EXPECT_EQ(o.written, "H512P5G96");
    EXPECT_EQ(root.read_file(kOther), "X other's content") << "nothing is written through a link";
    EXPECT_FALSE(root.exists(kNowhere)) << "a dangling link's target is never created";
    EXPECT_FALSE(root.exists(kTemporary));
}

// An ASSERT in a helper returns only from the helper; the failure is recorded and the test goes
// on.
void Fifo(const testsupport::SandboxRoot& root, const char* path) {
    ASSERT_EQ(mkfifo(root.host_path(path).c_str(), 0666), 0);
}
void Link(const testsupport::SandboxRoot& root, const char* path, const char* to) {
    ASSERT_EQ(symlink(root.host_path(to).c_str(), root.host_path(path).c_str()), 0);
}

// A FIFO at the file is not regular, so the read is skipped and the empty read prints the read
// error; rename then replaces the FIFO. Whatever is at the temporary's name, whether a file, a
// link or a FIFO, is unlinked before the exclusive create, so those rows print nothing before
// calibrating.
INSTANTIATE_TEST_SUITE_P(
    Names, ProxcalPlanted,
    ::testing::Values(
        PlantedRow{
            "fifo_at_the_file", [](const auto& r) { Fifo(r, kThreshold); }, {"read file error."}},
        PlantedRow{"link_to_another_file", [](const auto& r) { Link(r, kThreshold, kOther); }, {}},
        PlantedRow{"dangling_link", [](const auto& r) { Link(r, kThreshold, kNowhere); }, {}},
        PlantedRow{"stale_temporary", [](const auto& r) { r.write_file(kTemporary, "H51"); }, {}},
        PlantedRow{"link_at_the_temporary", [](const auto& r) { Link(r, kTemporary, kOther); }, {}},
        PlantedRow{"dangling_link_at_the_temporary",
                   [](const auto& r) { Link(r, kTemporary, kNowhere); },
                   {}},
        PlantedRow{"fifo_at_the_temporary", [](const auto& r) { Fifo(r, kTemporary); }, {}}),
    [](const auto& info) { return std::string(info.param.name); });

// --- Arguments ----------------------------------------------------------------

struct ArgsRow {
    const char* name;
    Lines args;
    bool calibrates;
};
void PrintTo(const ArgsRow& row, std::ostream* os) {
    *os << row.name;
}

class ProxcalArgs : public Proxcal, public ::testing::WithParamInterface<ArgsRow> {};

// argv[1] must equal -r exactly; whatever follows it is ignored.
TEST_P(ProxcalArgs, OnlyDashRAsTheFirstArgumentCalibrates) {
    const ArgsRow& row = GetParam();
    const Outcome o = run(kItem512P5G96, row.args);
    EXPECT_EQ(o.exit_code, 0);
    if (row.calibrates) {
        EXPECT_EQ(lines_of(o.output), kCalibrated);
        EXPECT_EQ(o.written, "H512P5G96");
    } else {
        EXPECT_EQ(o.output, "");
        EXPECT_EQ(o.calls, Lines{"at exit: clients open 0, qmi handles open 0"});
        EXPECT_EQ(o.written, std::nullopt);
    }
}

// -rr fails the exact comparison, and -r in second place is never looked at. In each such case no
// QMI call is made and nothing is written.
INSTANTIATE_TEST_SUITE_P(Lines_, ProxcalArgs,
                         ::testing::Values(ArgsRow{"none", {}, false},
                                           ArgsRow{"other", {"-x"}, false},
                                           ArgsRow{"dash_r_second", {"-x", "-r"}, false},
                                           ArgsRow{"dash_r_glued", {"-rr"}, false},
                                           ArgsRow{"dash_r", {"-r"}, true},
                                           ArgsRow{"dash_r_and_more", {"-r", "-x", "y"}, true}),
                         [](const auto& info) { return std::string(info.param.name); });

// --- The file written ---------------------------------------------------------

TEST_F(Proxcal, CreatesTheFileWithMode0666LessTheUmask) {
    // The program started by run takes the umask set here; for 027, 0666 & ~027 gives 0640. The
    // old mask is restored after each run, so later tests see it unchanged.
    for (const mode_t mask : {mode_t{0}, mode_t{022}, mode_t{027}}) {
        // Removed first, because the previous iteration's H line would otherwise stop this run
        // before it writes.
        std::remove(root.host_path(kThreshold).c_str());
        const mode_t old = umask(mask);
        const Outcome o = run(kItem512P5G96);
        umask(old);
        ASSERT_EQ(o.written, "H512P5G96");
        struct stat st {};
        ASSERT_EQ(stat(root.host_path(kThreshold).c_str(), &st), 0);
        // 07777 keeps the permission bits and drops the file-type bits.
        EXPECT_EQ(st.st_mode & 07777, 0666 & ~mask) << "umask " << std::oct << mask;
    }
}

TEST_F(Proxcal, ReplacesAMalformedFileWhole) {
    // Longer than the new line, so an exact match shows that no tail of the old text remains.
    root.write_file(kThreshold, "X123456789012345678901234567890123456789");
    const Outcome o = run(kItem512P5G96);
    EXPECT_EQ(o.written, "H512P5G96") << "truncated, not overwritten in place";
}

TEST_F(Proxcal, AMissingFolderFailsTheSaveAndStillTearsDown) {
    // std::remove deletes the folder, which holds nothing yet. The temporary file then cannot be
    // created, and the missing threshold file prints nothing before the data lines.
    std::remove(root.host_path("/data/misc/prox").c_str());
    const Outcome o = run(kItem512P5G96);
    EXPECT_EQ(o.exit_code, 0);
    EXPECT_EQ(lines_of(o.output), kSaveFailed);
    EXPECT_EQ(o.calls, kBringUp + Lines{kRead + "0"} + kTearDown);
    // The program did not create the folder again.
    EXPECT_FALSE(root.exists("/data/misc/prox"));
}

// --- A write that fails midway --------------------------------------------------

struct WriteFaultRow {
    const char* name;
    const char* fault;  // the threshold file's injected fault
    const char* line;   // the file afterwards, or null: absent
};
void PrintTo(const WriteFaultRow& row, std::ostream* os) {
    *os << row.name;
}

class ProxcalWriteFault : public Proxcal, public ::testing::WithParamInterface<WriteFaultRow> {};

TEST_P(ProxcalWriteFault, LeavesTheWholeLineOrNoFile) {
    const WriteFaultRow& row = GetParam();
    // The line is written under the temporary name and only renamed to the threshold name, so the
    // fault must hold for both.
    const Outcome o = run(kItem512P5G96, {"-r"}, {FaultOnBothNames(row.fault)});
    EXPECT_EQ(o.exit_code, 0);
    EXPECT_FALSE(root.exists(kTemporary)) << "no temporary file is left behind";
    // A full write prints success; every failure, including a failed close after a full write,
    // prints the failure line.
    EXPECT_EQ(lines_of(o.output), row.line != nullptr ? kCalibrated : kSaveFailed);
    EXPECT_EQ(o.calls, kBringUp + Lines{kRead + "0"} + kTearDown);
    if (row.line != nullptr) {
        EXPECT_EQ(o.written, row.line);
    } else {
        EXPECT_EQ(o.written, std::nullopt)
            << "a partial line starting with H would stop every later run";
    }
}

// One or two bytes per write still give the whole line, because the writes repeat until every byte
// is written. A write error or a failed close leaves no file.
INSTANTIATE_TEST_SUITE_P(
    Faults, ProxcalWriteFault,
    ::testing::Values(WriteFaultRow{"no_room_after_two_bytes", "write_error=ENOSPC,write_after=2",
                                    nullptr},
                      WriteFaultRow{"io_error_at_once", "write_error=EIO,write_after=0", nullptr},
                      WriteFaultRow{"short_writes_then_no_room",
                                    "short_write=3,write_error=ENOSPC,write_after=5", nullptr},
                      WriteFaultRow{"two_bytes_per_write", "short_write=2", "H512P5G96"},
                      WriteFaultRow{"one_byte_per_write", "short_write=1", "H512P5G96"},
                      WriteFaultRow{"close_fails", "close_error=EIO", nullptr},
                      WriteFaultRow{"close_fails_after_short_writes",
                                    "short_write=2,close_error=ENOSPC", nullptr}),
    [](const auto& info) { return std::string(info.param.name); });

TEST_F(Proxcal, TheRunAfterAFailedWriteCalibrates) {
    root.write_file(kThreshold, "X");
    // Each pass puts X back at the end, so both faults start from the same malformed file.
    for (const char* fault : {"write_error=ENOSPC,write_after=2", "close_error=EIO"}) {
        const Outcome failed = run(kItem512P5G96, {"-r"}, {FaultOnBothNames(fault)});
        // A failed save never renames, so the file is either the old X or absent.
        ASSERT_TRUE(!failed.written || *failed.written == "X")
            << "the old file or none: " << *failed.written;
        const Outcome next = run(kItem512P5G96);
        const Lines printed = lines_of(next.output);
        ASSERT_GE(printed.size(), kCalibrated.size()) << next.output;
        // Only the tail is compared, because a run that finds X prints the format error first.
        EXPECT_EQ(Lines(printed.end() - kCalibrated.size(), printed.end()), kCalibrated) << fault;
        EXPECT_EQ(next.written, "H512P5G96") << fault;
        root.write_file(kThreshold, "X");
    }
}

// A short-writing file system and a kill between two writes: the line is
// never left in part ("H51" would pass for a threshold line for ever).
TEST_F(Proxcal, AKillBetweenTwoWritesLeavesNoPartialLineAndTheNextRunCalibrates) {
    const Outcome killed =
        run(kItem512P5G96, {"-r"}, {FaultOnBothNames("short_write=3,kill_at_write=2")});
    ASSERT_TRUE(WIFSIGNALED(killed.status)) << killed.output;
    EXPECT_EQ(WTERMSIG(killed.status), SIGKILL);
    EXPECT_EQ(killed.written, std::nullopt) << "the threshold file is complete or absent";

    // The next run finds no threshold file, so nothing comes before the calibration. The stale
    // temporary file is unlinked before the exclusive create.
    const Outcome next = run(kItem512P5G96);
    EXPECT_EQ(lines_of(next.output), kCalibrated);
    EXPECT_EQ(next.written, "H512P5G96");
    EXPECT_FALSE(root.exists(kTemporary)) << "the stale temporary file is gone";
}

// --- The stand-in's own set-up ------------------------------------------------

TEST_F(Proxcal, AStoreThatDoesNotParseStopsTheProgramBeforeItStarts) {
    // send_eror is not a setting the store accepts, so the run ends with status 125 and a message
    // naming the store's file and line, and nothing is written.
    const Outcome o = run("item 88 00 02 60 05\nsend_eror -1\n");
    EXPECT_EQ(o.exit_code, 125);
    EXPECT_EQ(o.output, "qmi: " + root.dir() + "/nv.store:2: unknown setting 'send_eror'\n");
    EXPECT_EQ(o.written, std::nullopt);
}

}  // namespace
