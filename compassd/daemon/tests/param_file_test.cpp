/*
 * Exercises SaveParameters and LoadParameters on the calibration text file, inside a sandbox root
 * whose reports are captured under the QRND2 tag. Expected builds the required text directly from
 * a record: twenty name = value lines, ten per form, in a fixed order. Each saved file is compared
 * with that text. Round trips check that loading restores what was saved. The remaining tests
 * break the file's syntax, values or surroundings and check the result code, the exact report
 * lines, and that an earlier good file survives a failed save.
 */
#include <gtest/gtest.h>

#include <fcntl.h>
#include <signal.h>
#include <sys/resource.h>
#include <sys/stat.h>
#include <unistd.h>

#include <atomic>
#include <cstring>
#include <fstream>
#include <random>
#include <string>
#include <thread>
#include <vector>

#include "../param_file.h"
#include "../params.h"
#include "../report.h"
#include "fifo_rescue.h"
#include "testsupport/log_capture.h"
#include "testsupport/sandbox_root.h"

using namespace compassd;

namespace {

// The path as seen inside the sandbox root; root.host_path maps it to the real location.
constexpr const char* kFile = "/data/misc/qrnd_set.txt";

// The file as the format describes it, built independently of the code.
std::string Expected(const CompassParams& p) {
    // Builds the file from scratch, so a change to the writer's format shows up as a mismatch.
    std::string s;
    auto line = [&](const std::string& name, long v) {
        s += name + " = " + std::to_string(v) + "\n";
    };
    // Form 0 and then form 1, ten lines each, in the order the loader reads them.
    for (int n = 0; n < 2; ++n) {
        const std::string f = std::to_string(n);
        // The level is printed as a signed 16-bit value.
        line("HSUC_HDST_FORM" + f, static_cast<int16_t>(p.hdst_form[n]));
        line("HSUC_HO_FORM" + f + ".x", p.ho_form[n].x);
        line("HSUC_HO_FORM" + f + ".y", p.ho_form[n].y);
        line("HSUC_HO_FORM" + f + ".z", p.ho_form[n].z);
        line("HFLUCV_HREF_FORM" + f + ".x", p.href_form[n].x);
        line("HFLUCV_HREF_FORM" + f + ".y", p.href_form[n].y);
        line("HFLUCV_HREF_FORM" + f + ".z", p.href_form[n].z);
        line("HSUC_HBASE_FORM" + f + ".x", p.hbase_form[n].x);
        line("HSUC_HBASE_FORM" + f + ".y", p.hbase_form[n].y);
        line("HSUC_HBASE_FORM" + f + ".z", p.hbase_form[n].z);
    }
    return s;
}

class ParamFile : public ::testing::Test {
protected:
    testsupport::SandboxRoot root;
    testsupport::LogCapture log;
    CompassParams p;

