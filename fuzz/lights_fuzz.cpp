// Both lights modules turn any light state into LED-file writes. Each input
// is a run of requests (a light and a whole light_state_t, or a null state)
// to one module, with or without a jogball and an amber LED. What the module
// writes, logs and returns must equal a model of the rules kept here on its
// own: colour levels, the on/off backlights, the indicator's precedence,
// cache, amber and blink rules, and attention on the jogball.
//
// The modules are loaded once (see CMakeLists.txt); after every input a
// fixed run of requests (white backlight, attention off, black notification
// and battery) brings the module back to one known state, checked like the
// rest, so that each input starts from it. The platform module's jogball and
// amber LEDs are looked for again (its exported init_globals) when the
// input asks for another set of files.
#include <dlfcn.h>
#include <hardware/lights.h>

#include <cerrno>
#include <cstdint>
#include <cstdio>
#include <cstdlib>
#include <cstring>
#include <string>
#include <utility>
#include <vector>

#include "testsupport/loaded_module.h"
#include "testsupport/log_capture.h"
#include "testsupport/sandbox_root.h"
#include "testsupport/write_tap.h"

namespace {

using Writes = std::vector<std::pair<std::string, std::string>>;

const std::string kLeds = "/sys/class/leds/";
const std::string kLcd = kLeds + "lcd-backlight/brightness";
const std::string kKeyboard = kLeds + "keyboard-backlight/brightness";
const std::string kButton = kLeds + "button-backlight/brightness";
const std::string kJogball = kLeds + "jogball-backlight/brightness";
const std::string kRed = kLeds + "red/brightness";
const std::string kGreen = kLeds + "green/brightness";
const std::string kAmber = kLeds + "amber/brightness";
const std::string kRedBlink = kLeds + "red/blink";
const std::string kGreenBlink = kLeds + "green/blink";
const std::string kAmberBlink = kLeds + "amber/blink";

enum Light {
    kLightBacklight,
    kLightKeyboard,
    kLightButtons,
    kLightBattery,
    kLightNotifications,
    kLightAttention
};
const char* const kNames[] = {"backlight", "keyboard",      "buttons",
                              "battery",   "notifications", "attention"};
const Light kBoardLights[] = {kLightBacklight, kLightButtons, kLightBattery, kLightNotifications};

struct Request {
    Light light;
    bool null_state;
    light_state_t state;
};

uint32_t Red(uint32_t c) {
    return (c >> 16) & 0xFF;
}
uint32_t Green(uint32_t c) {
    return (c >> 8) & 0xFF;
}
uint32_t Blue(uint32_t c) {
    return c & 0xFF;
}
bool Lit(uint32_t c) {
    return Red(c) != 0 || Green(c) != 0 || Blue(c) != 0;
}
int Level(uint32_t c) {
    return static_cast<int>((77 * Red(c) + 150 * Green(c) + 29 * Blue(c)) / 256);
}

// What one module should do, request by request.
struct Model {
    bool board = false;
    bool jogball = false;
    bool amber = false;
    // The known state every input starts from.
    int lcd_level = 255;
    int attention_value = 0;
    light_state_t notification_state{};
    light_state_t battery_state{};
    uint32_t last_color = 0;
    int last_on = 0;
    int last_off = 0;

    Writes writes;
    std::vector<std::string> log;

    void Write(const std::string& path, const std::string& text) {
        writes.emplace_back(path, text + "\n");
    }
    void Write(const std::string& path, int value) { Write(path, std::to_string(value)); }

    void Jogball() {
        if (attention_value == 7) {
            Write(kJogball, lcd_level == 0 ? 7 : 0);
        } else if (attention_value != -1) {
            Write(kJogball, attention_value);
        }
    }

