// A virtual clock for a program that uses the QMI stand-in: SANDBOX_PLUGINS
// names this library, and the sandbox calls sandbox_plugin_init before main.
// The program's monotonic clock starts at 1000 s and moves only when the
// program sleeps, at once; every sleep goes into the stand-in's call record
// ("sleep 1.000000000"), so tests see the retries' waits among the calls
// without waiting for them.
#include <time.h>

#include <atomic>
#include <cinttypes>
#include <cstdint>
#include <cstdio>

#include "qmi/sim.h"
#include "sandbox/sandbox.h"

namespace {

constexpr int64_t kNsPerSecond = 1'000'000'000;
std::atomic<int64_t> g_now_ns{1000 * kNsPerSecond};

std::string seconds(int64_t ns) {
    char text[40];
    std::snprintf(text, sizeof text, "%" PRId64 ".%09" PRId64, ns / kNsPerSecond, ns % kNsPerSecond);
    return text;
}

int gettime(void*, clockid_t, timespec* ts) {
    const int64_t now = g_now_ns.load();
    ts->tv_sec = static_cast<time_t>(now / kNsPerSecond);
    ts->tv_nsec = static_cast<long>(now % kNsPerSecond);
    return 0;
}

int sleep_until(void*, clockid_t, int flags, const timespec* request, timespec* remain) {
    const int64_t t = int64_t{request->tv_sec} * kNsPerSecond + request->tv_nsec;
    if (flags & TIMER_ABSTIME) {
        int64_t now = g_now_ns.load();
        while (now < t && !g_now_ns.compare_exchange_weak(now, t)) {
        }
        qmi_sim::note("sleep until " + seconds(t));
    } else {
        g_now_ns += t;
        qmi_sim::note("sleep " + seconds(t));
    }
    if (remain != nullptr) *remain = {0, 0};
    return 0;
}

const sandbox_clock_ops kClock = {gettime, sleep_until};

}  // namespace

extern "C" __attribute__((visibility("default"))) void sandbox_plugin_init(void) {
    sandbox_set_clock(&kClock, nullptr);
}
