// Summarises a simulator trace: when each accuracy level was first reached,
// the published azimuth's error once the level reached 3 (all of it, and
// only where the handset had been held still for 3 s), and the daemon's
// saved offset against the true one.
//
//   qr5310_summary TRACE.csv [PARAMETER_FILE]
#include <algorithm>
#include <cmath>
#include <cstdio>
#include <fstream>
#include <map>
#include <sstream>
#include <string>
#include <vector>

namespace {

// One data row of the trace, in the column order read_trace reads. The accelerometer and raw
// magnetometer columns are read but not kept. yaw is in 1/64 degree, and off is printed as chip
// axes in tenths of a count.
struct Row {
    double t;
    int selector, level, yaw;
    double true_az, true_pitch, true_roll, off[3];
    int pitch, roll;
};

// Returns a - b wrapped into (-180, 180]. std::fmod keeps the sign of a - b, so at most one
// correction is needed. For a = 10 and b = 350, -340 becomes 20. For a = 350 and b = 10, 340
// becomes -20.
double heading_difference(double a, double b) {
    double d = std::fmod(a - b, 360.0);
    if (d <= -180) d += 360;
    if (d > 180) d -= 360;
    return d;
}

// Collects signed azimuth errors in degrees. print reports their RMS, and the 95th percentile and
// maximum of their absolute values.
struct Stats {
    std::vector<double> errors;
    void print(const char* what) const {
        // This early return is needed: with no samples, a.size() - 1 below would wrap around.
        if (errors.empty()) {
            std::printf("  %-34s no samples\n", what);
            return;
        }
        std::vector<double> a;
        double sq = 0;
        for (double e : errors) {
            a.push_back(std::fabs(e));
            sq += e * e;
        }
        std::sort(a.begin(), a.end());
        // Uses the nearest-rank index ceil(0.95 n) - 1. For n = 100 that is index 94; for n = 10
        // it is index 9, the maximum. The min keeps the index within the array.
        const std::size_t k95 =
            std::min(a.size() - 1, static_cast<std::size_t>(std::ceil(0.95 * a.size())) - 1);
        std::printf("  %-34s RMS %.2f deg, 95th percentile %.2f deg, max %.2f deg (%zu samples)\n",
                    what, std::sqrt(sq / a.size()), a[k95], a.back(), a.size());
    }
};

// Lines starting with '#' become notes with their first two characters ("# ") dropped, and the
// "time_s" header is skipped. Commas become spaces so that the 19 columns can be read with >>. A
// single unreadable row fails the whole read and prints that row.
bool read_trace(const char* path, std::vector<Row>* rows, std::vector<std::string>* notes) {
    std::ifstream in(path);
    if (!in) return false;
    std::string line;
    while (std::getline(in, line)) {
        if (line.empty()) continue;
        if (line[0] == '#') {
            notes->push_back(line.substr(2));
            continue;
        }
        if (line.rfind("time_s", 0) == 0) continue;
        std::replace(line.begin(), line.end(), ',', ' ');
        std::istringstream f(line);
        Row r{};
        int ax, ay, az, acc, mx, my, mz;
        f >> r.t >> r.selector >> ax >> ay >> az >> acc >> mx >> my >> mz >> r.level >> r.yaw >>
            r.pitch >> r.roll >> r.true_az >> r.true_pitch >> r.true_roll >> r.off[0] >> r.off[1] >>
            r.off[2];
        if (!f) {
            std::fprintf(stderr, "qr5310_summary: %s: unreadable row: %s\n", path, line.c_str());
            return false;
        }
        rows->push_back(r);
    }
    return true;
}

// HSUC_HO_FORM0 + HSUC_HBASE_FORM0 from a parameter file, if it has them.
bool saved_offset(const char* path, double out[3]) {
    std::ifstream in(path);
    if (!in) return false;
    std::map<std::string, double> v;
    std::string name, eq;
    double value;
    while (in >> name >> eq >> value) v[name] = value;
    const char* axes[] = {"x", "y", "z"};
    for (int i = 0; i < 3; ++i) {
        const std::string ho = std::string("HSUC_HO_FORM0.") + axes[i];
        const std::string base = std::string("HSUC_HBASE_FORM0.") + axes[i];
        if (!v.count(ho) || !v.count(base)) return false;
        out[i] = v[ho] + v[base];
    }
    return true;
}

}  // namespace

