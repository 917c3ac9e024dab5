// Loads the three hardware modules from a build the way the handset does and
// drives each against a sandboxed /sys, printing what every request wrote and
// logged.
#include <hardware/lights.h>
#include <hardware/power.h>

#include <cstdint>
#include <cstdio>
#include <string>
#include <vector>

#include "hwloader/hwloader.h"
#include "testsupport/log_capture.h"
#include "testsupport/sandbox_root.h"
#include "testsupport/write_tap.h"

namespace {

// Globals so that show() can reach the tap and log capture that main() creates. Both must be set
// before the first request is shown.
testsupport::WriteTap* g_tap = nullptr;
testsupport::LogCapture* g_log = nullptr;

// Prints what the last request wrote and logged.
void show(const std::string& request) {
    std::printf("  %s\n", request.c_str());
    for (const testsupport::TappedWrite& w : g_tap->writes()) {
        std::string text;
        // Newlines are written out as \n so that each write stays on one printed line.
        for (char c : w.data) text += c == '\n' ? std::string("\\n") : std::string(1, c);
        std::printf("      wrote %-55s \"%s\"\n", w.path.c_str(), text.c_str());
    }
    for (const testsupport::LogLine& l : g_log->lines()) {
        std::string text = l.text;
        // The trailing newline is dropped because the format adds its own.
        if (!text.empty() && text.back() == '\n') text.pop_back();
        std::printf("      log   %d/%s: %s\n", l.priority, l.tag.c_str(), text.c_str());
    }
    if (g_tap->writes().empty() && g_log->lines().empty()) std::printf("      (nothing)\n");
    // Clearing after printing means the next request shows only what it caused itself.
    g_tap->clear();
    g_log->clear();
}

// Returns null after printing the loader's reason to stderr. On success it prints the library
// name, followed by the record's name and author.
const hw_module_t* load(const char* dir, const char* id, const char* variant) {
    const hw_module_t* module = nullptr;
    char error[512] = "";
    if (hwloader_load(dir, id, variant, &module, error, sizeof error) != 0) {
        std::fprintf(stderr, "cannot load %s.%s: %s\n", id, variant, error);
        return nullptr;
    }
    std::printf("\n%s.%s.so: \"%s\" by \"%s\"\n", id, variant, module->name, module->author);
    return module;
}

// Opens the device named after the light for every request and closes it afterwards. The mode, on
// and off arguments default to 0, which is LIGHT_FLASH_NONE with no timing. brightnessMode is
// always 0 (BRIGHTNESS_MODE_USER).
void set(const hw_module_t* module, const char* light, uint32_t color, int mode = 0, int on = 0,
         int off = 0) {
    hw_device_t* dev = nullptr;
    char request[160];
    std::snprintf(request, sizeof request, "%s colour 0x%08X flash %d on %d off %d", light, color,
                  mode, on, off);
    // When open fails only its code is printed. Nothing is shown or cleared, so anything written
    // during the failed open appears under the next request shown.
    const int rc = module->methods->open(module, light, &dev);
    if (rc != 0) {
        std::printf("  open \"%s\": %d\n", light, rc);
        return;
    }
    // The cast works because light_device_t begins with its hw_device_t header.
    auto* device = reinterpret_cast<light_device_t*>(dev);
    const light_state_t s = {color, mode, on, off, 0};
    const int result = device->set_light(device, &s);
    show(std::string(request) + " -> " + std::to_string(result));
    dev->close(dev);
}

}  // namespace

int main(int argc, char** argv) {
    if (argc != 3) {
        std::fprintf(stderr, "usage: %s <lights module folder> <power module folder>\n", argv[0]);
        return 2;
    }
    testsupport::SandboxRoot root;
    const std::string leds = "/sys/class/leds/";
    // Only these LED files exist: red and green have blink files and there is no amber, so the
    // modules are driven against this particular set of files.
    for (const char* f : {"lcd-backlight/brightness", "keyboard-backlight/brightness",
                          "button-backlight/brightness", "jogball-backlight/brightness",
                          "red/brightness", "green/brightness", "red/blink", "green/blink"}) {
        root.write_file(leds + f, "");
    }
    root.write_file("/sys/devices/system/cpu/cpu0/cpufreq/scaling_governor", "interactive\n");
    for (const char* f :
         {"timer_rate", "min_sample_time", "hispeed_freq", "above_hispeed_delay", "boostpulse"}) {
        root.write_file(std::string("/sys/devices/system/cpu/cpufreq/interactive/") + f, "");
    }
    testsupport::WriteTap tap;
    testsupport::LogCapture log;
    g_tap = &tap;
    g_log = &log;
    std::printf(
        "Sandboxed /sys in %s (LED files with a jogball, no amber; governor \"interactive\")\n",
        root.dir().c_str());

    // Both lights variants get the same requests, in the same order, so their output can be
    // compared line by line. The timed notification is sent twice to show what repeating an
    // unchanged state does.
    for (const char* variant : {"platform", "board"}) {
        const hw_module_t* lights = load(argv[1], "lights", variant);
        if (lights == nullptr) return 1;
        set(lights, "backlight", 0x00FF8040u);
        set(lights, "buttons", 0x00FFFFFFu);
        set(lights, "keyboard", 0x00FFFFFFu);
        set(lights, "battery", 0x00FF0000u);
        set(lights, "notifications", 0x0000FF00u, LIGHT_FLASH_TIMED, 500, 1000);
        set(lights, "notifications", 0x0000FF00u, LIGHT_FLASH_TIMED, 500, 1000);
        set(lights, "notifications", 0x00000000u);
        set(lights, "attention", 0, LIGHT_FLASH_HARDWARE, 7);
        set(lights, "backlight", 0x00000000u);
        // Unloading before the next variant means each one starts from a freshly loaded library.
        hwloader_unload(lights);
    }

    const hw_module_t* module = load(argv[2], "power", "platform");
    if (module == nullptr) return 1;
    // power_module_t begins with hw_module_t, so the record can be cast. const is removed because
    // the power operations take a non-const module pointer.
    auto* power = reinterpret_cast<power_module_t*>(const_cast<hw_module_t*>(module));
    power->init(power);
    show("init");
    power->setInteractive(power, 0);
    show("setInteractive(0)");
    power->powerHint(power, POWER_HINT_INTERACTION, nullptr);
    show("powerHint(2, null)");
    // 20000 is passed as the value of the data pointer itself, not as an address to read from.
    power->powerHint(power, POWER_HINT_INTERACTION, reinterpret_cast<void*>(intptr_t{20000}));
    show("powerHint(2, 20000)");
    // Hint 1 is not in power_hint_t; power.h says the framework may pass such numbers, so this
    // shows how the module handles one.
    power->powerHint(power, static_cast<power_hint_t>(1), nullptr);
    show("powerHint(1, null)");
    hwloader_unload(module);
    return 0;
}
