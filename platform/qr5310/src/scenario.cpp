/*
 * Reads a line-based scenario text into a Scenario. Anything from '#' onward is cut, and each
 * non-blank line starts with a keyword whose arguments are read left to right by typed readers
 * that throw on the first bad or missing word. parse_scenario catches that throw and reports it
 * with the origin and line number, so one bad line rejects the whole text and leaves the output
 * untouched. Single settings overwrite earlier ones, while motion segments, events and faults
 * accumulate in file order; the events are sorted by time at the end.
 */
#include "qr5310/scenario.h"

#include <algorithm>
#include <cerrno>
#include <cmath>
#include <cstdlib>
#include <cstring>
#include <fstream>
#include <sstream>

#include "qr5310/abi.h"

namespace qr5310 {

// A negative end_s means no explicit end. The run then lasts for the total of all motion segments
// or until the latest event, whichever is later: segments of 2 s and 3 s with an event at 7 s give
// 7.
double Scenario::effective_end_s() const {
    if (end_s >= 0) return end_s;
    double t = 0;
    for (const Segment& s : motion) t += s.duration_s;
    for (const Event& e : events) t = std::max(t, e.t_s);
    return t;
}

// None of the listed errno values is 0, so 0 serves as the "unknown name" result that callers
// reject. Names must match exactly, in upper case.
int errno_by_name(const std::string& name) {
    static const struct {
        const char* name;
        int value;
    } kNames[] = {{"EIO", EIO},       {"ENODEV", ENODEV},       {"EINVAL", EINVAL},
                  {"EFAULT", EFAULT}, {"EBUSY", EBUSY},         {"EINTR", EINTR},
                  {"EAGAIN", EAGAIN}, {"ETIMEDOUT", ETIMEDOUT}, {"ENOTTY", ENOTTY},
                  {"ENXIO", ENXIO},   {"EPERM", EPERM},         {"ENOMEM", ENOMEM}};
    for (const auto& n : kNames) {
        if (name == n.name) return n.value;
    }
    return 0;
}

namespace {

// The readers and line handlers throw this, and only parse_scenario catches it; it adds the origin
// and line number to what.
struct Failure {
    std::string what;
};

// Words of one line and a cursor over them, with typed readers that throw
// a Failure naming what was expected.
class Words {
public:
    explicit Words(const std::string& line) {
        std::istringstream in(line);
        std::string w;
        while (in >> w) words_.push_back(w);
    }
    bool empty() const { return words_.empty(); }
    bool done() const { return pos_ >= words_.size(); }
    // peek is valid only while done() is false, so every caller checks done() first.
    const std::string& peek() const { return words_[pos_]; }

