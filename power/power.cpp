/*
 * power.platform: tunes the CPU frequency governor that cpu0 runs (ondemand
 * or interactive) for screen on and off, and answers interaction hints with
 * a write to the governor's boost-pulse file, opened once and kept open.
 */
#include <android/log.h>
#include <fcntl.h>
#include <hardware/power.h>
#include <pthread.h>
#include <unistd.h>

#include <cerrno>
#include <cinttypes>
#include <cstddef>
#include <cstdio>
#include <cstring>

#include "module_support/attribute_file.h"
#include "module_support/export.h"
#include "module_support/lock_hold.h"

/* The module record with the module's own fields after the public ones. */
struct platform_power_module {
    power_module_t base;
    pthread_mutex_t hint_lock;  // guards everything below and the governor name
    int pulse_fd;               // the open boost-pulse file, -1 while none is open
    // Set when a hint finds no boost-pulse file to use, cleared when a pulse
    // write fails. Nothing here branches on it: it is part of the record's
    // published layout, where whoever inspects the record can read it.
    int pulse_failed;
};

static_assert(offsetof(platform_power_module, base) == 0,
              "the framework reads the record from the start");

namespace {

constexpr char kTag[] = "TSY PowerHAL";

constexpr char kScalingGovernor[] = "/sys/devices/system/cpu/cpu0/cpufreq/scaling_governor";

constexpr char kOndemandSamplingRate[] = "/sys/devices/system/cpu/cpufreq/ondemand/sampling_rate";
constexpr char kOndemandUpThreshold[] = "/sys/devices/system/cpu/cpufreq/ondemand/up_threshold";
constexpr char kOndemandIoIsBusy[] = "/sys/devices/system/cpu/cpufreq/ondemand/io_is_busy";
constexpr char kOndemandSamplingDownFactor[] =
    "/sys/devices/system/cpu/cpufreq/ondemand/sampling_down_factor";
constexpr char kOndemandDownDifferential[] =
    "/sys/devices/system/cpu/cpufreq/ondemand/down_differential";
constexpr char kOndemandBoostPulse[] = "/sys/devices/system/cpu/cpufreq/ondemand/boostpulse";

constexpr char kInteractiveTimerRate[] = "/sys/devices/system/cpu/cpufreq/interactive/timer_rate";
constexpr char kInteractiveMinSampleTime[] =
    "/sys/devices/system/cpu/cpufreq/interactive/min_sample_time";
constexpr char kInteractiveHispeedFreq[] =
    "/sys/devices/system/cpu/cpufreq/interactive/hispeed_freq";
constexpr char kInteractiveAboveHispeedDelay[] =
    "/sys/devices/system/cpu/cpufreq/interactive/above_hispeed_delay";
constexpr char kInteractiveBoostPulse[] = "/sys/devices/system/cpu/cpufreq/interactive/boostpulse";

// Hints answered with a boost pulse (2 is user interaction).
constexpr int kHintInteraction = 2;
constexpr int kHintBoost = 4;

enum class Governor { kOther, kOndemand, kInteractive };

// The name last read from scaling_governor, without trailing line ends.
// Guarded by the record's hint_lock.
char g_governor_name[20] = "";

void log_path_error(const char* format, const char* path, int err) {
    module_support::log_path_error(kTag, format, path, err);
}

Governor governor_locked() {
    if (std::strncmp(g_governor_name, "ondemand", 8) == 0) return Governor::kOndemand;
    if (std::strncmp(g_governor_name, "interactive", 11) == 0) return Governor::kInteractive;
    return Governor::kOther;
}

void write_sysfs_value(const char* path, const char* text) {
    const int fd = module_support::open_attribute(path, O_WRONLY);
    if (fd < 0) {
        log_path_error("Error opening %s: %s\n", path, errno);
        return;
    }
    if (module_support::write_value(fd, text, std::strlen(text)) != 0) {
        log_path_error("Error writing to %s: %s\n", path, errno);
    }
    close(fd);
}

// Reads the governor's name into g_governor_name; on failure the name stays
// as it was. Returns 0 or -1.
int load_governor_name_locked() {
    const int fd = module_support::open_attribute(kScalingGovernor, O_RDONLY);
    if (fd < 0) {
        log_path_error("Error opening %s: %s\n", kScalingGovernor, errno);
        return -1;
    }
    char name[sizeof g_governor_name];
    ssize_t n;
    do {
        n = read(fd, name, sizeof name - 1);
    } while (n < 0 && errno == EINTR);
    if (n < 0) {
        log_path_error("Error reading from %s: %s\n", kScalingGovernor, errno);
        close(fd);
        return -1;
    }
    close(fd);
    name[n] = '\0';
    size_t len = std::strlen(name);
    while (len > 0 && (name[len - 1] == '\n' || name[len - 1] == '\r')) name[--len] = '\0';
    std::memcpy(g_governor_name, name, sizeof name);
    return 0;
}

void set_interactive_locked(int on) {
    switch (governor_locked()) {
        case Governor::kOndemand:
            write_sysfs_value(kOndemandSamplingRate, on != 0 ? "50000" : "500000");
            break;
        case Governor::kInteractive:
            write_sysfs_value(kInteractiveTimerRate, on != 0 ? "30000" : "500000");
            break;
        case Governor::kOther:
            break;
    }
}

void tune_governor_locked() {
    set_interactive_locked(1);
    switch (governor_locked()) {
        case Governor::kOndemand:
            write_sysfs_value(kOndemandUpThreshold, "90");
            write_sysfs_value(kOndemandIoIsBusy, "1");
            write_sysfs_value(kOndemandSamplingDownFactor, "4");
            write_sysfs_value(kOndemandDownDifferential, "10");
            break;
        case Governor::kInteractive:
            write_sysfs_value(kInteractiveMinSampleTime, "90000");
            write_sysfs_value(kInteractiveHispeedFreq, "1134000");
            write_sysfs_value(kInteractiveAboveHispeedDelay, "30000");
            break;
        case Governor::kOther:
            break;
    }
}

// Opens the boost-pulse file of the governor in use, tuning the governor once
// it is open. Any non-negative descriptor counts as open.
void open_pulse_locked(platform_power_module& m) {
    if (load_governor_name_locked() != 0) {
        __android_log_print(ANDROID_LOG_ERROR, kTag, "Can't read scaling governor.");
        m.pulse_failed = 1;
        return;
    }
    switch (governor_locked()) {
        case Governor::kOndemand:
            m.pulse_fd = module_support::open_attribute(kOndemandBoostPulse, O_WRONLY);
            break;
        case Governor::kInteractive:
            m.pulse_fd = module_support::open_attribute(kInteractiveBoostPulse, O_WRONLY);
            break;
        case Governor::kOther:
            break;
    }
    if (m.pulse_fd < 0) {
        m.pulse_fd = -1;
        m.pulse_failed = 1;
        return;
    }
    tune_governor_locked();
    __android_log_print(ANDROID_LOG_DEBUG, kTag, "Opened %s boostpulse interface", g_governor_name);
}

platform_power_module& record();

void power_init(power_module_t*) {
    platform_power_module& m = record();
    module_support::Hold hold(m.hint_lock);
    load_governor_name_locked();
    tune_governor_locked();
}

void power_set_interactive(power_module_t*, int on) {
    platform_power_module& m = record();
    module_support::Hold hold(m.hint_lock);
    set_interactive_locked(on);
}

// The pulse is written with the lock held, so that no other hint can close
// the descriptor (and the number be reused by an unrelated file) in between.
void power_hint(power_module_t*, power_hint_t hint, void* data) {
    // The host passes any number in the enumeration's place; read it as the
    // int it is rather than as a value of the enumeration (2 is its only one).
    static_assert(sizeof hint == sizeof(int), "the hint travels as an int");
    int number;
    std::memcpy(&number, &hint, sizeof number);
    if (number != kHintInteraction && number != kHintBoost) return;
    platform_power_module& m = record();
    module_support::Hold hold(m.hint_lock);
    if (m.pulse_fd < 0) open_pulse_locked(m);
    if (m.pulse_fd < 0) return;

    char pulse[32];
    const intptr_t value = data != nullptr ? reinterpret_cast<intptr_t>(data) : 1;
    const int len = std::snprintf(pulse, sizeof pulse, "%" PRIdPTR, value);
    if (module_support::write_value(m.pulse_fd, pulse, static_cast<size_t>(len)) != 0) {
        char text[80];
        __android_log_print(ANDROID_LOG_ERROR, kTag, "Error writing to boostpulse: %s\n",
                            module_support::error_text(errno, text, sizeof text));
        close(m.pulse_fd);
        m.pulse_fd = -1;
        m.pulse_failed = 0;
    }
}

hw_module_methods_t g_methods = {nullptr};  // no device is ever opened

}  // namespace

extern "C" {

MODULE_EXPORT platform_power_module HAL_MODULE_INFO_SYM = {
    {
        {
            HARDWARE_MODULE_TAG,
            0x0002,  // module API version 0.2
            0x0100,  // HAL API version 1.0
            POWER_HARDWARE_MODULE_ID,
            "TSY Power HAL",
            "The Tessaly Project",
            &g_methods,
            nullptr,  // dso: the loader fills it
            {},
        },
        power_init,
        power_set_interactive,
        power_hint,
    },
    PTHREAD_MUTEX_INITIALIZER,
    -1,
    0,
};

}  // extern "C"

namespace {

// The module's own record: the private fields are reached through it, not
// through the pointer a caller passes.
platform_power_module& record() {
    return HAL_MODULE_INFO_SYM;
}

}  // namespace
