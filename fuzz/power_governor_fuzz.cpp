// The power module reads the governor's name from scaling_governor, whatever
// the file holds. Each input is that file's content; the module, loaded once
// through the handset's loader, is initialised, switched to screen off and
// given two interaction hints, the second of which meets a failing pulse
// write, so that the module closes its boost-pulse file and every input
// starts from the same state (the name is read again by init). What it
// writes and logs must equal what the rules give for that content, computed
// here on their own:
//   - the name kept is the first 19 bytes, ended at a NUL, with line feeds and
//     carriage returns removed from its end;
//   - the governor is ondemand when the name starts with those 8 characters,
//     interactive when it starts with those 11, otherwise neither;
//   - init tunes the governor (screen-on sampling first), screen off writes
//     the long sampling period, the first hint opens the boost-pulse file,
//     tunes again, logs "Opened <name> boostpulse interface" and pulses "1";
//     the next pulse ("20000") fails, is logged, and the file is closed.
#include <errno.h>
#include <fcntl.h>
#include <hardware/power.h>
#include <unistd.h>

#include <cstdint>
#include <cstdio>
#include <cstdlib>
#include <cstring>
#include <string>
#include <utility>
#include <vector>

#include "sandbox/sandbox.h"
#include "testsupport/loaded_module.h"
#include "testsupport/log_capture.h"
#include "testsupport/sandbox_root.h"
#include "testsupport/write_tap.h"

namespace {

using Writes = std::vector<std::pair<std::string, std::string>>;

const std::string kGovernorFile = "/sys/devices/system/cpu/cpu0/cpufreq/scaling_governor";
const std::string kOndemand = "/sys/devices/system/cpu/cpufreq/ondemand/";
const std::string kInteractive = "/sys/devices/system/cpu/cpufreq/interactive/";
constexpr size_t kNameBytes = 19;  // what one read takes from the file
constexpr int kHighestFd = 128;    // descriptors above are never looked at

testsupport::SandboxRoot* g_root = nullptr;
testsupport::LogCapture* g_log = nullptr;
testsupport::WriteTap* g_tap = nullptr;
testsupport::LoadedModule* g_module = nullptr;

enum class Governor { kOther, kOndemand, kInteractive };

std::string KeptName(const uint8_t* data, size_t size) {
    std::string name;
    for (size_t i = 0; i < size && i < kNameBytes && data[i] != 0; ++i)
        name += static_cast<char>(data[i]);
    while (!name.empty() && (name.back() == '\n' || name.back() == '\r')) name.pop_back();
    return name;
}

Governor GovernorOf(const std::string& name) {
    if (name.compare(0, 8, "ondemand") == 0) return Governor::kOndemand;
    if (name.compare(0, 11, "interactive") == 0) return Governor::kInteractive;
    return Governor::kOther;
}

Writes Tuning(Governor g) {
    switch (g) {
        case Governor::kOndemand:
            return {{kOndemand + "sampling_rate", "50000"},
                    {kOndemand + "up_threshold", "90"},
                    {kOndemand + "io_is_busy", "1"},
                    {kOndemand + "sampling_down_factor", "4"},
                    {kOndemand + "down_differential", "10"}};
        case Governor::kInteractive:
            return {{kInteractive + "timer_rate", "30000"},
                    {kInteractive + "min_sample_time", "90000"},
                    {kInteractive + "hispeed_freq", "1134000"},
                    {kInteractive + "above_hispeed_delay", "30000"}};
        case Governor::kOther:
            break;
    }
    return {};
}

Writes ScreenOff(Governor g) {
    switch (g) {
        case Governor::kOndemand:
            return {{kOndemand + "sampling_rate", "500000"}};
        case Governor::kInteractive:
            return {{kInteractive + "timer_rate", "500000"}};
        case Governor::kOther:
            break;
    }
    return {};
}

void Append(Writes* a, const Writes& b) {
    a->insert(a->end(), b.begin(), b.end());
}

int OpenFds() {
    int n = 0;
    for (int fd = 0; fd < kHighestFd; ++fd) n += fcntl(fd, F_GETFD) != -1 ? 1 : 0;
    return n;
}

}  // namespace

extern "C" int LLVMFuzzerInitialize(int*, char***) {
    g_root = new testsupport::SandboxRoot();
    for (const char* f : {"sampling_rate", "up_threshold", "io_is_busy", "sampling_down_factor",
                          "down_differential", "boostpulse"}) {
        g_root->write_file(kOndemand + f, "");
    }
    for (const char* f :
         {"timer_rate", "min_sample_time", "hispeed_freq", "above_hispeed_delay", "boostpulse"}) {
        g_root->write_file(kInteractive + f, "");
    }
    g_log = new testsupport::LogCapture();
    g_tap = new testsupport::WriteTap();
    // One byte (the first pulse, "1") goes through each boost-pulse
    // descriptor; the next pulse fails.
    sandbox_file_fault pulse_fault{};
    pulse_fault.write_error = EIO;
    pulse_fault.write_after = 1;
    for (const std::string& dir : {kOndemand, kInteractive}) {
        if (sandbox_set_file_fault((dir + "boostpulse").c_str(), &pulse_fault) != 0) std::abort();
    }
    g_module = new testsupport::LoadedModule(MODULE_DIR, "power", "platform");
    return 0;
}

extern "C" int LLVMFuzzerTestOneInput(const uint8_t* data, size_t size) {
    {
        testsupport::WriteTap::Unrecorded quiet;
        g_root->write_file(kGovernorFile, std::string(reinterpret_cast<const char*>(data), size));
    }
    g_tap->clear();
    g_log->clear();
    const int fds_before = OpenFds();
    auto* power = reinterpret_cast<power_module_t*>(const_cast<hw_module_t*>(g_module->get()));
    power->init(power);
    power->setInteractive(power, 0);
    power->powerHint(power, POWER_HINT_INTERACTION, nullptr);
    power->powerHint(power, POWER_HINT_INTERACTION, reinterpret_cast<void*>(intptr_t{20000}));
    if (OpenFds() != fds_before) {
        std::fprintf(stderr, "the module kept a descriptor open after its pulse failed\n");
        std::abort();
    }

    const std::string name = KeptName(data, size);
    const Governor g = GovernorOf(name);
    Writes expected = Tuning(g);
    Append(&expected, ScreenOff(g));
    std::vector<testsupport::LogLine> expected_log;
    if (g != Governor::kOther) {
        Append(&expected, Tuning(g));
        const std::string pulse =
            (g == Governor::kOndemand ? kOndemand : kInteractive) + "boostpulse";
        expected.emplace_back(pulse, "1");
        expected.emplace_back(pulse, "20000");
        expected_log.push_back({3, "TSY PowerHAL", "Opened " + name + " boostpulse interface"});
        expected_log.push_back(
            {6, "TSY PowerHAL", "Error writing to boostpulse: Input/output error\n"});
    }
    const std::vector<testsupport::TappedWrite> writes = g_tap->writes();
    if (g != Governor::kOther && (writes.size() < 2 || writes[writes.size() - 2].result != 1 ||
                                  writes.back().result != -1)) {
        std::fprintf(stderr, "the first pulse did not go through, or the second did\n");
        std::abort();
    }
    if (g_tap->lines() != expected) {
        std::fprintf(stderr, "writes differ from the rules for name \"%s\"\n", name.c_str());
        std::abort();
    }
    if (g_log->lines() != expected_log) {
        std::fprintf(stderr, "log differs from the rules for name \"%s\"\n", name.c_str());
        std::abort();
    }
    return 0;
}
