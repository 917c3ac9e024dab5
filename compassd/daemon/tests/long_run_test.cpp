// compassd through a thousand openings and closings of the sensor, with
// restarts of the daemon in between, on the simulator's virtual clock: at
// every closing the daemon is back where it was after the first ones (the
// same descriptors, threads and heap) and the calibration file it has just
// saved is complete.
//
// The daemon runs in this process. Each save ends with the rename of the new
// file over the old one; this test's rename() (ahead of the sandbox's in the
// lookup order) takes a sample right after it. The simulator keeps no
// records in memory here, so that the heap is the daemon's alone.
#include <dirent.h>
#include <dlfcn.h>
#include <fcntl.h>
#include <gtest/gtest.h>
#include <malloc.h>
#include <sched.h>
#include <unistd.h>

#include <cstdint>
#include <cstdio>
#include <cstdlib>
#include <cstring>
#include <fstream>
#include <iostream>
#include <sstream>
#include <string>
#include <vector>

#include "../compassd.h"
#include "../report.h"
#include "qr5310/scenario.h"
#include "qr5310/simulator.h"
#include "testsupport/log_capture.h"
#include "testsupport/sandbox_root.h"

#if defined(__SANITIZE_ADDRESS__)
// AddressSanitizer's allocator, which stands in for malloc's (declared here:
// not every compiler ships the header).
extern "C" size_t __sanitizer_get_current_allocated_bytes(void);
#endif

namespace {

constexpr int kRestarts = 10;
constexpr int kCyclesPerRun = 100;
constexpr const char* kParameterFile = "/data/misc/qrnd_set.txt";

struct Sample {
    size_t heap;        // bytes the program holds on the heap
    int fds;            // open descriptors
    int threads;        // threads of the process
    std::string wrong;  // what is wrong with the calibration file just saved ("": nothing)
};

std::vector<Sample>* g_samples = nullptr;
testsupport::LogCapture* g_log = nullptr;
const testsupport::SandboxRoot* g_root = nullptr;

// AddressSanitizer counts the bytes the program asked for: at the same point
// of every closing of a run they are the same, and one run's level differs
// from another's by the few bytes of a buffer of the stand-ins (measured: 8).
// malloc's own figure, where there is no sanitizer, counts whole chunks and
// moves within a band from closing to closing as the simulator's buffers
// change size (measured on armhf under qemu: at most 300 bytes from low to
// high over the thousand). A leak of one small chunk per closing leaves
// either band many times over.
size_t HeapInUse() {
#if defined(__SANITIZE_ADDRESS__)
    return __sanitizer_get_current_allocated_bytes();
#else
    return mallinfo2().uordblks;
#endif
}
#if defined(__SANITIZE_ADDRESS__)
constexpr size_t kHeapBand = 64;
#else
constexpr size_t kHeapBand = 1024;
#endif

bool Near(size_t a, size_t b) {
    return (a > b ? a - b : b - a) <= kHeapBand;
}

int OpenDescriptors() {
    DIR* d = opendir("/proc/self/fd");
    if (d == nullptr) return -1;
    int n = 0;
    while (const dirent* e = readdir(d)) n += e->d_name[0] != '.' ? 1 : 0;
    closedir(d);
    return n - 1;  // the listing's own
}

int Threads() {
    const int fd = open("/proc/self/status", O_RDONLY);
    if (fd < 0) return -1;
    char text[4096];
    const ssize_t n = read(fd, text, sizeof text - 1);
    close(fd);
    if (n <= 0) return -1;
    text[n] = '\0';
    const char* at = std::strstr(text, "\nThreads:");
    return at != nullptr ? std::atoi(at + 9) : -1;
}

std::string CheckParameterFile(const std::string& text);

void TakeSample() {
    g_log->clear();  // the daemon's log lines since the last closing would count and pile up
    Sample s;
    s.heap = HeapInUse();  // before anything below allocates
    s.fds = OpenDescriptors();
    s.threads = Threads();
    // A joined thread leaves the kernel's count a moment after pthread_join
    // returns (often seen under qemu): a count above the last closing's is
    // read again until it settles; a thread that really stays is still there.
    for (int i = 0; i < 1000 && !g_samples->empty() && s.threads > g_samples->back().threads; ++i) {
        sched_yield();
        s.threads = Threads();
    }
    std::ifstream in(g_root->host_path(kParameterFile), std::ios::binary);
    std::ostringstream text;
    text << in.rdbuf();
    s.wrong = CheckParameterFile(text.str());
    if (!s.wrong.empty()) {
        // Two appends: gcc 12 at -O3 warns (-Wrestrict) on "\n" + a string.
        s.wrong += '\n';
        s.wrong += text.str();
    }
    g_samples->push_back(std::move(s));
}

// The calibration file by the format's rules: the 20 entries in their order,
// "name = number", the number within 32 bits and the accuracy levels 0..3,
// nothing else. Returns what is wrong, or "".
std::string CheckParameterFile(const std::string& text) {
    std::vector<std::string> names;
    const char* axes[] = {"x", "y", "z"};
    for (int n = 0; n < 2; ++n) {
        const std::string f = std::to_string(n);
        names.push_back("HSUC_HDST_FORM" + f);
        for (const char* stem : {"HSUC_HO_FORM", "HFLUCV_HREF_FORM", "HSUC_HBASE_FORM"}) {
            for (const char* a : axes) names.push_back(stem + f + "." + a);
        }
    }
    std::istringstream in(text);
    std::string line;
    for (const std::string& name : names) {
        if (!std::getline(in, line)) return "ends before " + name;
        const std::string head = name + " = ";
        if (line.compare(0, head.size(), head) != 0)
            return "\"" + line + "\" where " + name + " belongs";
        const std::string number = line.substr(head.size());
        char* end = nullptr;
        const long long v = std::strtoll(number.c_str(), &end, 10);
        if (number.empty() || *end != '\0' || v < INT32_MIN || v > INT32_MAX)
            return "bad number in \"" + line + "\"";
        if (name.rfind("HSUC_HDST_FORM", 0) == 0 && (v < 0 || v > 3))
            return "accuracy out of range: " + line;
    }
    if (std::getline(in, line)) return "more after the last entry: \"" + line + "\"";
    if (text.empty() || text.back() != '\n') return "the last line has no end";
    return "";
}

// One daemon run: `cycles` openings of 0.2 s each, 0.1 s apart, while the
// handset turns with a hard-iron offset; the scenario's end stops it.
std::string Scenario(int run, int cycles) {
    std::string s = "seed " + std::to_string(run + 1) +
                    "\nclock virtual\nhard_iron 20 -10 30\ndelays 10 10 10\nstart 0 0 0\n";
    double t = 0.05;
    for (int i = 0; i < cycles; ++i, t += 0.3) {
        s += "at " + std::to_string(t) + " open\nat " + std::to_string(t + 0.2) + " close\n";
    }
    s += "turn z " + std::to_string(t) + " 3\nend " + std::to_string(t + 0.1) + "\n";
    return s;
}

int RunDaemon() {
    char name[] = "compassd";
    char* argv[] = {name, nullptr};
    optind = 0;
    return compassd::CompassdMain(1, argv);
}

}  // namespace

