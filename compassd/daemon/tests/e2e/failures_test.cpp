// Each failure report of the device layer, the measurement loop, the
// fuse-ROM read and the shipment test, provoked once through the
// simulator's fault switches, with its exact text and its consequence; the
// exit codes; the console commands.
#include <gtest/gtest.h>
#include <signal.h>

#include <algorithm>
#include <string>
#include <vector>

#include "harness.h"

namespace e2e {
namespace {

// Open 0.5 .. 1.5 s, then again 2.0 .. 2.5 s.
const char* kTwoRuns =
    "seed 3\nhard_iron 20 -10 30\nat 0.5 open\nat 1.5 close\nat 2.0 open\nat 2.5 close\n"
    "start 0 0 0\nfigure8 3 1 30\nend 3\n";

bool contains_in_order(const std::vector<std::string>& lines,
                       const std::vector<std::string>& want) {
    auto at = lines.begin();
    for (const std::string& w : want) {
        at = std::find(at, lines.end(), w);
        if (at == lines.end()) return false;
        ++at;
    }
    return true;
}

std::string joined(const std::vector<std::string>& lines) {
    std::string s;
    for (const std::string& l : lines) s += l + "\n";
    return s;
}

// The measurement thread's requests between two times.
std::vector<Request> loop_requests(const RunResult& r, double from, double to) {
    std::vector<Request> out;
    for (const Request& q : r.requests) {
        if (q.in_s >= from && q.in_s < to && q.name != "GetOpenStatus" &&
            q.name != "GetCloseStatus") {
            out.push_back(q);
        }
    }
    return out;
}

struct LoopFailure {
    const char* fault;
    std::vector<std::string> errors;  // logged at ERROR, in this order
    bool run_ends;                    // the first run stops at the failure
};

TEST(Failures, MeasurementLoopReportsAndTheirConsequences) {
    const LoopFailure cases[] = {
        {"fail GetDelay call 1 EIO",
         {"QRD_GetDelay:284 ioctl Error (Input/output error).", "MeasureSNGLoop:661 Error."},
         true},
        // Start-up powers down, enters fuse-ROM mode, powers down: calls 1-3.
        {"fail SetMode call 4 EBUSY",
         {"QRD_SetMode:264 ioctl Error (Device or resource busy).",
          "InitQR5310_Measure:331 Error."},
         true},
        {"fail SetMode calls 5-6 EIO",
         {"QRD_SetMode:264 ioctl Error (Input/output error).", "MeasureSNGLoop:750 Error.",
          "QRD_SetMode:264 ioctl Error (Input/output error).", "MeasureSNGLoop:838 Error."},
         true},
        {"fail GetMagneticData call 1 EIO",
         {"QRD_GetMagneticData:205 ioctl Error (Input/output error).", "MeasureSNGLoop:762 Error."},
         true},
        {"fail GetAcceleration call 2 ENODEV",
         {"AOT_GetAccelerationData:42 ioctl Error (No such device).", "MeasureSNGLoop:805 Error."},
         true},
        // Reported and ignored: the loop goes on.
        {"fail SetYPR call 3 EINTR",
         {"QRD_SetYPR:223 ioctl Error (Interrupted system call)."},
         false},
        {"fail GetDelay call 3 EIO", {"QRD_GetDelay:284 ioctl Error (Input/output error)."}, false},
    };
    for (const LoopFailure& c : cases) {
        SCOPED_TRACE(c.fault);
        const RunResult r = run(options_for(std::string(kTwoRuns) + c.fault + "\n"));
        EXPECT_EQ(r.exit_code, -4) << "the daemon waits for the next opening";
        const std::vector<std::string> errors = r.logged('E');
        EXPECT_TRUE(contains_in_order(errors, c.errors)) << joined(errors);
        // No other report of the two families.
        int reports = 0;
        for (const std::string& e : errors) reports += e.find(" Error") != std::string::npos;
        EXPECT_EQ(reports, static_cast<int>(c.errors.size()) + 2)
            << "plus the missing parameter file at the first opening and the open wait failing "
               "at the end\n"
            << joined(errors);

        const std::vector<Request> first = loop_requests(r, 0.5, 1.5);
        ASSERT_FALSE(first.empty());
        const auto failed = std::find_if(first.begin(), first.end(),
                                         [](const Request& q) { return q.outcome != "ok"; });
        ASSERT_NE(failed, first.end());
        if (c.run_ends) {
            // Then only the power-down; nothing more until the next opening.
            ASSERT_NE(failed + 1, first.end());
            EXPECT_EQ((failed + 1)->name, "SetMode");
            EXPECT_EQ((failed + 1)->detail, "0");
            EXPECT_EQ(first.end() - failed, 2) << "nothing after the power-down";
            EXPECT_EQ(r.count_logged("Compass Closed."), 2) << "joined and saved at the closing";
        } else {
            int published_after = 0;
            for (auto q = failed + 1; q != first.end(); ++q) published_after += q->name == "SetYPR";
            EXPECT_GE(published_after, static_cast<int>((1.5 - failed->in_s) / 0.02) - 1)
                << "results every 20 ms to the closing";
        }
        // The next opening measures again.
        int second = 0;
        for (const Row& w : r.rows) second += w.t > 2.0 && w.t < 2.45;
        EXPECT_GE(second, 20);
    }
}

TEST(Failures, ClockReadsThatFailEndTheRun) {
    // At the opening the first read fails; at 0.7 s a read in the loop.
    const struct {
        const char* fault;
        const char* report;
        double at;
    } cases[] = {{"fail clock during 0.5 0.500001 EINVAL", "MeasureSNGLoop:672 Error.", 0.5},
                 {"fail clock during 0.7 0.700001 EINVAL", "MeasureSNGLoop:685 Error.", 0.7}};
    for (const auto& c : cases) {
        SCOPED_TRACE(c.fault);
        const RunResult r = run(options_for(std::string(kTwoRuns) + c.fault + "\n"));
        EXPECT_EQ(r.exit_code, -4);
        const std::vector<std::string> errors = r.logged('E');
        EXPECT_EQ(std::count(errors.begin(), errors.end(), std::string(c.report)), 1)
            << joined(errors);
        // Nothing measured from the failure to the closing but the power-down.
        const std::vector<Request> after = loop_requests(r, c.at, 1.5);
        ASSERT_EQ(after.size(), c.at == 0.5 ? 3u : 1u) << "delays and power-down first at 0.5 s";
        EXPECT_EQ(after.back().name + " " + after.back().detail, "SetMode 0");
        int second = 0;
        for (const Row& w : r.rows) second += w.t > 2.0 && w.t < 2.45;
        EXPECT_GE(second, 20) << "the next opening measures again";
    }
}

TEST(Failures, DroppedSamplesAreLoggedAndLeaveTheVector) {
    // Sample 3 carries the data-error bit, sample 300 the overflow bit; at
    // 13.5 s a magnet adds 224 uT, beyond the fluctuation check's 2500
    // units (150 uT).
    const RunResult r = run(options_for(
        "seed 4\nhard_iron 20 -10 30\nat 0.5 open\nat 15 close\nat 13.5 magnet 0 200 -100\n"
        "data_error samples 3\noverflow samples 300\nstart 0 0 0\nfigure8 15 2 60\nend 16\n"));
    ASSERT_EQ(r.exit_code, -4) << r.err;
    std::vector<std::string> dropped;
    for (const std::string& e : r.logged('E')) {
        if (e.rfind("GetMagneticVector", 0) == 0) dropped.push_back(e);
    }
    EXPECT_EQ(dropped, (std::vector<std::string>{"GetMagneticVector has failed (0x0002).",
                                                 "GetMagneticVector has failed (0x0004).",
                                                 "GetMagneticVector has failed (0x0020)."}));
    // Sample 3 is read at 0.55 s: the record at 0.56 s still carries the
    // vector of sample 2, published at 0.54 s.
    const Row* at54 = nullptr;
    const Row* at56 = nullptr;
    for (const Row& w : r.rows) {
        if (std::abs(w.t - 0.54) < 1e-6) at54 = &w;
        if (std::abs(w.t - 0.56) < 1e-6) at56 = &w;
    }
    ASSERT_TRUE(at54 && at56);
    EXPECT_TRUE(std::equal(at54->mag, at54->mag + 3, at56->mag));
    // The overflow (sample 300, read at 6.49 s) and the jump reset the level.
    int before = -1, after = -1, before_jump = -1, after_jump = -1;
    for (const Row& w : r.rows) {
        if (w.t < 6.49) before = w.level;
        if (w.t > 6.49 && after < 0) after = w.level;
        if (w.t < 13.5) before_jump = w.level;
        if (w.t > 13.51 && after_jump < 0) after_jump = w.level;
    }
    EXPECT_GT(before, 0);
    EXPECT_EQ(after, 0);
    EXPECT_GT(before_jump, 0) << "learnt again after the overflow";
    EXPECT_EQ(after_jump, 0);

    // 2000 uT moves the base by about 33000 units: the offset carried over
    // saturates its 16 bits.
    const RunResult big = run(
        options_for("seed 4\nhard_iron 20 -10 30\nat 0.5 open\nat 4 close\nat 2 magnet 2000 0 0\n"
                    "start 0 0 0\nfigure8 4 1 60\nend 5\n"));
    std::vector<std::string> moved;
    for (const std::string& e : big.logged('E')) {
        if (e.rfind("GetMagneticVector", 0) == 0) moved.push_back(e);
    }
    ASSERT_FALSE(moved.empty());
    EXPECT_EQ(moved[0], "GetMagneticVector has failed (0x0018).");
}

TEST(Failures, StartUpAndControlLoopExitCodes) {
    const char* kOneRun = "at 0.5 open\nat 1 close\nstart 0 0 0\nhold 2\nend 1.5\n";
    struct Case {
        std::vector<std::string> args;
        std::string fault;
        int code;
        std::vector<std::string> errors;
    };
    const Case cases[] = {
        {{"-x"}, "", -1, {std::string(COMPASSD_EXE) + ": Invalid argument"}},
        {{},
         "layout_byte 0\nfail GetLayout call 1 EIO",
         -1,
         {"QRD_GetLayout:303 ioctl Error (Input/output error).", "No layout is specified."}},
        {{},
         "fail SetMode call 1 EIO",
         -3,
         {"QRD_SetMode:264 ioctl Error (Input/output error).", "ReadQR5310FUSEROM:269 Error."}},
        {{}, "fail SetMode call 2 EIO", -3, {"ReadQR5310FUSEROM:275 Error."}},
        {{},
         "fail RxData call 1 EIO",
         -3,
         {"QRD_RxData:170 ioctl Error (Input/output error).", "ReadQR5310FUSEROM:281 Error."}},
        {{}, "fail SetMode call 3 EIO", -3, {"ReadQR5310FUSEROM:298 Error."}},
        {{},
         "fail GetOpenStatus call 1 EIO",
         -4,
         {"QRD_GetOpenStatus:232 ioctl Error (Input/output error)."}},
        {{}, "fail thread call 1 EAGAIN", -5, {}},
        {{},
         "fail GetCloseStatus call 1 EIO",
         -6,
         {"QRD_GetCloseStatus:243 ioctl Error (Input/output error)."}},
    };
    for (const Case& c : cases) {
        SCOPED_TRACE(c.fault + (c.args.empty() ? "" : " " + c.args[0]));
        const RunResult r = run(options_for(std::string(kOneRun) + c.fault + "\n", c.args));
        EXPECT_EQ(r.exit_code, c.code) << r.err;
        EXPECT_TRUE(contains_in_order(r.logged('E'), c.errors)) << joined(r.logged('E'));
        EXPECT_EQ(r.logged('I').back(),
                  "QR5310/B for Android end (" + std::to_string(c.code) + ").");
        if (c.code == -3) {
            EXPECT_TRUE(r.requests_named("GetOpenStatus").empty());
        }
        if (c.code == -4) {
            EXPECT_EQ(r.count_logged("Compass Opened."), 0);
        }
        if (c.code == -5) {
            EXPECT_EQ(r.count_logged("Compass Opened."), 1);
            EXPECT_EQ(r.count_logged("Compass Closed."), 0) << "nothing to join";
            EXPECT_TRUE(r.requests_named("GetCloseStatus").empty());
        }
        if (c.code == -6) {
            // Stopped, joined and saved before leaving.
            EXPECT_EQ(r.count_logged("Compass Closed."), 1);
            EXPECT_TRUE(r.has_file("/data/misc/qrnd_set.txt"));
            EXPECT_EQ(r.requests_named("SetMode").back().detail, "0") << "the chip powered down";
        }
    }
    // No driver node at all.
    Options none = options_for("");
    none.with_simulator = false;
    const RunResult r = run(none);
    EXPECT_EQ(r.exit_code, -2);
    EXPECT_TRUE(r.logged_text("QRD_InitDevice:54 open Error (No such file or directory)."));
}

TEST(ControlLoop, AWakeWithoutAnOpeningStartsNothing) {
    const RunResult r =
        run(options_for("at 0.2 wake\nat 0.5 open\nat 1 close\nstart 0 0 0\nhold 2\nend 1.5\n"));
    EXPECT_EQ(r.exit_code, -4);
    const std::vector<std::string> info = r.logged('I');
    EXPECT_TRUE(contains_in_order(info, {"Suspended.", "Compass Opened.", "Compass Closed."}))
        << joined(info);
    EXPECT_EQ(r.count_logged("Suspended."), 1);
    const std::vector<Request> opens = r.requests_named("GetOpenStatus");
    ASSERT_GE(opens.size(), 2u);
    EXPECT_DOUBLE_EQ(opens[0].out_s, 0.2) << "the wake ends the first wait";
    EXPECT_DOUBLE_EQ(opens[1].out_s, 0.5) << "the daemon waits again";
    for (const Request& q : r.requests_named("SetMode")) {
        if (q.detail == "1") {
            EXPECT_GE(q.in_s, 0.5) << "no measurement before the opening";
        }
    }
}

// The shipment test's steps and the request each is, counted over the run:
// start-up makes SetMode calls 1-3 and RxData call 1.
struct ShipmentStep {
    const char* fault;
    const char* device_report;
    int line;
};

TEST(Console, ShipmentTestStepsFailWithTheirReportsOnStandardError) {
    const ShipmentStep steps[] = {
        {"SetMode call 4", "QRD_SetMode:264", 427},
        {"RxData call 2", "QRD_RxData:170", 443},
        {"RxData call 3", "QRD_RxData:170", 464},
        {"SetMode call 5", "QRD_SetMode:264", 475},
        {"RxData call 4", "QRD_RxData:170", 481},
        {"RxData call 5", "QRD_RxData:170", 495},
        {"SetMode call 6", "QRD_SetMode:264", 501},
        {"SetMode call 7", "QRD_SetMode:264", 515},
        {"GetMagneticData call 1", "QRD_GetMagneticData:205", 524},
        {"TxData call 1", "QRD_TxData:120", 542},
        {"SetMode call 8", "QRD_SetMode:264", 548},
        {"GetMagneticData call 2", "QRD_GetMagneticData:205", 557},
        {"TxData call 2", "QRD_TxData:120", 602},
    };
    for (const ShipmentStep& s : steps) {
        SCOPED_TRACE(s.fault);
        const RunResult r =
            run(options_for(std::string("fail ") + s.fault + " ETIMEDOUT\n", {"-s"}), "T\n");
        EXPECT_EQ(r.exit_code, 0) << "the end of input quits";
        EXPECT_EQ(r.plain(),
                  (std::vector<std::string>{
                      std::string(s.device_report) + " ioctl Error (Connection timed out).",
                      "FctShipmntTestProcess_Body:" + std::to_string(s.line) + " Error."}));
        // The test stopped at the failed request.
        ASSERT_FALSE(r.requests.empty());
        EXPECT_NE(r.requests.back().outcome, "ok");
    }
}

TEST(Console, CommandsTestMeasureAndQuit) {
    // T runs the shipment test in its order; anything else is ignored; Q quits.
    const RunResult t = run(options_for("", {"-s"}), "x\nT\nQ\nT\n");
    EXPECT_EQ(t.exit_code, 0);
    EXPECT_TRUE(t.plain().empty()) << t.err;
    std::vector<std::string> seen;
    for (std::size_t i = 0; i < t.requests.size(); ++i) {
        seen.push_back(t.requests[i].name + " " + t.requests[i].detail);
    }
    EXPECT_EQ(seen, (std::vector<std::string>{
                        // start-up: the layout from the driver, the fuse ROM
                        "GetLayout ", "SetMode 0", "SetMode 15", "RxData 10 3", "SetMode 0",
                        "SetMode 0", "RxData 00 13", "RxData 0F 1", "SetMode 15", "RxData 10 3",
                        "RxData 0A 1", "SetMode 0", "SetMode 1", "GetMagneticData ",
                        "TxData 0C 2 40", "SetMode 8", "GetMagneticData ", "TxData 0C 2 00"}))
        << "one shipment test; the second T comes after Q";

    // 1 measures in the main thread until an error ends the run, which then
    // saves; nothing is published in console mode.
    const RunResult m = run(options_for("fail GetAcceleration call 5 EIO\n", {"-s"}), "1\n");
    EXPECT_EQ(m.exit_code, 0);
    EXPECT_EQ(m.plain(), (std::vector<std::string>{
                             "LoadParameters:43 fopen Error (No such file or directory).",
                             "AOT_GetAccelerationData:42 ioctl Error (Input/output error).",
                             "MeasureSNGLoop:805 Error."}));
    EXPECT_TRUE(m.rows.empty());
    EXPECT_TRUE(m.has_file("/data/misc/qrnd_set.txt"));
}

TEST(Console, InterruptEndsAMeasurementRunWhichThenSaves) {
    Root root;
    // Form 1 is loaded and saved back untouched: it shows that the run
    // started from the file. The file is written the way an older or a
    // hand-edited one may be (no blank after '=', a line past the twentieth);
    // the save writes every entry as "name = value" and nothing more.
    std::string file;
    for (int n = 0; n < 2; ++n) {
        const std::string f = std::to_string(n);
        file += "HSUC_HDST_FORM" + f + " =" + (n ? "2" : "0") + "\n";
        for (const char* c : {".x", ".y", ".z"})
            file += "HSUC_HO_FORM" + f + c + " =" + (n ? "-17" : "0") + "\n";
        for (const char* c : {".x", ".y", ".z"})
            file += "HFLUCV_HREF_FORM" + f + c + " =" + (n ? "321" : "0") + "\n";
        for (const char* c : {".x", ".y", ".z"})
            file += "HSUC_HBASE_FORM" + f + c + " =" + (n ? "70001" : "0") + "\n";
    }
    file += "leftover = 1\n";
    root.write("/data/misc/qrnd_set.txt", file);
    Session s(root, options_for("start 0 0 0\nhold 5\n", {"-s"}));
    s.send("1\n");
    ASSERT_TRUE(s.wait_for_request("SetMode ok 1", 120.0)) << "the run started";
    s.signal(SIGINT);
    s.send("q\n");
    const RunResult r = s.finish();
    EXPECT_TRUE(r.exited);
    EXPECT_EQ(r.exit_code, 0);
    EXPECT_TRUE(r.plain().empty()) << r.err;
    EXPECT_EQ(r.requests_named("SetMode").back().detail, "0") << "the chip powered down";
    const std::string saved = root.read("/data/misc/qrnd_set.txt");
    EXPECT_NE(saved.find("HSUC_HDST_FORM1 = 2\nHSUC_HO_FORM1.x = -17\n"), std::string::npos)
        << saved;
    EXPECT_NE(saved.find("HSUC_HBASE_FORM1.z = 70001\n"), std::string::npos) << saved;
    EXPECT_EQ(saved.find("leftover"), std::string::npos) << "written anew";
}

}  // namespace
}  // namespace e2e
