// The simulator behind a preloaded program: SANDBOX_PLUGINS names this
// library, and the sandbox calls sandbox_plugin_init before main. Set up by
// the environment:
//   QR5310_SCENARIO  scenario file (default: the shipped default scenario)
//   QR5310_TRACE     CSV trace to write (default: none)
//   QR5310_CLOCK     "virtual" or "real", overriding the scenario
//   QR5310_REQUESTS  log of every driver request to write (default: none)
// A scenario or trace that cannot be used ends the program with status 125
// and a message on standard error, before it starts.
#include <fcntl.h>
#include <unistd.h>

#include <cerrno>

#include <cstdio>
#include <cstdlib>
#include <cstring>
#include <string>

#include "qr5310/simulator.h"

namespace {

qr5310::Simulator* g_simulator = nullptr;  // lives as long as the process

[[noreturn]] void refuse(const std::string& why) {
    std::fprintf(stderr, "qr5310: %s\n", why.c_str());
    _exit(125);
}

void flush_at_exit() {
    if (g_simulator != nullptr) g_simulator->flush_trace();
}

}  // namespace

// Descriptors 0-2 that the program was started without, held on /dev/null
// while the simulator opens its files, so that those files never take the
// program's standard numbers; released again before the program runs.
struct StandardDescriptorGuard {
    bool held[3] = {};
    StandardDescriptorGuard() {
        for (int fd = 0; fd <= 2; ++fd) {
            if (fcntl(fd, F_GETFD) < 0 && errno == EBADF)
                held[fd] = open("/dev/null", O_RDONLY) == fd;
        }
    }
    ~StandardDescriptorGuard() {
        for (int fd = 0; fd <= 2; ++fd) {
            if (held[fd]) close(fd);
        }
    }
    StandardDescriptorGuard(const StandardDescriptorGuard&) = delete;
    StandardDescriptorGuard& operator=(const StandardDescriptorGuard&) = delete;
};

extern "C" __attribute__((visibility("default"))) void sandbox_plugin_init(void) {
    if (g_simulator != nullptr) return;
    const StandardDescriptorGuard keep_standard_numbers_free;
    const char* path = std::getenv("QR5310_SCENARIO");
    if (path == nullptr || path[0] == '\0') path = QR5310_DEFAULT_SCENARIO;
    qr5310::Scenario scenario;
    std::string error;
    if (!qr5310::load_scenario(path, &scenario, &error)) refuse(error);
    if (const char* clock = std::getenv("QR5310_CLOCK"); clock != nullptr && clock[0] != '\0') {
        if (std::strcmp(clock, "virtual") == 0) {
            scenario.virtual_clock = true;
        } else if (std::strcmp(clock, "real") == 0) {
            scenario.virtual_clock = false;
        } else {
            refuse(std::string("QR5310_CLOCK must be virtual or real, not '") + clock + "'");
        }
    }
    g_simulator = new qr5310::Simulator(scenario);
    if (const char* trace = std::getenv("QR5310_TRACE"); trace != nullptr && trace[0] != '\0') {
        if (!g_simulator->open_trace(trace, &error)) refuse(error);
    }
    if (const char* log = std::getenv("QR5310_REQUESTS"); log != nullptr && log[0] != '\0') {
        if (!g_simulator->open_request_log(log, &error)) refuse(error);
    }
    if (const int rc = g_simulator->attach(); rc < 0) {
        refuse(std::string("cannot register ") + qr5310::kNodePath + ": " + std::strerror(-rc));
    }
    std::atexit(flush_at_exit);
}
