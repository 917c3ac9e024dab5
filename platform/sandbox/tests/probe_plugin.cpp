// Stands behind the probe when preloaded: a recording node and a virtual
// clock that starts at 1000 s and moves only when the program sleeps.
#include <time.h>

#include <cstdio>
#include <cstdlib>

#include <algorithm>
#include <atomic>
#include <cstdint>

#include "fake_node.h"
#include "sandbox/sandbox.h"

namespace {

fake::Node g_node;
std::atomic<int64_t> g_now_ns{1'000'000'000'000};

int gettime(void*, clockid_t, timespec* ts) {
    const int64_t now = g_now_ns.load();
    ts->tv_sec = static_cast<time_t>(now / 1'000'000'000);
    ts->tv_nsec = static_cast<long>(now % 1'000'000'000);
    return 0;
}

int sleep_until(void*, clockid_t, int flags, const timespec* req, timespec* rem) {
    const int64_t t = int64_t{req->tv_sec} * 1'000'000'000 + req->tv_nsec;
    if (flags & TIMER_ABSTIME) {
        int64_t now = g_now_ns.load();
        while (now < t && !g_now_ns.compare_exchange_weak(now, t)) {
        }
    } else {
        g_now_ns += t;
    }
    if (rem != nullptr) *rem = {0, 0};
    return 0;
}

const sandbox_clock_ops kClock = {gettime, sleep_until};

}  // namespace

extern "C" void sandbox_plugin_init(void) {
    // PROBE_INIT_LOG: a file that gets one line per process the plugin starts in.
    if (const char* log = std::getenv("PROBE_INIT_LOG"); log != nullptr) {
        if (FILE* f = std::fopen(log, "a")) {
            std::fprintf(f, "init\n");
            std::fclose(f);
        }
    }
    sandbox_register_node("/dev/probe_dev", &fake::kOps, &g_node);
    sandbox_set_clock(&kClock, nullptr);
}
