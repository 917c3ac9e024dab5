// What the power module's tests share on top of the modules' fixture: the
// cpufreq files, the module's operations, file faults and call counts.
#pragma once

#include <gtest/gtest.h>
#include <hardware/power.h>

#include <string>

#include "c_host.h"
#include "sandbox/sandbox.h"
#include "testsupport/module_fixture.h"

namespace power_test {

using testsupport::Writes;
using testsupport::operator+;

inline const std::string kCpufreq = "/sys/devices/system/cpu/cpufreq/";
inline const std::string kGovernorFile = "/sys/devices/system/cpu/cpu0/cpufreq/scaling_governor";
inline const std::string kOndemand = kCpufreq + "ondemand/";
inline const std::string kInteractive = kCpufreq + "interactive/";
inline const std::string kTag = "TSY PowerHAL";

// A file fault with only the named fields set: Fault{.write_error = EIO}.
struct Fault {
    int open_error = 0;
    int access_error = 0;
    int write_error = 0;
    long write_after = 0;
    long short_write = 0;
    int close_error = 0;
    long kill_at_write = 0;
    operator sandbox_file_fault() const {
        sandbox_file_fault f{};
        f.open_error = open_error;
        f.access_error = access_error;
        f.write_error = write_error;
        f.write_after = write_after;
        f.short_write = short_write;
        f.close_error = close_error;
        f.kill_at_write = kill_at_write;
        return f;
    }
};

class PowerTest : public testsupport::ModuleFixture {
protected:
    PowerTest() : ModuleFixture(MODULE_DIR, "power") {}

    // Every tunable and boost-pulse file of both governors, empty, and the
    // governor file with the given content.
    void SetUp() override {
        for (const char* f : {"sampling_rate", "up_threshold", "io_is_busy", "sampling_down_factor",
                              "down_differential", "boostpulse"}) {
            root_.write_file(kOndemand + f, "");
        }
        for (const char* f : {"timer_rate", "min_sample_time", "hispeed_freq",
                              "above_hispeed_delay", "boostpulse"}) {
            root_.write_file(kInteractive + f, "");
        }
        reload();
    }

    // A fresh module state: the old one is unloaded before the new is loaded.
    void reload() { load("platform"); }

    void set_governor(const std::string& content) {
        testsupport::WriteTap::Unrecorded quiet;
        root_.write_file(kGovernorFile, content);
    }

    power_module_t* power() const {
        return reinterpret_cast<power_module_t*>(const_cast<hw_module_t*>(module()));
    }
    void init() { power()->init(power()); }
    void set_interactive(int on) { power()->setInteractive(power(), on); }
    void hint(int hint, void* data = nullptr) { c_host_power_hint(power(), hint, data); }

    sandbox_call_counts calls() const {
        sandbox_call_counts c{};
        sandbox_get_call_counts(&c);
        return c;
    }
    static void inject(const std::string& path, const sandbox_file_fault& fault) {
        ASSERT_EQ(sandbox_set_file_fault(path.c_str(), &fault), 0) << path;
    }
};

// The writes that tune each governor as for a screen that is on.
inline const Writes kOndemandTuning = {{kOndemand + "sampling_rate", "50000"},
                                       {kOndemand + "up_threshold", "90"},
                                       {kOndemand + "io_is_busy", "1"},
                                       {kOndemand + "sampling_down_factor", "4"},
                                       {kOndemand + "down_differential", "10"}};
inline const Writes kInteractiveTuning = {{kInteractive + "timer_rate", "30000"},
                                          {kInteractive + "min_sample_time", "90000"},
                                          {kInteractive + "hispeed_freq", "1134000"},
                                          {kInteractive + "above_hispeed_delay", "30000"}};

}  // namespace power_test