int main(int argc, char** argv) {
    // Exit code 2 means wrong usage, and 1 means an unreadable trace.
    if (argc < 2 || argc > 3) {
        std::fprintf(stderr, "usage: qr5310_summary TRACE.csv [PARAMETER_FILE]\n");
        return 2;
    }
    std::vector<Row> rows;
    std::vector<std::string> notes;
    if (!read_trace(argv[1], &rows, &notes)) {
        std::fprintf(stderr, "qr5310_summary: cannot read %s\n", argv[1]);
        return 1;
    }
    double first_open = -1;
    int faults = 0;
    std::printf("Scenario events:\n");
    for (const std::string& n : notes) {
        double t;
        char what[160] = "";
        // A note must be a time followed by text, and anything else is skipped. Notes starting
        // with "fault" are only counted, and the time of the first "open" is recorded.
        if (std::sscanf(n.c_str(), "%lf %159[^\n]", &t, what) != 2) continue;
        const std::string w = what;
        if (w.rfind("fault", 0) == 0) {
            ++faults;
            continue;
        }
        if (w == "open" && first_open < 0) first_open = t;
        std::printf("  %9.3f s  %s\n", t, what);
    }
    std::printf("  %d injected faults fired\n", faults);
    std::printf("Published results: %zu\n", rows.size());
    if (rows.empty()) return 0;

    // If the trace has no "open" note, first_open stays -1: the header prints -1.000 and the times
    // below are measured from 0.
    std::printf("Time to each accuracy level (from the first opening at %.3f s):\n", first_open);
    // reached[k] is the time of the first row, in trace order, whose accuracy level is k or
    // higher. Index 0 is filled but never printed.
    double reached[4] = {-1, -1, -1, -1};
    for (const Row& r : rows) {
        for (int k = 0; k <= 3; ++k) {
            if (r.level >= k && reached[k] < 0) reached[k] = r.t;
        }
    }
    for (int k = 1; k <= 3; ++k) {
        if (reached[k] < 0) {
            std::printf("  level %d: never\n", k);
        } else {
            std::printf("  level %d: %.3f s\n", k, reached[k] - std::max(first_open, 0.0));
        }
    }

    Stats all, held;
    double still_since = -1;
    const Row* prev = nullptr;
    for (const Row& r : rows) {
        // Only rows with bit 4 of selector set are used, which the printout calls orientation
        // results.
        if (!(r.selector & 4)) continue;
        // The stillness start resets on the first such row and whenever true azimuth, pitch or
        // roll moves more than 0.001 deg from the previous such row. prev is updated before the
        // level-3 check, so the handset can already count as still before level 3 is reached.
        if (prev == nullptr || std::fabs(heading_difference(r.true_az, prev->true_az)) > 1e-3 ||
            std::fabs(r.true_pitch - prev->true_pitch) > 1e-3 ||
            std::fabs(r.true_roll - prev->true_roll) > 1e-3) {
            still_since = r.t;
        }
        prev = &r;
        if (reached[3] < 0 || r.t < reached[3]) continue;
        // Converts yaw from 1/64 degree to degrees: a yaw of 5760 is 90.0 deg.
        const double e = heading_difference(r.yaw / 64.0, r.true_az);
        all.errors.push_back(e);
        if (r.t - still_since >= 3.0) held.errors.push_back(e);
    }
    std::printf("Azimuth error after accuracy 3:\n");
    all.print("all orientation results:");
    held.print("held still for 3 s or more:");

    // The true offset is taken from the last row.
    const Row& last = rows.back();
    std::printf("True offset (chip axes, tenths of a count): %.1f %.1f %.1f\n", last.off[0],
                last.off[1], last.off[2]);
    double saved[3];
    if (argc == 3 && saved_offset(argv[2], saved)) {
        // The Euclidean distance between the saved offset and the true offset, in the same units.
        const double d = std::sqrt((saved[0] - last.off[0]) * (saved[0] - last.off[0]) +
                                   (saved[1] - last.off[1]) * (saved[1] - last.off[1]) +
                                   (saved[2] - last.off[2]) * (saved[2] - last.off[2]));
        std::printf(
            "Saved offset (base + offset of form 0): %.0f %.0f %.0f, %.1f units from the truth\n",
            saved[0], saved[1], saved[2], d);
    } else {
        std::printf("Saved offset: no parameter file with form 0's offset\n");
    }
    return 0;
}
