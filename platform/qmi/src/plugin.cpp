// A virtual clock for a program that uses the QMI stand-in: SANDBOX_PLUGINS
// names this library, and the sandbox calls sandbox_plugin_init before main.
// The program's monotonic clock starts at 1000 s and moves only when every
// thread of the program waits (a single-threaded program's sleep passes at
// once); every sleep goes into the stand-in's call record
// ("sleep 1.000000000"), so tests see the retries' waits among the calls
// without waiting for them.
#include <time.h>

#include <cinttypes>
#include <cstdint>
#include <cstdio>
#include <mutex>

#include "qmi/sim.h"
#include "sandbox/virtual_clock.h"

namespace {

constexpr int64_t kNsPerSecond = 1'000'000'000;

std::string seconds(int64_t ns) {
    char text[40];
    std::snprintf(text, sizeof text, "%" PRId64 ".%09" PRId64, ns / kNsPerSecond,
                  ns % kNsPerSecond);
    return text;
}

void note_sleep(int flags, const timespec& request) {
    const int64_t t = int64_t{request.tv_sec} * kNsPerSecond + request.tv_nsec;
    qmi_sim::note(((flags & TIMER_ABSTIME) ? "sleep until " : "sleep ") + seconds(t));
}

std::mutex g_mutex;  // guards the clock

}  // namespace

extern "C" __attribute__((visibility("default"))) void sandbox_plugin_init(void) {
    sandbox::VirtualClock::Options options;
    options.mode = sandbox::VirtualClock::Mode::kVirtual;
    options.epoch_ns = 1000 * kNsPerSecond;
    options.name = "qmi";
    options.on_sleep = note_sleep;
    static sandbox::VirtualClock clock(g_mutex, options);
    clock.install();
}