    void PlatformIndicator(const light_state_t& s) {
        const bool timed = s.flashMode == LIGHT_FLASH_TIMED;
        const int on = timed ? s.flashOnMS : 0;
        const int off = timed ? s.flashOffMS : 0;
        if (on == last_on && off == last_off && s.color == last_color) return;
        last_color = s.color;
        last_on = on;
        last_off = off;
        const int red = Red(s.color) != 0 ? 15 : 0;
        const int green = Green(s.color) != 0 ? 15 : 0;
        if (!amber) {
            Write(kRed, red);
            Write(kGreen, green);
        } else if (red != 0) {
            Write(kAmber, 1);
            Write(kGreen, 0);
        } else if (green != 0) {
            Write(kAmber, 0);
            Write(kGreen, 1);
        } else {
            Write(kGreen, 0);
            Write(kAmber, 0);
        }
        const int blink = on > 0 && off > 0 ? 1 : 0;
        log.push_back("  red=" + std::to_string(red));
        log.push_back("  green=" + std::to_string(green));
        log.push_back("  blink=" + std::to_string(blink));
        if (amber) {
            Write(kAmberBlink, blink);
        } else {
            Write(kRedBlink, blink == 1 && red != 0 ? 1 : 0);
            Write(kGreenBlink, blink == 1 && green != 0 ? 1 : 0);
        }
    }

    void BoardIndicator(const light_state_t& s) {
        const char* blink = s.flashMode != LIGHT_FLASH_NONE ? "1" : "0";
        Write(kRedBlink, blink);
        Write(kGreenBlink, blink);
        Write(kRed, static_cast<int>(Red(s.color)));
        Write(kGreen, static_cast<int>(Green(s.color)));
    }

    void Indicator() {
        const light_state_t& s = Lit(notification_state.color) ? notification_state : battery_state;
        if (board) {
            BoardIndicator(s);
        } else {
            PlatformIndicator(s);
        }
    }

    // The result set_light should give.
    int Apply(const Request& r) {
        if (r.null_state) return -EINVAL;
        const light_state_t& s = r.state;
        switch (r.light) {
            case kLightBacklight:
                lcd_level = Level(s.color);
                Write(kLcd, lcd_level);
                if (jogball && !board) Jogball();
                return 0;
            case kLightKeyboard:
                Write(kKeyboard, Lit(s.color) ? 255 : 0);
                return 0;
            case kLightButtons:
                Write(kButton, Lit(s.color) ? (board ? 1 : 255) : 0);
                return 0;
            case kLightBattery:
                battery_state = s;
                if (jogball && !board) PlatformIndicator(s);
                Indicator();
                return 0;
            case kLightNotifications:
                notification_state = s;
                if (jogball && !board) Jogball();
                Indicator();
                return 0;
            case kLightAttention:
                // Only the hardware mode and no flash change the value.
                if (s.flashMode == LIGHT_FLASH_HARDWARE) {
                    attention_value = s.flashOnMS;
                } else if (s.flashMode == LIGHT_FLASH_NONE) {
                    attention_value = 0;
                }
                if (jogball) Jogball();
                return 0;
        }
        return -1000;
    }
};

// The requests that bring a module back to the known state.
std::vector<Request> ResetRequests(bool board) {
    std::vector<Request> r;
    r.push_back({kLightBacklight, false, {0x00FFFFFF, LIGHT_FLASH_NONE, 0, 0, 0}});
    if (!board) r.push_back({kLightAttention, false, {0, LIGHT_FLASH_NONE, 0, 0, 0}});
    r.push_back({kLightNotifications, false, {0, LIGHT_FLASH_NONE, 0, 0, 0}});
    r.push_back({kLightBattery, false, {0, LIGHT_FLASH_NONE, 0, 0, 0}});
    return r;
}

struct Module {
    testsupport::LoadedModule* loaded = nullptr;
    light_device_t* devices[6] = {};
};

testsupport::SandboxRoot* g_root = nullptr;
testsupport::LogCapture* g_log = nullptr;
testsupport::WriteTap* g_tap = nullptr;
Module g_platform;
Module g_board;
bool g_jogball = true;  // what the platform module last found
bool g_amber = false;
void (*g_platform_init_globals)() = nullptr;

void OpenAll(Module* m, const char* variant, bool board) {
    m->loaded = new testsupport::LoadedModule(MODULE_DIR, "lights", variant);
    for (int i = 0; i < 6; ++i) {
        if (board && (i == kLightKeyboard || i == kLightAttention)) continue;
        hw_device_t* dev = nullptr;
        if ((*m->loaded)->methods->open(m->loaded->get(), kNames[i], &dev) != 0) std::abort();
        m->devices[i] = reinterpret_cast<light_device_t*>(dev);
    }
}

void Run(Module& m, const std::vector<Request>& requests, std::vector<int>* results) {
    for (const Request& r : requests) {
        light_device_t* dev = m.devices[r.light];
        results->push_back(dev->set_light(dev, r.null_state ? nullptr : &r.state));
    }
}

// The LED files as the platform module should find them.
void SetFiles(bool jogball, bool amber) {
    testsupport::WriteTap::Unrecorded quiet;
    for (const auto& [path, present] : {std::pair{kJogball, jogball}, std::pair{kAmber, amber}}) {
        if (present) {
            g_root->write_file(path, "");
        } else {
            std::remove(g_root->host_path(path).c_str());
        }
    }
}

}  // namespace