    void SetUp() override {
        // With console mode off, reports go to the captured log rather than to standard error, as
        // the console-mode test shows.
        g_console = 0;
        // The file's directory must exist before either a save or a planted file can go there.
        root.make_dir("/data/misc");
        InitParameterRecord(&p);
    }
    // Only lines tagged QRND2 are compared, so unrelated logging does not disturb the
    // expectations.
    std::vector<std::string> lines() const { return log.texts("QRND2"); }
    // A valid file with one line replaced.
    void WriteWithFirstLine(const std::string& first) {
        CompassParams q;
        InitParameterRecord(&q);
        std::string text = Expected(q);
        // find('\n') keeps the newline, so only the text of the first line changes. For a fresh
        // record that line is HSUC_HDST_FORM0 = 0.
        text = first + text.substr(text.find('\n'));
        root.write_file(kFile, text);
    }
    // A valid file of zeroes with one entry's value replaced.
    void WriteWithValue(const std::string& name, const std::string& value) {
        CompassParams q;
        InitParameterRecord(&q);
        std::string text = Expected(q);
        // The key includes " = 0\n" so only that whole line matches. A name absent from the text,
        // or one whose value is not 0, makes find return npos, and replace then throws
        // std::out_of_range.
        const std::string key = name + " = 0\n";
        text.replace(text.find(key), key.size(), name + " = " + value + "\n");
        root.write_file(kFile, text);
    }
};

TEST_F(ParamFile, ResetCalibrationSavesTheDocumentedLayout) {
    ResetCalibration(&p);
    ASSERT_EQ(SaveParameters(&p), 1);
    const std::string text = root.read_file(kFile);
    EXPECT_EQ(text, Expected(p));
    // Each of the first two lines is 20 characters, so 40 characters cover exactly the level and
    // the x offset of form 0.
    EXPECT_EQ(text.substr(0, 40), "HSUC_HDST_FORM0 = 0\nHSUC_HO_FORM0.x = 0\n");
    EXPECT_FALSE(root.exists("/data/misc/qrnd_set.txt.tmp")) << "no temporary file left";
    EXPECT_TRUE(lines().empty());
}

TEST_F(ParamFile, SaveThenLoadRestoresEveryFormSetField) {
    // A fixed seed makes all twenty rounds repeat exactly from run to run.
    std::mt19937 rng(5310);
    std::uniform_int_distribution<int> i16(-32768, 32767);
    // The 32-bit fields are drawn from their full range, so both extremes of the text form get
    // exercised.
    std::uniform_int_distribution<int32_t> i32(INT32_MIN, INT32_MAX);
    std::uniform_int_distribution<int> level(0, 3);
    for (int round = 0; round < 20; ++round) {
        CompassParams saved;
        InitParameterRecord(&saved);
        for (int n = 0; n < 2; ++n) {
            saved.hdst_form[n] = level(rng);  // only levels 0..3 load
            saved.ho_form[n] = {static_cast<int16_t>(i16(rng)), static_cast<int16_t>(i16(rng)),
                                static_cast<int16_t>(i16(rng))};
            saved.href_form[n] = {static_cast<int16_t>(i16(rng)), static_cast<int16_t>(i16(rng)),
                                  static_cast<int16_t>(i16(rng))};
            saved.hbase_form[n] = {i32(rng), i32(rng), i32(rng)};
        }
        ASSERT_EQ(SaveParameters(&saved), 1);
        EXPECT_EQ(root.read_file(kFile), Expected(saved));
        CompassParams loaded;
        InitParameterRecord(&loaded);
        ASSERT_EQ(LoadParameters(&loaded), 1);
        for (int n = 0; n < 2; ++n) {
            EXPECT_EQ(loaded.hdst_form[n], saved.hdst_form[n]);
            EXPECT_EQ(std::memcmp(&loaded.ho_form[n], &saved.ho_form[n], sizeof(Vec16)), 0);
            EXPECT_EQ(std::memcmp(&loaded.href_form[n], &saved.href_form[n], sizeof(Vec16)), 0);
            EXPECT_EQ(std::memcmp(&loaded.hbase_form[n], &saved.hbase_form[n], sizeof(Vec32)), 0);
        }
    }
    EXPECT_TRUE(lines().empty());
}

TEST_F(ParamFile, MissingFileIsOneReportAndNoFailedLine) {
    // A missing file gives 0 with the fopen report alone, without the closing failed line that a
    // malformed file adds.
    EXPECT_EQ(LoadParameters(&p), 0);
    EXPECT_EQ(lines(), std::vector<std::string>{
                           "LoadParameters:43 fopen Error (No such file or directory)."});
}

TEST_F(ParamFile, SpacingAroundTheEqualsSign) {
    // A space before the equals sign is required and one after it is optional. Without the first
    // space, the entry fails to parse and two lines are logged.
    WriteWithFirstLine("HSUC_HDST_FORM0 =3");
    ASSERT_EQ(LoadParameters(&p), 1);
    EXPECT_EQ(p.hdst_form[0], 3);

    WriteWithFirstLine("HSUC_HDST_FORM0=3");
    EXPECT_EQ(LoadParameters(&p), 0);
    EXPECT_EQ(lines(),
              (std::vector<std::string>{"LoadInt: scanf error.", "LoadParameters: failed."}));
}

TEST_F(ParamFile, WrongNameFailsAndLeavesSkippedLevelsZero) {
    p.hdst_form[0] = 3;
    p.hdst_form[1] = 2;
    WriteWithFirstLine("HSUC_HDST_FORM1 = 2");
    // Loading stops at the first entry, whose name is not the one expected there.
    EXPECT_EQ(LoadParameters(&p), 0);
    EXPECT_EQ(lines(), (std::vector<std::string>{"LoadInt: strncmp (HSUC_HDST_FORM0) error.",
                                                 "LoadParameters: failed."}));
    // After the failed load both levels read 0, even though they held 3 and 2 before.
    EXPECT_EQ(p.hdst_form[0], 0);
    EXPECT_EQ(p.hdst_form[1], 0) << "its read is skipped, its local stays 0";
}

TEST_F(ParamFile, SixteenBitValuesKeepTheirLowBits) {
    CompassParams q;
    InitParameterRecord(&q);
    std::string text = Expected(q);
    const std::string key = "HSUC_HO_FORM0.x = 0";
    text.replace(text.find(key), key.size(), "HSUC_HO_FORM0.x = 70000");
    root.write_file(kFile, text);
    ASSERT_EQ(LoadParameters(&p), 1);
    // 70000 is 65536 + 4464, so the 16-bit field keeps 4464.
    EXPECT_EQ(p.ho_form[0].x, 4464);
}

TEST_F(ParamFile, EmptyOrTruncatedFilesFail) {
    root.write_file(kFile, "");
    EXPECT_EQ(LoadParameters(&p), 0);
    EXPECT_EQ(lines().front(), "LoadInt: scanf error.");
    CompassParams q;
    InitParameterRecord(&q);
    const std::string text = Expected(q);
    // A file cut in half also fails, at whichever entry the text stops.
    root.write_file(kFile, text.substr(0, text.size() / 2));
    EXPECT_EQ(LoadParameters(&p), 0);
}

TEST_F(ParamFile, UnwritableTemporaryKeepsTheOldFile) {
    ResetCalibration(&p);
    ASSERT_EQ(SaveParameters(&p), 1);
    const std::string before = root.read_file(kFile);
    // A directory at the temporary name makes fopen fail with EISDIR, and removing the leftover
    // fails for the same reason.
    root.make_dir("/data/misc/qrnd_set.txt.tmp");  // fopen(..., "w") fails on a folder
    // A changed level makes the new content differ, so an overwrite of the old file would be
    // visible.
    p.hdst_form[0] = 3;
    EXPECT_EQ(SaveParameters(&p), 0);
    EXPECT_EQ(lines(),
              (std::vector<std::string>{
                  "SaveParameters:208 fopen Error (Is a directory).",
                  "SaveParameters: cannot remove /data/misc/qrnd_set.txt.tmp (Is a directory)."}));
    EXPECT_EQ(root.read_file(kFile), before);
}

TEST_F(ParamFile, FullDiskMidwayKeepsTheOldFile) {
    ResetCalibration(&p);
    // These distinct values let the reload below prove it read the earlier file.
    p.hbase_form[1] = {123456, -654321, 7};
    ASSERT_EQ(SaveParameters(&p), 1);
    const std::string before = root.read_file(kFile);

    // The file-size limit makes the kernel refuse writes past 100 bytes,
    // as a full disk would.
    struct rlimit old_limit;
    ASSERT_EQ(getrlimit(RLIMIT_FSIZE, &old_limit), 0);
    // SIGXFSZ is ignored so that writes past the limit fail with EFBIG instead of killing the test
    // process.
    auto old_handler = signal(SIGXFSZ, SIG_IGN);
    struct rlimit small = old_limit;
    small.rlim_cur = 100;
    ASSERT_EQ(setrlimit(RLIMIT_FSIZE, &small), 0);
    p.hdst_form[0] = 2;
    // The report names fclose because buffered output first reaches the file there, and the twenty
    // lines exceed 100 bytes.
    const int16_t rc = SaveParameters(&p);
    // Both the limit and the handler are restored before any check, so later writes are not cut
    // short.
    setrlimit(RLIMIT_FSIZE, &old_limit);
    signal(SIGXFSZ, old_handler);

    EXPECT_EQ(rc, 0);
    EXPECT_EQ(lines(),
              (std::vector<std::string>{"SaveParameters:227 fclose Error (File too large).",
                                        "SaveParameters: failed."}));
    EXPECT_EQ(root.read_file(kFile), before) << "the calibration saved before is intact";
    EXPECT_FALSE(root.exists("/data/misc/qrnd_set.txt.tmp"));
    CompassParams loaded;
    InitParameterRecord(&loaded);
    EXPECT_EQ(LoadParameters(&loaded), 1);
    EXPECT_EQ(loaded.hbase_form[1].y, -654321);
}

TEST_F(ParamFile, ConsoleModeSendsTheFopenReportToStandardError) {
    g_console = 1;
    testing::internal::CaptureStderr();
    // In console mode the missing-file report goes to standard error, with a trailing newline, and
    // nothing reaches the log.
    EXPECT_EQ(LoadParameters(&p), 0);
    const std::string err = testing::internal::GetCapturedStderr();
    g_console = 0;
    EXPECT_EQ(err, "LoadParameters:43 fopen Error (No such file or directory).\n");
    EXPECT_TRUE(lines().empty());
}

// Values that the daemon can never have written make the file malformed: the
// load fails (and the caller resets), with one line saying which value.
TEST_F(ParamFile, ValuesTheDaemonNeverWritesAreRejected) {
    struct Case {
        const char* name;
        const char* value;
        const char* why;
    };
    // The accuracy level must be 0..3, and every value must fit 32 bits. 65539 is 65536 + 3 and
    // 4294967299 is 2^32 + 3, so a plain truncation would accept both as 3. The second of them is
    // rejected for size before its level is looked at.
    const Case cases[] = {
        {"HSUC_HDST_FORM0", "7", "LoadParameters: HSUC_HDST_FORM0: accuracy level 7 is not 0..3."},
        {"HSUC_HDST_FORM0", "32767",
         "LoadParameters: HSUC_HDST_FORM0: accuracy level 32767 is not 0..3."},
        {"HSUC_HDST_FORM1", "-1",
         "LoadParameters: HSUC_HDST_FORM1: accuracy level -1 is not 0..3."},
        // Its low 16 bits would read as 3.
        {"HSUC_HDST_FORM0", "65539",
         "LoadParameters: HSUC_HDST_FORM0: accuracy level 65539 is not 0..3."},
        {"HSUC_HBASE_FORM0.x", "2147483648",
         "LoadInt: HSUC_HBASE_FORM0.x: the value does not fit 32 bits."},
        {"HSUC_HBASE_FORM1.z", "-2147483649",
         "LoadInt: HSUC_HBASE_FORM1.z: the value does not fit 32 bits."},
        {"HSUC_HO_FORM0.y", "99999999999",
         "LoadInt: HSUC_HO_FORM0.y: the value does not fit 32 bits."},
        {"HSUC_HDST_FORM0", "4294967299",
         "LoadInt: HSUC_HDST_FORM0: the value does not fit 32 bits."},
    };
    for (const Case& c : cases) {
        SCOPED_TRACE(std::string(c.name) + " = " + c.value);
        log.clear();
        WriteWithValue(c.name, c.value);
        // A valid level is set before each case, and the checks after the load show that the
        // rejected value never landed in it.
        p.hdst_form[0] = 2;
        EXPECT_EQ(LoadParameters(&p), 0);
        EXPECT_EQ(lines(), (std::vector<std::string>{c.why, "LoadParameters: failed."}));
        EXPECT_GE(p.hdst_form[0], 0);
        EXPECT_LE(p.hdst_form[0], 3);
    }
}

TEST_F(ParamFile, NumbersAtTheEdgesOfTheirRangesStillLoad) {
    WriteWithValue("HSUC_HBASE_FORM0.x", "2147483647");
    ASSERT_EQ(LoadParameters(&p), 1);
    EXPECT_EQ(p.hbase_form[0].x, INT32_MAX);
    WriteWithValue("HSUC_HBASE_FORM1.y", "-2147483648");
    ASSERT_EQ(LoadParameters(&p), 1);
    EXPECT_EQ(p.hbase_form[1].y, INT32_MIN);
    WriteWithValue("HSUC_HO_FORM1.z", "-70000");  // low 16 bits of -70000: -4464
    ASSERT_EQ(LoadParameters(&p), 1);
    EXPECT_EQ(p.ho_form[1].z, -4464);
    WriteWithValue("HSUC_HDST_FORM1", "+3");
    // A leading plus sign is accepted.
    ASSERT_EQ(LoadParameters(&p), 1);
    EXPECT_EQ(p.hdst_form[1], 3);
    // At most eleven characters make the number; the rest is read as the next
    // name, which no "=" follows.
    WriteWithValue("HSUC_HO_FORM0.x", "000000000012");
    EXPECT_EQ(LoadParameters(&p), 0);
    // The last line is the closing failed line, so the scanf error is the second from last.
    EXPECT_TRUE(lines().size() >= 2 && lines()[lines().size() - 2] == "LoadInt: scanf error.");
}

// Whatever sits at the temporary name is never followed or written through.
TEST_F(ParamFile, SaveNeverWritesThroughWhatIsAtTheTemporaryName) {
    const std::string outside = root.dir() + "/outside.txt";
    const std::string tmp = root.host_path("/data/misc/qrnd_set.txt.tmp");
    struct Plant {
        const char* what;
        // A hard link shares the outside file's inode, so writing to it would change that file
        // too.
        bool symlink;  // else a hard link
    };
    for (const Plant plant : {Plant{"symlink", true}, Plant{"hard link", false}}) {
        SCOPED_TRACE(plant.what);
        { std::ofstream(outside) << "precious\n"; }
        // This removes any link left by the previous pass. On the first pass nothing is there, and
        // the failure is ignored.
        unlink(tmp.c_str());
        ASSERT_EQ(plant.symlink ? symlink(outside.c_str(), tmp.c_str())
                                : link(outside.c_str(), tmp.c_str()),
                  0);
        ResetCalibration(&p);
        p.hdst_form[0] = 1;
        ASSERT_EQ(SaveParameters(&p), 1);
        std::ifstream in(outside);
        std::string content((std::istreambuf_iterator<char>(in)), std::istreambuf_iterator<char>());
        // The outside file is unchanged, so the save neither followed the link nor wrote into the
        // shared inode.
        EXPECT_EQ(content, "precious\n");
        EXPECT_EQ(root.read_file(kFile), Expected(p));
        struct stat st;
        // lstat does not follow links. A single link count shows the saved file is not the planted
        // link renamed into place.
        EXPECT_EQ(lstat(root.host_path(kFile).c_str(), &st), 0);
        EXPECT_TRUE(S_ISREG(st.st_mode) && st.st_nlink == 1) << "a file of its own";
        EXPECT_FALSE(root.exists("/data/misc/qrnd_set.txt.tmp"));
        unlink(outside.c_str());
    }
}

// A FIFO or a folder at the calibration path: taken as missing, at once.
TEST_F(ParamFile, NonRegularCalibrationIsMissingAndNeverBlocks) {
    const std::string host = root.host_path(kFile);
    struct Case {
        const char* what;
        // Captureless lambdas convert to this plain function pointer.
        int (*make)(const char*);
    };
    const Case cases[] = {
        {"a FIFO", [](const char* path) { return mkfifo(path, 0600); }},
        {"a directory", [](const char* path) { return mkdir(path, 0700); }},
    };
    for (const Case& c : cases) {
        SCOPED_TRACE(c.what);
        log.clear();
        ASSERT_EQ(c.make(host.c_str()), 0);
        FifoRescue rescue(host);
        const int16_t rc = LoadParameters(&p);
        EXPECT_FALSE(rescue.finish()) << "the load blocked";
        EXPECT_EQ(rc, 0);
        // Index 2 is F in "a FIFO" and d in "a directory", which picks the wording each kind gets.
        const std::string is = c.what[2] == 'F' ? "not a regular file" : "a directory";
        EXPECT_EQ(lines(),
                  (std::vector<std::string>{
                      "LoadParameters:43 fopen Error (No such file or directory).",
                      "LoadParameters: /data/misc/qrnd_set.txt is " + is + "; taken as missing."}));
        // Whichever of these does not match the planted kind simply fails, so both together clear
        // the path for the next case.
        rmdir(host.c_str());
        unlink(host.c_str());
    }
}

// The failure of a step of our own says what failed and why.
TEST_F(ParamFile, FailedRenameSaysWhy) {
    // rename cannot replace a directory, so the save fails with EISDIR after the temporary file
    // was written, and that file is then removed.
    root.make_dir(kFile);  // a folder where the calibration belongs
    ResetCalibration(&p);
    EXPECT_EQ(SaveParameters(&p), 0);
    EXPECT_EQ(lines(),
              (std::vector<std::string>{
                  "SaveParameters: rename to /data/misc/qrnd_set.txt failed (Is a directory).",
                  "SaveParameters: failed."}));
    EXPECT_FALSE(root.exists("/data/misc/qrnd_set.txt.tmp"));
}

}  // namespace
