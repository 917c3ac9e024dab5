// What the power module's tests share: the cpufreq files in a sandbox root,
// the log and the writes recorded, and power.platform loaded fresh from the
// build through the handset's loader.
#pragma once

#include <gtest/gtest.h>
#include <hardware/power.h>

#include <memory>
#include <string>
#include <utility>
#include <vector>

#include "c_host.h"
#include "sandbox/sandbox.h"
#include "testsupport/loaded_module.h"
#include "testsupport/log_capture.h"
#include "testsupport/sandbox_root.h"
#include "testsupport/write_tap.h"

namespace power_test {

using Writes = std::vector<std::pair<std::string, std::string>>;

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

class PowerTest : public ::testing::Test {
protected:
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
    void TearDown() override { module_.reset(); }

    // A fresh module state: the old one is unloaded before the new is loaded.
    void reload() {
        module_.reset();
        module_ = std::make_unique<testsupport::LoadedModule>(MODULE_DIR, "power", "platform");
    }

    void set_governor(const std::string& content) {
        testsupport::WriteTap::Unrecorded quiet;
        root_.write_file(kGovernorFile, content);
    }

    power_module_t* power() const {
        return reinterpret_cast<power_module_t*>(const_cast<hw_module_t*>(module_->get()));
    }
    void init() { power()->init(power()); }
    void set_interactive(int on) { power()->setInteractive(power(), on); }
    void hint(int hint, void* data = nullptr) { c_host_power_hint(power(), hint, data); }

    Writes take_writes() {
        Writes w = tap_.lines();
        tap_.clear();
        return w;
    }
    std::vector<testsupport::LogLine> take_log() {
        std::vector<testsupport::LogLine> l = log_.lines();
        log_.clear();
        return l;
    }
    sandbox_call_counts calls() const {
        sandbox_call_counts c{};
        sandbox_get_call_counts(&c);
        return c;
    }
    static void inject(const std::string& path, const sandbox_file_fault& fault) {
        ASSERT_EQ(sandbox_set_file_fault(path.c_str(), &fault), 0) << path;
    }

    const hw_module_t* module() const { return module_->get(); }

    testsupport::SandboxRoot root_;
    testsupport::LogCapture log_;
    testsupport::WriteTap tap_;

private:
    std::unique_ptr<testsupport::LoadedModule> module_;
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

inline Writes operator+(Writes a, const Writes& b) {
    a.insert(a.end(), b.begin(), b.end());
    return a;
}

}  // namespace power_test