extern "C" int LLVMFuzzerInitialize(int*, char***) {
    g_root = new testsupport::SandboxRoot();
    for (const std::string& f : {kLcd, kKeyboard, kButton, kJogball, kRed, kGreen, kAmber,
                                 kRedBlink, kGreenBlink, kAmberBlink}) {
        g_root->write_file(f, "");
    }
    g_log = new testsupport::LogCapture();
    g_tap = new testsupport::WriteTap();
    SetFiles(g_jogball, g_amber);
    OpenAll(&g_platform, "platform", false);
    OpenAll(&g_board, "board", true);
    g_platform_init_globals =
        reinterpret_cast<void (*)()>(g_platform.loaded->symbol("init_globals"));
    if (g_platform_init_globals == nullptr) std::abort();
    std::vector<int> ignored;
    Run(g_platform, ResetRequests(false), &ignored);
    Run(g_board, ResetRequests(true), &ignored);
    return 0;
}

extern "C" int LLVMFuzzerTestOneInput(const uint8_t* data, size_t size) {
    if (size == 0) return 0;
    Model model;
    model.board = (data[0] & 1) != 0;
    if (!model.board) {
        const bool jogball = (data[0] & 2) != 0;
        const bool amber = (data[0] & 4) != 0;
        if (jogball != g_jogball || amber != g_amber) {
            SetFiles(jogball, amber);
            g_platform_init_globals();
            g_jogball = jogball;
            g_amber = amber;
        }
        model.jogball = g_jogball;
        model.amber = g_amber;
    }

    // Then requests of 1 + sizeof(light_state_t) bytes: the light (bit 7:
    // a null state) and the state's bytes as they lie in memory.
    std::vector<Request> requests;
    constexpr size_t kRecord = 1 + sizeof(light_state_t);
    for (size_t at = 1; at + kRecord <= size && requests.size() < 32; at += kRecord) {
        Request r{};
        r.light = model.board ? kBoardLights[(data[at] & 0x7F) % 4]
                              : static_cast<Light>((data[at] & 0x7F) % 6);
        r.null_state = (data[at] & 0x80) != 0;
        std::memcpy(&r.state, data + at + 1, sizeof r.state);
        requests.push_back(r);
    }
    const std::vector<Request> reset = ResetRequests(model.board);
    requests.insert(requests.end(), reset.begin(), reset.end());

    g_tap->clear();
    g_log->clear();
    std::vector<int> results;
    Run(model.board ? g_board : g_platform, requests, &results);

    std::vector<int> expected_results;
    for (const Request& r : requests) expected_results.push_back(model.Apply(r));
    if (results != expected_results) {
        std::fprintf(stderr, "set_light results differ from the rules\n");
        std::abort();
    }
    if (g_tap->lines() != model.writes) {
        std::fprintf(stderr, "LED writes differ from the rules\n");
        for (const auto& [p, t] : g_tap->lines())
            std::fprintf(stderr, "written:  %s %s", p.c_str(), t.c_str());
        for (const auto& [p, t] : model.writes)
            std::fprintf(stderr, "expected: %s %s", p.c_str(), t.c_str());
        std::abort();
    }
    if (g_log->texts(model.board ? "lights.nemora" : "lights") != model.log ||
        g_log->lines().size() != model.log.size()) {
        std::fprintf(stderr, "log differs from the rules\n");
        std::abort();
    }
    return 0;
}
