/*
 * lights.board: the handset board's lights module. Serves the LCD and button
 * backlights and the battery and notification indicators, which write the
 * red and green components as they are and mark blinking in each LED's
 * blink file. Nothing is cached: every request writes all its files.
 */
#include <hardware/lights.h>
#include <pthread.h>

#include <cerrno>

#include "module_frame.h"
#include "module_support/export.h"
#include "module_support/lock_hold.h"

namespace {

constexpr char kTag[] = "lights.nemora";

constexpr char kLcd[] = "/sys/class/leds/lcd-backlight/brightness";
constexpr char kButton[] = "/sys/class/leds/button-backlight/brightness";
constexpr char kRed[] = "/sys/class/leds/red/brightness";
constexpr char kGreen[] = "/sys/class/leds/green/brightness";
constexpr char kRedBlink[] = "/sys/class/leds/red/blink";
constexpr char kGreenBlink[] = "/sys/class/leds/green/blink";

pthread_once_t g_init_once = PTHREAD_ONCE_INIT;
// Default attributes, statically initialised (see init_globals).
pthread_mutex_t g_lock = PTHREAD_MUTEX_INITIALIZER;

// Guarded by g_lock.
light_state_t g_notification_state = {};
light_state_t g_battery_state = {};
module_frame::LedWriter g_int_writer = {
    {.tag = kTag, .format = "write_int failed to open %s\n", .logged = false}};
module_frame::LedWriter g_string_writer = {
    {.tag = kTag, .format = "write_string failed to open %s\n", .logged = false}};

void apply_indicator_locked(const light_state_t& state) {
    const char* blink = state.flashMode != LIGHT_FLASH_NONE ? "1" : "0";
    module_frame::write_line(g_string_writer, kRedBlink, blink);
    module_frame::write_line(g_string_writer, kGreenBlink, blink);
    module_frame::write_int(g_int_writer, kRed,
                            static_cast<int>(module_frame::red_of(state.color)));
    module_frame::write_int(g_int_writer, kGreen,
                            static_cast<int>(module_frame::green_of(state.color)));
}

// Stores the request in *stored and shows a lit notification, else the
// battery state.
int apply_indicator_request(light_state_t* stored, const light_state_t* state) {
    if (state == nullptr) return -EINVAL;
    module_support::Hold hold(g_lock);
    *stored = *state;
    apply_indicator_locked(module_frame::is_lit(g_notification_state.color) ? g_notification_state
                                                                            : g_battery_state);
    return 0;
}

int apply_backlight(light_device_t*, const light_state_t* state) {
    if (state == nullptr) return -EINVAL;
    const int level = module_frame::color_to_level(state->color);
    module_support::Hold hold(g_lock);
    return module_frame::write_int(g_int_writer, kLcd, level);
}

int apply_buttons(light_device_t*, const light_state_t* state) {
    if (state == nullptr) return -EINVAL;
    module_support::Hold hold(g_lock);
    module_frame::write_int(g_int_writer, kButton, module_frame::is_lit(state->color) ? 1 : 0);
    return 0;
}

int apply_battery(light_device_t*, const light_state_t* state) {
    return apply_indicator_request(&g_battery_state, state);
}

int apply_notifications(light_device_t*, const light_state_t* state) {
    return apply_indicator_request(&g_notification_state, state);
}

const module_frame::NamedLight kLights[] = {
    {LIGHT_ID_BACKLIGHT, apply_backlight},
    {LIGHT_ID_BUTTONS, apply_buttons},
    {LIGHT_ID_BATTERY, apply_battery},
    {LIGHT_ID_NOTIFICATIONS, apply_notifications},
};

}  // namespace

// The lock has default attributes and is statically initialised, so there is
// nothing left to set up; the host may call this again without harm.
extern "C" MODULE_EXPORT void init_globals(void) {}

namespace {

const module_frame::LightsModule kModule = {kLights, sizeof kLights / sizeof kLights[0],
                                            &g_init_once, init_globals};

hw_module_methods_t g_methods = {module_frame::lights_device_open<kModule>};

}  // namespace

extern "C" {

// Paths of the LED files, published for the framework.
MODULE_EXPORT extern const char* const LCD_BACKLIGHT_FILE;
MODULE_EXPORT extern const char* const BUTTON_BACKLIGHT_FILE;
MODULE_EXPORT extern const char* const RED_LED_FILE;
MODULE_EXPORT extern const char* const GREEN_LED_FILE;
MODULE_EXPORT extern const char* const RED_LED_FILE_TRIGGER;
MODULE_EXPORT extern const char* const GREEN_LED_FILE_TRIGGER;

const char* const LCD_BACKLIGHT_FILE = kLcd;
const char* const BUTTON_BACKLIGHT_FILE = kButton;
const char* const RED_LED_FILE = kRed;
const char* const GREEN_LED_FILE = kGreen;
const char* const RED_LED_FILE_TRIGGER = kRedBlink;
const char* const GREEN_LED_FILE_TRIGGER = kGreenBlink;

constinit MODULE_EXPORT hw_module_t HAL_MODULE_INFO_SYM =
    module_frame::lights_record("corvet lights module", "Orrin Vale", &g_methods);

}  // extern "C"