// The sandbox's rename, then a sample after each save of the calibration file.
extern "C" int rename(const char* from, const char* to) {
    using Rename = int (*)(const char*, const char*);
    static const Rename next = reinterpret_cast<Rename>(dlsym(RTLD_NEXT, "rename"));
    const int rc = next(from, to);
    if (rc == 0 && g_samples != nullptr && std::strcmp(to, kParameterFile) == 0) TakeSample();
    return rc;
}

TEST(CompassdLongRun, NothingGrowsOverAThousandOpeningsAndRestarts) {
    testsupport::SandboxRoot root;
    root.make_dir("/data/misc");
    testsupport::LogCapture log;
    std::vector<Sample> samples;
    samples.reserve(kRestarts * kCyclesPerRun + 1);  // no growth while sampling
    g_root = &root;
    g_log = &log;
    compassd::g_console = 0;

    for (int run = 0; run < kRestarts; ++run) {
        qr5310::Scenario s;
        std::string error;
        ASSERT_TRUE(qr5310::parse_scenario(Scenario(run, kCyclesPerRun), "long-run", &s, &error))
            << error;
        qr5310::Simulator sim(s);
        sim.keep_records(false);
        ASSERT_EQ(sim.attach(), 0);
        g_samples = &samples;
        EXPECT_EQ(RunDaemon(), -4) << "run " << run << " ends at the scenario's end";
        g_samples = nullptr;
        ASSERT_EQ(samples.size(), static_cast<size_t>((run + 1) * kCyclesPerRun))
            << "a save at every closing of run " << run;
    }
    g_log = nullptr;
    g_root = nullptr;

    // What is made once is made by the first closings: the first run's
    // (stdio, the thread cache) and a restart's. From the third closing of a
    // run on, every closing looks the same, and the same in every run after
    // the first; no closing holds more.
    const Sample& steady = samples[kCyclesPerRun + 2];
    size_t peak_heap = 0;
    int peak_fds = 0;
    int bad_files = 0;
    int growths = 0;
    for (size_t i = 0; i < samples.size(); ++i) {
        const Sample& s = samples[i];
        peak_heap = std::max(peak_heap, s.heap);
        peak_fds = std::max(peak_fds, s.fds);
        if (!s.wrong.empty() && ++bad_files <= 3)
            ADD_FAILURE() << "closing " << i << ": " << s.wrong;
        const size_t run = i / kCyclesPerRun;
        const size_t in_run = i % kCyclesPerRun;
        const Sample& level = samples[run * kCyclesPerRun + 2];
        const bool flat = s.fds == steady.fds && s.threads == steady.threads &&
                          (in_run < 2 || Near(s.heap, level.heap)) &&
                          (run == 0 || Near(level.heap, steady.heap)) &&
                          s.heap <= steady.heap + kHeapBand;
        if (!flat && ++growths <= 3) {
            ADD_FAILURE() << "closing " << i << " (run " << run << "): descriptors " << s.fds
                          << ", threads " << s.threads << ", heap " << s.heap
                          << "; steady: " << steady.fds << ", " << steady.threads << ", "
                          << steady.heap << " (this run: " << level.heap << ")";
        }
    }
    EXPECT_EQ(growths, 0);
    EXPECT_EQ(bad_files, 0);
    std::cout << samples.size() << " closings in " << kRestarts << " runs: descriptors "
              << steady.fds << " (peak " << peak_fds << "), threads " << steady.threads << ", heap "
              << steady.heap << " bytes (first run " << samples[2].heap << ", peak " << peak_heap
              << ")\n";
}
