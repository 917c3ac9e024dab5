// Runs the real compassd binary of this build on the simulated handset: the
// sandbox preloaded, the QR5310 simulator behind "/dev/qrn5310_dev" on the
// virtual clock (or the real one), a fresh sandbox root per run. Afterwards
// the run's exit status, its standard error (log lines and console reports),
// the trace of published results and the log of every driver request are at
// hand.
#pragma once

#include <sys/types.h>

#include <cstdint>
#include <map>
#include <memory>
#include <string>
#include <vector>

namespace e2e {

// A line of standard error: a log line of the Android log library (tag,
// priority letter, text) or a plain line written by the program itself.
struct ErrLine {
    bool logged = false;
    char priority = 0;  // 'D', 'I', 'E', ... for log lines
    std::string tag;
    std::string text;
};

// One published ResultRecord with the truth beside it (the trace's row).
struct Row {
    double t;
    int selector;
    int accel[3];
    int accel_accuracy;
    int mag[3];
    int level;
    int yaw, pitch, roll;  // 1/64 degree
    double true_az, true_pitch, true_roll;
    double true_offset[3];  // chip axes, tenths of a nominal count
};

// One driver request as the simulator logged it.
struct Request {
    double in_s, out_s;
    std::string name;     // "SetMode", "GetDelay", ...
    std::string outcome;  // "ok" or the error name
    std::string detail;   // SetMode: mode; SetYPR: selector; Rx/TxData: address, count...
};

struct Options {
    std::vector<std::string> args;  // after the program name
    std::string scenario;           // scenario text
    bool with_simulator = true;     // false: no node behind /dev/qrn5310_dev
    std::string clock = "virtual";  // the simulator's clock: "virtual" or "real"
    std::vector<std::pair<std::string, std::string>> files;  // handset path, content
    std::vector<int> closed;  // of descriptors 0-2: those compassd starts without
};

// compassd with these arguments on this scenario.
inline Options options_for(const std::string& scenario, std::vector<std::string> args = {}) {
    Options o;
    o.scenario = scenario;
    o.args = std::move(args);
    return o;
}

class Root;

// A finished run.
struct RunResult {
    int exit_code = -1000;  // the exit status as the program's int (-1 .. -6, 0)
    bool exited = false;    // ended through exit, not a signal
    std::string err;        // standard output and error, as written
    std::vector<ErrLine> lines;
    std::vector<Row> rows;
    std::vector<std::pair<double, std::string>> notes;  // trace events: open, fault ...
    std::vector<Request> requests;
    std::string root;                // the sandbox root's host folder
    std::shared_ptr<Root> own_root;  // kept for a run that made its own

    std::string file(const std::string& handset_path) const;  // "" if missing
    bool has_file(const std::string& handset_path) const;
    // Log texts with the tag "QRND2" at a priority, or the program's plain lines.
    std::vector<std::string> logged(char priority) const;
    std::vector<std::string> plain() const;
    bool logged_text(const std::string& text) const;  // any priority
    int count_logged(const std::string& text) const;
    std::vector<Request> requests_named(const std::string& name) const;
};

// A folder that the runs of one test share (so a second run finds the
// first one's files); removed at the end.
class Root {
public:
    Root();
    ~Root();
    Root(const Root&) = delete;
    Root& operator=(const Root&) = delete;
    const std::string& dir() const { return dir_; }
    void write(const std::string& handset_path, const std::string& content) const;
    std::string read(const std::string& handset_path) const;

private:
    std::string dir_;
};

// Runs compassd to its end with standard input from `input` (closed after).
RunResult run(const Root& root, const Options& options, const std::string& input = "");
RunResult run(const Options& options, const std::string& input = "");

// A run that the test steers while it goes: standard input stays open.
class Session {
public:
    Session(const Root& root, const Options& options);
    ~Session();
    void send(const std::string& text);
    // Waits (real time) until the request log holds a line containing text.
    bool wait_for_request(const std::string& text, double timeout_s);
    void signal(int signo);
    pid_t pid() const { return pid_; }
    RunResult finish();  // closes standard input, collects the run

private:
    const Root& root_;
    std::string dir_;
    pid_t pid_ = -1;
    int in_ = -1, out_ = -1;
};

// Heading difference a - b folded into (-180, 180].
// Name -> value of a parameter file's "name = value" lines.
std::map<std::string, long> parameters(const std::string& text);

double heading_difference(double a, double b);

// Error statistics in degrees.
struct Stats {
    std::size_t n = 0;
    double rms = 0, p95 = 0, max = 0;
};
Stats statistics(const std::vector<double>& errors);

// The shipped default scenario's text.
std::string default_scenario();

}  // namespace e2e
