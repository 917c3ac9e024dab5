/*
 * Starts compassd as a preloaded child inside a temporary root, feeds its standard input, and
 * turns its output, exit status, trace and request log into a RunResult. Each run gets a numbered
 * folder under runs/ for its scenario, trace and request files, while handset files live under
 * root/. run writes the input at once and then collects. Session keeps input open so a test can
 * send text, poll the request log and signal the child before finish collects. collect must drain
 * the output pipe before waitpid, then parses all three sources.
 */
#include "harness.h"

#include <fcntl.h>
#include <signal.h>
#include <sys/wait.h>
#include <unistd.h>

#include <algorithm>
#include <chrono>
#include <cmath>
#include <cstdio>
#include <cstdlib>
#include <filesystem>
#include <fstream>
#include <regex>
#include <sstream>
#include <stdexcept>
#include <thread>

#include "testsupport/run_preloaded.h"

namespace e2e {
namespace fs = std::filesystem;

namespace {

// A file that cannot be opened yields an empty string, so a missing trace or request log simply
// parses to nothing.
std::string slurp(const std::string& path) {
    std::ifstream in(path, std::ios::binary);
    std::ostringstream s;
    s << in.rdbuf();
    return s.str();
}

// Parent folders are created first so a handset path such as /data/misc/x can be written into an
// empty root.
void spit(const std::string& path, const std::string& content) {
    fs::create_directories(fs::path(path).parent_path());
    std::ofstream out(path, std::ios::binary);
    out << content;
}

// Files of one run, outside the sandbox root.
struct RunFiles {
    std::string dir, scenario, trace, requests;
    explicit RunFiles(const std::string& run_dir)
        : dir(run_dir),
          scenario(run_dir + "/scenario.scn"),
          trace(run_dir + "/trace.csv"),
          requests(run_dir + "/requests.log") {}
    // The counter is static and shared by every Root in the process, so run folders number 1, 2,
    // 3… and a later run never overwrites an earlier run's trace.
    static RunFiles fresh(const std::string& root_dir) {
        static int counter = 0;
        RunFiles f(root_dir + "/runs/" + std::to_string(++counter));
        fs::create_directories(f.dir);
        return f;
    }
};

// Handset files are written before the child starts so they exist when compassd opens them.
// Without the simulator, no plugin and no QR5310 variables are passed.
pid_t spawn(const std::string& root_dir, const RunFiles& files, const Options& o, int* in_fd,
            int* out_fd) {
    fs::create_directories(root_dir + "/root/data/misc");
    for (const auto& [path, content] : o.files) spit(root_dir + "/root" + path, content);
    spit(files.scenario, o.scenario);

    testsupport::PreloadedProgram p;
    p.program = COMPASSD_EXE;
    p.args = o.args;
    p.sandbox_lib = SANDBOX_LIB;
    p.root = root_dir + "/root";
    if (o.with_simulator) {
        p.plugins = {PLUGIN_LIB};
        p.env = {"QR5310_SCENARIO=" + files.scenario, "QR5310_TRACE=" + files.trace,
                 "QR5310_REQUESTS=" + files.requests, "QR5310_CLOCK=" + o.clock};
    }
    p.emulator = testsupport::BuildEmulator();
    p.closed = o.closed;
    const testsupport::PreloadedChild child = testsupport::StartPreloaded(p);
    *in_fd = child.input;
    *out_fd = child.output;
    return child.pid;
}

// "QRND2 E 12-08 21:06:43 29407 29407 text": Debian's log library on
// standard error.
const std::regex kLogLine(R"(^(\S+) ([VDIWEF]) \d\d-\d\d \d\d:\d\d:\d\d\.?\d*\s+\d+\s+\d+ (.*)$)");

// Lines matching kLogLine become logged lines, others plain ones. For example, "QRND2 E 12-08
// 21:06:43 29407 29407 Compass Opened." gives tag QRND2, priority 'E' and text "Compass Opened.".
void parse_output(RunResult* r) {
    std::istringstream in(r->err);
    std::string line;
    while (std::getline(in, line)) {
        std::smatch m;
        ErrLine l;
        if (std::regex_match(line, m, kLogLine)) {
            l.logged = true;
            l.tag = m[1];
            l.priority = m[2].str()[0];
            l.text = m[3];
        } else {
            if (line.empty()) continue;  // the rest of a log text ending in "\n"
            l.text = line;
        }
        r->lines.push_back(l);
    }
}

// Skips the "time_s" header. A '#' line such as "# 0.5 open" becomes the note (0.5, "open"), with
// the event text capped at 199 characters. Other lines hold 19 comma-separated fields; commas
// become spaces so >> can read them, and a row missing any field fails the stream and is dropped.
void parse_trace(const std::string& path, RunResult* r) {
    std::istringstream in(slurp(path));
    std::string line;
    while (std::getline(in, line)) {
        if (line.empty() || line.rfind("time_s", 0) == 0) continue;
        if (line[0] == '#') {
            double t;
            char what[200] = "";
            if (std::sscanf(line.c_str(), "# %lf %199[^\n]", &t, what) == 2) {
                r->notes.emplace_back(t, what);
            }
            continue;
        }
        std::replace(line.begin(), line.end(), ',', ' ');
        std::istringstream f(line);
        Row w{};
        f >> w.t >> w.selector >> w.accel[0] >> w.accel[1] >> w.accel[2] >> w.accel_accuracy >>
            w.mag[0] >> w.mag[1] >> w.mag[2] >> w.level >> w.yaw >> w.pitch >> w.roll >>
            w.true_az >> w.true_pitch >> w.true_roll >> w.true_offset[0] >> w.true_offset[1] >>
            w.true_offset[2];
        if (f) r->rows.push_back(w);
    }
}

// Each line is in_s, out_s, name and outcome, then the rest as detail with one leading space and
// any trailing spaces removed. A line without detail makes getline fail, so it is kept only
// through the non-empty name check.
void parse_requests(const std::string& path, RunResult* r) {
    std::istringstream in(slurp(path));
    std::string line;
    while (std::getline(in, line)) {
        std::istringstream f(line);
        Request q;
        f >> q.in_s >> q.out_s >> q.name >> q.outcome;
        std::getline(f, q.detail);
        if (!q.detail.empty() && q.detail[0] == ' ') q.detail.erase(0, 1);
        while (!q.detail.empty() && q.detail.back() == ' ') q.detail.pop_back();
        if (f || !q.name.empty()) r->requests.push_back(q);
    }
}

// Returns once read gives 0 (every writer closed) or an error, so it blocks while the child still
// holds the pipe open.
std::string read_all(int fd) {
    std::string s;
    char buf[4096];
    ssize_t n;
    while ((n = read(fd, buf, sizeof buf)) > 0) s.append(buf, static_cast<size_t>(n));
    return s;
}

// Draining output before waitpid lets a child blocked on a full pipe finish. The int8_t cast maps
// status byte 250 to -6, matching the program's negative return values.
RunResult collect(const std::string& root_dir, const RunFiles& files, pid_t pid, int out_fd) {
    RunResult r;
    r.root = root_dir + "/root";
    r.err = read_all(out_fd);
    close(out_fd);
    int status = 0;
    waitpid(pid, &status, 0);
    r.exited = WIFEXITED(status);
    if (r.exited) r.exit_code = static_cast<int8_t>(WEXITSTATUS(status));
    parse_output(&r);
    parse_trace(files.trace, &r);
    parse_requests(files.requests, &r);
    return r;
}

}  // namespace

std::string RunResult::file(const std::string& handset_path) const {
    return slurp(root + handset_path);
}
bool RunResult::has_file(const std::string& handset_path) const {
    return fs::exists(root + handset_path);
}

std::vector<std::string> RunResult::logged(char priority) const {
    std::vector<std::string> out;
    for (const ErrLine& l : lines) {
        if (l.logged && l.tag == "QRND2" && l.priority == priority) out.push_back(l.text);
    }
    return out;
}

std::vector<std::string> RunResult::plain() const {
    std::vector<std::string> out;
    for (const ErrLine& l : lines) {
        if (!l.logged) out.push_back(l.text);
    }
    return out;
}

bool RunResult::logged_text(const std::string& text) const {
    return count_logged(text) > 0;
}

// The bool adds 0 or 1; only the tag and the exact text must match, at any priority.
int RunResult::count_logged(const std::string& text) const {
    int n = 0;
    for (const ErrLine& l : lines) n += l.logged && l.tag == "QRND2" && l.text == text;
    return n;
}

std::vector<Request> RunResult::requests_named(const std::string& name) const {
    std::vector<Request> out;
    for (const Request& q : requests) {
        if (q.name == name) out.push_back(q);
    }
    return out;
}

// mkdtemp replaces XXXXXX in place with a unique suffix.
Root::Root() {
    char tmpl[] = "/tmp/compassd-e2e.XXXXXX";
    if (mkdtemp(tmpl) == nullptr) throw std::runtime_error("mkdtemp");
    dir_ = tmpl;
    fs::create_directories(dir_ + "/root/data/misc");
}

// The error_code overload keeps the destructor from throwing.
Root::~Root() {
    std::error_code ec;
    fs::remove_all(dir_, ec);
}

void Root::write(const std::string& handset_path, const std::string& content) const {
    spit(dir_ + "/root" + handset_path, content);
}

std::string Root::read(const std::string& handset_path) const {
    return slurp(dir_ + "/root" + handset_path);
}

RunResult run(const Root& root, const Options& options, const std::string& input) {
    const RunFiles files = RunFiles::fresh(root.dir());
    int in = -1, out = -1;
    const pid_t pid = spawn(root.dir(), files, options, &in, &out);
    // The input is short: it fits in the pipe without a reader.
    if (!input.empty() && write(in, input.data(), input.size()) < 0) std::perror("write");
    // Closing input gives the child end of file before its output is collected.
    close(in);
    return collect(root.dir(), files, pid, out);
}

// The temporary Root is stored in the result so the sandbox folder outlives this call and file()
// keeps working; it is removed with the last copy of the result.
RunResult run(const Options& options, const std::string& input) {
    auto root = std::make_shared<Root>();
    RunResult r = run(*root, options, input);
    r.own_root = root;
    return r;
}

// root_ is a reference, so the Root must outlive the Session.
Session::Session(const Root& root, const Options& options) : root_(root) {
    const RunFiles files = RunFiles::fresh(root.dir());
    dir_ = files.dir;
    pid_ = spawn(root.dir(), files, options, &in_, &out_);
}

// Runs only when finish was not called, since finish sets these members to -1; the child is then
// killed outright and reaped.
Session::~Session() {
    if (in_ >= 0) close(in_);
    if (out_ >= 0) close(out_);
    if (pid_ > 0) {
        kill(pid_, SIGKILL);
        waitpid(pid_, nullptr, 0);
    }
}

void Session::send(const std::string& text) {
    if (write(in_, text.data(), text.size()) < 0) std::perror("write");
}

// Polls every 20 ms for a substring anywhere in the log. For example, "\n3." matches any line
// after the first whose start time begins with 3.
bool Session::wait_for_request(const std::string& text, double timeout_s) {
    const auto until = std::chrono::steady_clock::now() + std::chrono::duration<double>(timeout_s);
    while (std::chrono::steady_clock::now() < until) {
        if (slurp(dir_ + "/requests.log").find(text) != std::string::npos) return true;
        std::this_thread::sleep_for(std::chrono::milliseconds(20));
    }
    return false;
}

void Session::signal(int signo) {
    kill(pid_, signo);
}

// collect blocks until the child exits, so the child must end on end of input or on an earlier
// signal.
RunResult Session::finish() {
    close(in_);
    in_ = -1;
    RunResult r = collect(root_.dir(), RunFiles(dir_), pid_, out_);
    out_ = -1;
    pid_ = -1;
    return r;
}

// Reads name, separator, value triples and stops at the first value that is not a long; a repeated
// name keeps its last value. "a = 1\nb = 2" gives {a: 1, b: 2}.
std::map<std::string, long> parameters(const std::string& text) {
    std::map<std::string, long> v;
    std::istringstream in(text);
    std::string name, eq;
    long value;
    while (in >> name >> eq >> value) v[name] = value;
    return v;
}

// fmod keeps the sign of a - b, so d starts in (-360, 360). For a=10, b=350: -340 becomes 20. For
// a=10, b=190: -180 becomes 180.
double heading_difference(double a, double b) {
    double d = std::fmod(a - b, 360.0);
    if (d <= -180) d += 360;
    if (d > 180) d -= 360;
    return d;
}

// RMS uses the signed values, while p95 and max use sorted absolute values. k = ceil(0.95 n) - 1:
// n=20 gives index 18, and n=1 gives 0. An empty input returns all zeros.
Stats statistics(const std::vector<double>& errors) {
    Stats s;
    s.n = errors.size();
    if (errors.empty()) return s;
    std::vector<double> a;
    double sq = 0;
    for (double e : errors) {
        a.push_back(std::fabs(e));
        sq += e * e;
    }
    std::sort(a.begin(), a.end());
    s.rms = std::sqrt(sq / static_cast<double>(a.size()));
    const std::size_t k =
        static_cast<std::size_t>(std::ceil(0.95 * static_cast<double>(a.size()))) - 1;
    s.p95 = a[std::min(k, a.size() - 1)];
    s.max = a.back();
    return s;
}

std::string default_scenario() {
    return slurp(DEFAULT_SCENARIO);
}

}  // namespace e2e
