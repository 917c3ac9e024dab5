// Time per request of the hardware modules, loaded from the build the way
// the handset loads them, writing to files in a sandbox root; and the
// program's system calls per request, counted by the sandbox.
#include <android/log.h>
#include <benchmark/benchmark.h>
#include <hardware/lights.h>
#include <hardware/power.h>

#include <cstdint>
#include <string>

#include "hwloader/hwloader.h"
#include "sandbox/sandbox.h"
#include "testsupport/sandbox_root.h"

namespace {

// Drops every log message, so the modules' logging does not add stderr writes to the timed
// requests; the standard logger is restored at teardown.
void discard_log(const struct __android_logger_data*, const char*) {}

const std::string kLeds = "/sys/class/leds/";

// root is declared first, so it is built before the module loads and destroyed after the module is
// unloaded.
struct LightsBench {
    testsupport::SandboxRoot root;
    const hw_module_t* module = nullptr;
    light_device_t* device = nullptr;

    LightsBench(const char* variant, const char* light) {
        __android_log_set_logger(discard_log);
        for (const char* f : {"lcd-backlight/brightness", "button-backlight/brightness",
                              "keyboard-backlight/brightness", "red/brightness", "green/brightness",
                              "red/blink", "green/blink"}) {
            // Creates each brightness and blink file empty in the sandbox, so the module's writes
            // find their targets.
            root.write_file(kLeds + f, "");
        }
        char error[256] = "";
        // A load failure throws with the loader's message, so a benchmark cannot run against a
        // missing module.
        if (hwloader_load(MODULE_DIR_LIGHTS, "lights", variant, &module, error, sizeof error) !=
            0) {
            throw std::runtime_error(error);
        }
        hw_device_t* dev = nullptr;
        if (module->methods->open(module, light, &dev) != 0)
            throw std::runtime_error("open failed");
        // light_device_t starts with the common hw_device_t, which close reaches through
        // device->common.
        device = reinterpret_cast<light_device_t*>(dev);
    }
    ~LightsBench() {
        // The device is closed before the module is unloaded, because close is the module's own
        // code.
        device->common.close(&device->common);
        hwloader_unload(module);
        __android_log_set_logger(__android_log_stderr_logger);
    }
};

// Calls per request of the measured loop, as counters.
struct CallCounter {
    sandbox_call_counts start{};
    CallCounter() {
        sandbox_reset_call_counts();
        sandbox_get_call_counts(&start);
    }
    void report(benchmark::State& state) const {
        sandbox_call_counts end{};
        sandbox_get_call_counts(&end);
        // Each counter is the change since construction divided by the iteration count: 2000
        // writes over 1000 iterations report 2 per request.
        const auto per = [&](unsigned long a, unsigned long b) {
            return benchmark::Counter(static_cast<double>(a - b) /
                                      static_cast<double>(state.iterations()));
        };
        state.counters["open"] = per(end.open, start.open);
        state.counters["write"] = per(end.write, start.write);
        state.counters["close"] = per(end.close, start.close);
        state.counters["read"] = per(end.read, start.read);
    }
};

// One light's set_light with states that alternate (every request writes)
// or repeat (the platform's indicator cache holds).
void run_lights(benchmark::State& state, const char* variant, const char* light, uint32_t a,
                uint32_t b) {
    LightsBench bench(variant, light);
    const light_state_t states[2] = {{a, LIGHT_FLASH_NONE, 0, 0, 0},
                                     {b, LIGHT_FLASH_NONE, 0, 0, 0}};
    // A priming request outside the counted loop. With two colours, the first timed request
    // (states[0]) differs from it; with one colour, the cache already holds it, so every timed
    // request is a repeat.
    bench.device->set_light(bench.device, &states[1]);
    size_t i = 0;
    CallCounter calls;
    for (auto _ : state) {
        benchmark::DoNotOptimize(bench.device->set_light(bench.device, &states[i]));
        // Toggles between 0 and 1 when the colours differ and stays at 0 when they are equal.
        i ^= (a != b) ? 1 : 0;
    }
    calls.report(state);
}

void BM_PlatformBacklight(benchmark::State& s) {
    run_lights(s, "platform", "backlight", 0x00FFFFFFu, 0x00808080u);
}
void BM_PlatformIndicatorChanging(benchmark::State& s) {
    run_lights(s, "platform", "notifications", 0x00FF0000u, 0x0000FF00u);
}
void BM_PlatformIndicatorRepeated(benchmark::State& s) {
    run_lights(s, "platform", "notifications", 0x00FF0000u, 0x00FF0000u);
}
void BM_BoardBacklight(benchmark::State& s) {
    run_lights(s, "board", "backlight", 0x00FFFFFFu, 0x00808080u);
}
void BM_BoardIndicator(benchmark::State& s) {
    run_lights(s, "board", "notifications", 0x00FF0000u, 0x00FF0000u);
}

// Hint 2 with the boost-pulse descriptor already open.
void BM_PowerHint(benchmark::State& state) {
    testsupport::SandboxRoot root;
    __android_log_set_logger(discard_log);
    // The governor file reads interactive, and the interactive tunables exist as empty files for
    // the module to write.
    root.write_file("/sys/devices/system/cpu/cpu0/cpufreq/scaling_governor", "interactive\n");
    for (const char* f :
         {"timer_rate", "min_sample_time", "hispeed_freq", "above_hispeed_delay", "boostpulse"}) {
        root.write_file(std::string("/sys/devices/system/cpu/cpufreq/interactive/") + f, "");
    }
    const hw_module_t* module = nullptr;
    char error[256] = "";
    if (hwloader_load(MODULE_DIR_POWER, "power", "platform", &module, error, sizeof error) != 0) {
        // Unlike LightsBench, which throws, a load failure here marks the benchmark as skipped and
        // returns.
        state.SkipWithError(error);
        return;
    }
    // power_module_t starts with hw_module_t, so the loaded module pointer is reused with const
    // removed.
    auto* power = reinterpret_cast<power_module_t*>(const_cast<hw_module_t*>(module));
    power->init(power);
    // Made before the CallCounter exists, so the descriptor's open falls outside the counts and
    // the loop measures only the writes.
    power->powerHint(power, POWER_HINT_INTERACTION, nullptr);  // opens the descriptor
    {
        CallCounter calls;
        for (auto _ : state) power->powerHint(power, POWER_HINT_INTERACTION, nullptr);
        calls.report(state);
    }
    // The module is unloaded and the standard logger restored only after counting ends.
    hwloader_unload(module);
    __android_log_set_logger(__android_log_stderr_logger);
}

BENCHMARK(BM_PlatformBacklight);
BENCHMARK(BM_PlatformIndicatorChanging);
BENCHMARK(BM_PlatformIndicatorRepeated);
BENCHMARK(BM_BoardBacklight);
BENCHMARK(BM_BoardIndicator);
BENCHMARK(BM_PowerHint);

}  // namespace

BENCHMARK_MAIN();