    // Each reader consumes the next word. what names the expected item for the error message, as
    // in "missing azimuth".
    std::string word(const char* what) {
        if (done()) throw Failure{std::string("missing ") + what};
        return words_[pos_++];
    }
    double number(const char* what) {
        const std::string w = word(what);
        char* end = nullptr;
        errno = 0;
        const double v = std::strtod(w.c_str(), &end);
        // This rejects text with trailing characters such as "1.5x", values out of double range
        // (errno set), and "inf" or "nan", which strtod would otherwise accept.
        if (end == w.c_str() || *end != '\0' || errno != 0 || !std::isfinite(v)) {
            throw Failure{std::string("bad ") + what + " '" + w + "'"};
        }
        return v;
    }
    // Both bounds are inclusive.
    double number_in(const char* what, double lo, double hi) {
        const double v = number(what);
        if (v < lo || v > hi) {
            std::ostringstream m;
            m << what << " " << v << " is outside " << lo << ".." << hi;
            throw Failure{m.str()};
        }
        return v;
    }
    int64_t integer_in(const char* what, int64_t lo, int64_t hi) {
        const std::string w = word(what);
        char* end = nullptr;
        errno = 0;
        // Base 0 also accepts hex and octal: "0x1F" reads as 31, and the leading zero in "010"
        // makes it 8.
        const long long v = std::strtoll(w.c_str(), &end, 0);
        if (end == w.c_str() || *end != '\0' || errno != 0) {
            throw Failure{std::string("bad ") + what + " '" + w + "'"};
        }
        if (v < lo || v > hi) {
            std::ostringstream m;
            m << what << " " << v << " is outside " << lo << ".." << hi;
            throw Failure{m.str()};
        }
        return v;
    }
    // Reads three numbers, each bounded by ±limit on its own. An error in any component uses the
    // same label.
    Vec3 vec(const char* what, double limit) {
        Vec3 v;
        for (int i = 0; i < 3; ++i) v[i] = number_in(what, -limit, limit);
        return v;
    }
    // This runs after every line, so extra words are an error rather than being silently ignored.
    void finish() {
        if (!done()) throw Failure{"unexpected '" + words_[pos_] + "'"};
    }

private:
    std::vector<std::string> words_;
    std::size_t pos_ = 0;
};

constexpr double kMaxTime = 1e6;      // seconds; generous, keeps times exact in ns
constexpr double kMaxField = 100000;  // microtesla, far beyond the chip's range

// Milliseconds are rounded to whole nanoseconds, so 2.5 ms gives 2500000. Every negative value
// collapses to -1.
int64_t delay_ns(Words& w) {
    const double ms = w.number_in("delay (ms)", -1e6, 1e6);
    if (ms < 0) return -1;
    return static_cast<int64_t>(std::llround(ms * 1e6));
}

// Only the exact words yes and no are accepted.
bool yes_no(Words& w, const char* what) {
    const std::string v = w.word(what);
    if (v == "yes") return true;
    if (v == "no") return false;
    throw Failure{std::string(what) + " must be yes or no, not '" + v + "'"};
}

// "N", "N-M" or "N-" (from N on), numbers counted from 1.
Range range(Words& w, const char* what) {
    // "5" gives 5..5 and "2-5" gives 2..5, while "4-" sets only first and leaves last at Range's
    // default. Text with a leading dash such as "-3" has an empty first part and is rejected, as
    // is 0.
    const std::string text = w.word(what);
    Range r;
    const std::size_t dash = text.find('-');
    auto parse = [&](const std::string& s) -> int64_t {
        char* end = nullptr;
        errno = 0;
        // Base 10 is fixed here, so "08" reads as 8, unlike integer_in.
        const long long v = std::strtoll(s.c_str(), &end, 10);
        if (s.empty() || *end != '\0' || errno != 0 || v < 1) {
            throw Failure{std::string("bad ") + what + " '" + text + "' (numbers count from 1)"};
        }
        return v;
    };
    if (dash == std::string::npos) {
        r.first = r.last = parse(text);
    } else {
        r.first = parse(text.substr(0, dash));
        const std::string tail = text.substr(dash + 1);
        if (!tail.empty()) r.last = parse(tail);
        // A reversed range such as "5-2" is rejected as empty.
        if (r.last < r.first) throw Failure{std::string("empty ") + what + " '" + text + "'"};
    }
    return r;
}

// "call N[-M] ERR" or "calls N[-M] ERR": which calls fail, and how.
void calls_and_error(Words& w, Range* calls, int* error) {
    // 'call' and 'calls' are interchangeable; the word chosen does not change the range.
    const std::string word = w.word("'call' or 'calls'");
    if (word != "call" && word != "calls") throw Failure{"expected 'call', not '" + word + "'"};
    *calls = range(w, "call numbers");
    const std::string err = w.word("error name");
    *error = errno_by_name(err);
    if (*error == 0) throw Failure{"unknown error name '" + err + "'"};
}

// The bounds are inclusive and checked only as typed, so an azimuth may be negative.
Angles angles(Words& w) {
    Angles a;
    a.azimuth = w.number_in("azimuth", -360, 360);
    a.pitch = w.number_in("pitch", -180, 180);
    a.roll = w.number_in("roll", -90, 90);
    return a;
}

// A fault selects either sample numbers counted from 1 or a time window whose end must come after
// its start; by_time records which form was used.
SampleFault sample_fault(Words& w, SampleFault::Kind kind) {
    SampleFault f;
    f.kind = kind;
    const std::string how = w.word("'samples' or 'during'");
    if (how == "samples") {
        f.samples = range(w, "sample numbers");
    } else if (how == "during") {
        f.by_time = true;
        f.from_s = w.number_in("start time", 0, kMaxTime);
        f.to_s = w.number_in("end time", 0, kMaxTime);
        if (f.to_s <= f.from_s) throw Failure{"the time window is empty"};
    } else {
        throw Failure{"expected 'samples' or 'during', not '" + how + "'"};
    }
    return f;
}

// Event lines read "at T kind ...", and only delays and magnet take further words. delays reads
// one delay for each slot of e.delays_ns, and every slot is required.
void event_line(Words& w, Scenario& s) {
    Event e;
    e.t_s = w.number_in("event time (s)", 0, kMaxTime);
    const std::string what = w.word("event");
    if (what == "open") {
        e.kind = Event::kOpen;
    } else if (what == "close") {
        e.kind = Event::kClose;
    } else if (what == "wake") {
        e.kind = Event::kWake;
    } else if (what == "delays") {
        e.kind = Event::kDelays;
        for (int64_t& d : e.delays_ns) d = delay_ns(w);
    } else if (what == "magnet") {
        e.kind = Event::kMagnet;
        // "magnet off" reads no vector, which leaves magnet_ut at Event's default.
        if (!w.done() && w.peek() == "off") {
            w.word("off");
        } else {
            e.magnet_ut = w.vec("magnet field (uT)", kMaxField);
        }
    } else {
        throw Failure{"unknown event '" + what + "'"};
    }
    // Events are appended in file order here; parse_scenario sorts them by time afterwards.
    s.events.push_back(e);
}

void line(Words& w, Scenario& s) {
    // Each branch consumes only its own arguments, and finish() at the end rejects anything left
    // over.
    const std::string key = w.word("keyword");
    if (key == "seed") {
        // The upper bound is the largest int64, so seeds above it cannot be written even though
        // the field is unsigned.
        s.seed =
            static_cast<uint64_t>(w.integer_in("seed", 0, std::numeric_limits<int64_t>::max()));
    } else if (key == "clock") {
        const std::string c = w.word("clock");
        if (c != "virtual" && c != "real")
            throw Failure{"clock must be virtual or real, not '" + c + "'"};
        s.virtual_clock = c == "virtual";
    } else if (key == "field") {
        // Without a preset name, the intensity and inclination are read as two numbers.
        if (!w.done() && (w.peek() == "default" || w.peek() == "weak" || w.peek() == "strong")) {
            const std::string name = w.word("field");
            // World Magnetic Model values for three places.
            if (name == "default") s.field_nt = 46533, s.inclination_deg = 61.0;
            if (name == "weak") s.field_nt = 23390, s.inclination_deg = -13.4;
            if (name == "strong") s.field_nt = 62510, s.inclination_deg = -79.3;
        } else {
            s.field_nt = w.number_in("total intensity (nT)", 0, 1e8);
            s.inclination_deg = w.number_in("inclination", -90, 90);
        }
    } else if (key == "hard_iron") {
        s.hard_iron_ut = w.vec("hard-iron offset (uT)", kMaxField);
    } else if (key == "noise") {
        s.noise_ut = w.number_in("noise (uT)", 0, 1000);
    } else if (key == "accel_noise") {
        s.accel_noise_g = w.number_in("accelerometer noise (g)", 0, 10);
    } else if (key == "accel_scale") {
        s.accel_counts_per_g = w.number_in("accelerometer counts per g", 1, 16000);
    } else if (key == "mounting") {
        // mounting must be 1..8, the layouts that layout_matrix knows. layout_byte is set
        // separately and may be any byte value.
        s.mounting = static_cast<int>(w.integer_in("mounting layout", 1, 8));
    } else if (key == "layout_byte") {
        s.layout_byte = static_cast<int>(w.integer_in("layout byte", 0, 255));
    } else if (key == "fuse_rom") {
        for (uint8_t& a : s.chip.asa)
            a = static_cast<uint8_t>(w.integer_in("fuse-ROM byte", 0, 255));
    } else if (key == "sensitivity") {
        s.chip.sensitivity_ut = w.number_in("sensitivity (uT per count)", 0.001, 100);
    } else if (key == "conversion") {
        // Milliseconds become whole nanoseconds, so 7.2 ms gives 7200000.
        s.chip.conversion_ns = static_cast<int64_t>(
            std::llround(w.number_in("conversion time (ms)", 0.01, 1000) * 1e6));
    } else if (key == "chip_id") {
        s.chip.wia = static_cast<uint8_t>(w.integer_in("identification byte", 0, 255));
    } else if (key == "chip_info") {
        s.chip.info = static_cast<uint8_t>(w.integer_in("information byte", 0, 255));
    } else if (key == "selftest_field") {
        s.selftest_field_ut = w.vec("self-test field (uT)", kMaxField);
    } else if (key == "selftest_ambient") {
        s.selftest_ambient = yes_no(w, "selftest_ambient");
    } else if (key == "delays") {
        // Reads one delay for each entry of s.delays_ns, and every entry is required.
        for (int64_t& d : s.delays_ns) d = delay_ns(w);
    } else if (key == "start") {
        s.start = angles(w);
    } else if (key == "hold") {
        Segment g;
        g.kind = Segment::kHold;
        g.duration_s = w.number_in("duration (s)", 0, kMaxTime);
        s.motion.push_back(g);
    } else if (key == "move") {
        Segment g;
        g.kind = Segment::kMove;
        g.duration_s = w.number_in("duration (s)", 0, kMaxTime);
        g.target = angles(w);
        s.motion.push_back(g);
    } else if (key == "turn") {
        Segment g;
        g.kind = Segment::kTurn;
        const std::string axis = w.word("axis");
        if (axis != "z" && axis != "x" && axis != "y")
            throw Failure{"turn axis must be z, x or y, not '" + axis + "'"};
        g.axis = axis[0];
        g.duration_s = w.number_in("duration (s)", 0.001, kMaxTime);
        // The turn count is optional and defaults to one full turn. It may be negative or
        // fractional.
        g.turns = w.done() ? 1.0 : w.number_in("turns", -100, 100);
        s.motion.push_back(g);
    } else if (key == "figure8") {
        Segment g;
        g.kind = Segment::kFigure8;
        g.duration_s = w.number_in("duration (s)", 0.001, kMaxTime);
        // The arguments are positional, so an amplitude can be given only after a cycle count. The
        // defaults are 1 cycle and 60 degrees.
        g.cycles = w.done() ? 1.0 : static_cast<double>(w.integer_in("cycles", 1, 1000));
        g.amplitude_deg = w.done() ? 60.0 : w.number_in("amplitude (degrees)", 0, 90);
        s.motion.push_back(g);
    } else if (key == "at") {
        event_line(w, s);
    } else if (key == "fail" && !w.done() && w.peek() == "clock") {
        w.word("clock");
        ClockFault f;
        const std::string during = w.word("'during'");
        if (during != "during") throw Failure{"expected 'during', not '" + during + "'"};
        f.from_s = w.number_in("start time", 0, kMaxTime);
        f.to_s = w.number_in("end time", 0, kMaxTime);
        if (f.to_s <= f.from_s) throw Failure{"the time window is empty"};
        const std::string err = w.word("error name");
        f.error = errno_by_name(err);
        if (f.error == 0) throw Failure{"unknown error name '" + err + "'"};
        s.clock_faults.push_back(f);
    } else if (key == "fail" && !w.done() && w.peek() == "thread") {
        w.word("thread");
        ThreadFault f;
        calls_and_error(w, &f.calls, &f.error);
        s.thread_faults.push_back(f);
    } else if (key == "fail") {
        IoctlFault f;
        const std::string name = w.word("request name");
        // Only names in the request table are accepted, since request_by_name returns 0 for any
        // other name.
        f.request = request_by_name(name.c_str());
        if (f.request == 0) throw Failure{"unknown request '" + name + "'"};
        calls_and_error(w, &f.calls, &f.error);
        s.ioctl_faults.push_back(f);
    } else if (key == "data_error") {
        s.sample_faults.push_back(sample_fault(w, SampleFault::kDataError));
    } else if (key == "overflow") {
        s.sample_faults.push_back(sample_fault(w, SampleFault::kOverflow));
    } else if (key == "not_ready") {
        s.sample_faults.push_back(sample_fault(w, SampleFault::kNotReady));
    } else if (key == "end") {
        // An explicit end takes precedence over the computed one in effective_end_s.
        s.end_s = w.number_in("end time (s)", 0, kMaxTime);
    } else {
        throw Failure{"unknown keyword '" + key + "'"};
    }
    w.finish();
}

}  // namespace

bool parse_scenario(const std::string& text, const std::string& origin, Scenario* out,
                    std::string* error) {
    Scenario s;
    s.origin = origin;
    std::istringstream in(text);
    std::string raw;
    int number = 0;
    // Every physical line is counted, blank and comment lines included, so reported positions
    // match the file.
    while (std::getline(in, raw)) {
        ++number;
        const std::size_t hash = raw.find('#');
        // Everything after '#' is dropped, so a word can never contain '#'.
        if (hash != std::string::npos) raw.erase(hash);
        Words w(raw);
        if (w.empty()) continue;
        try {
            line(w, s);
        } catch (const Failure& f) {
            *error = origin + ":" + std::to_string(number) + ": " + f.what;
            return false;
        }
    }
    // stable_sort keeps file order among events at the same time, so "at 5 open" written before
    // "at 5 close" stays first.
    std::stable_sort(s.events.begin(), s.events.end(),
                     [](const Event& a, const Event& b) { return a.t_s < b.t_s; });
    *out = std::move(s);
    return true;
}

bool load_scenario(const std::string& path, Scenario* out, std::string* error) {
    std::ifstream in(path);
    // An unreadable path fails before any parsing, with the system error text in the message.
    if (!in) {
        *error = path + ": cannot read the scenario: " + std::strerror(errno);
        return false;
    }
    std::ostringstream text;
    text << in.rdbuf();
    // The path doubles as the origin in error messages.
    return parse_scenario(text.str(), path, out, error);
}

}  // namespace qr5310
