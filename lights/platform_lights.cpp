/*
 * lights.platform: the platform's lights module. Serves the LCD, keyboard and
 * button backlights, the battery and notification indicators (red and green
 * LEDs, or amber and green where an amber LED exists) and attention, which
 * shows on the jogball backlight where there is one.
 */
#include <android/log.h>
#include <hardware/lights.h>
#include <pthread.h>
#include <unistd.h>

#include <cerrno>

#include "module_frame.h"
#include "module_support/export.h"
#include "module_support/lock_hold.h"

namespace {

// Log tag for the indicator trace lines; g_writer also carries it for its open-failure message, so
// the tests filter both by "lights".
constexpr char kTag[] = "lights";

// LED-class sysfs attributes. write_int writes a decimal value to one of them, and the extern "C"
// constants at the end point at these same arrays.
constexpr char kLcd[] = "/sys/class/leds/lcd-backlight/brightness";
constexpr char kKeyboard[] = "/sys/class/leds/keyboard-backlight/brightness";
constexpr char kButton[] = "/sys/class/leds/button-backlight/brightness";
constexpr char kJogball[] = "/sys/class/leds/jogball-backlight/brightness";
constexpr char kRed[] = "/sys/class/leds/red/brightness";
constexpr char kGreen[] = "/sys/class/leds/green/brightness";
constexpr char kAmber[] = "/sys/class/leds/amber/brightness";
constexpr char kRedBlink[] = "/sys/class/leds/red/blink";
constexpr char kGreenBlink[] = "/sys/class/leds/green/blink";
constexpr char kAmberBlink[] = "/sys/class/leds/amber/blink";
constexpr char kBlue[] = "/sys/class/leds/blue/brightness";
constexpr char kRedPwm[] = "/sys/class/leds/red/grppwm";
constexpr char kRedFreq[] = "/sys/class/leds/red/grpfreq";
constexpr char kGreenPwm[] = "/sys/class/leds/green/grppwm";
constexpr char kGreenFreq[] = "/sys/class/leds/green/grpfreq";

// Attention's on time that means "show only while the screen is dark".
constexpr int kAttentionWhileDark = 7;
// Attention's on time that leaves the jogball alone.
constexpr int kAttentionUntouched = -1;
// What a lit indicator LED is driven with.
constexpr int kIndicatorOn = 15;

// Paired with init_globals in kModule below.
pthread_once_t g_init_once = PTHREAD_ONCE_INIT;
// Default attributes; statically initialised so that init_globals, which
// the host may call again, never re-initialises a mutex in use.
pthread_mutex_t g_lock = PTHREAD_MUTEX_INITIALIZER;

// Everything below is guarded by g_lock.
bool g_has_jogball = false;
// Set only by init_globals from write-access probes. Until then both are false, so the jogball is
// never refreshed and the indicators use the red/green path.
bool g_has_amber = false;
// Last level written to the LCD, read by refresh_jogball_locked. It starts at 255, so the screen
// counts as lit until the first backlight request.
int g_lcd_level = 255;
// Taken from flashOnMS of the last HARDWARE attention request, or set to 0 by a NONE request. Any
// other mode keeps the previous value.
int g_attention_value = 0;
// Whole copies of the last requests. On every battery or notification call,
// apply_indicator_precedence_locked picks one of them again.
light_state_t g_notification_state = {};
light_state_t g_battery_state = {};
// Compare cache for apply_indicator_locked: when colour, on time and off time all match the last
// shown state, nothing is written or logged.
uint32_t g_last_color = 0x00000123;
int g_last_on_ms = 0;
int g_last_off_ms = 0;
// Shared by every write_int call; the format names the path that failed to open. The faults test
// shows this message logged once for the module's life.
module_frame::LedWriter g_writer = {
    {.tag = kTag, .format = "write_int failed to open %s\n", .logged = false}};

// Each sysfs write goes through here so that all of them share g_writer. apply_backlight and
// apply_on_off hand its result back, e.g. -EACCES for a read-only file.
int write_int(const char* path, int value) {
    return module_frame::write_int(g_writer, path, value);
}

// Caller holds g_lock and has checked g_has_jogball. In while-dark mode a backlight of 0 writes 7
// and any other level writes 0, so the jogball follows the screen. -1 writes nothing. Every other
// value, 0 included, is written as given.
void refresh_jogball_locked() {
    const int v = g_attention_value;
    if (v == kAttentionWhileDark) {
        write_int(kJogball, g_lcd_level == 0 ? kAttentionWhileDark : 0);
    } else if (v != kAttentionUntouched) {
        write_int(kJogball, v);
    }
}

// Caller holds g_lock. Only TIMED keeps its times: a HARDWARE state with flashOnMS 500 is cached
// and compared as 0/0, i.e. steady.
void apply_indicator_locked(const light_state_t& state) {
    const bool timed = state.flashMode == LIGHT_FLASH_TIMED;
    const int on = timed ? state.flashOnMS : 0;
    const int off = timed ? state.flashOffMS : 0;
    // The cache is updated before any write. A request whose write fails is therefore not written
    // again when repeated unchanged.
    if (on == g_last_on_ms && off == g_last_off_ms && state.color == g_last_color) return;
    g_last_color = state.color;
    g_last_on_ms = on;
    g_last_off_ms = off;

    // Only whether a component is non-zero matters. 0x00804020 drives red and green with 15 each,
    // while 0x000000FF (blue only) leaves both dark.
    const uint32_t r = module_frame::red_of(state.color);
    const uint32_t g = module_frame::green_of(state.color);
    const int red = r != 0 ? kIndicatorOn : 0;
    const int green = g != 0 ? kIndicatorOn : 0;

    // With amber, red wins over green: 0x00FFFF00 lights amber with 1 and writes 0 to green. These
    // LEDs get 1/0 rather than kIndicatorOn.
    if (!g_has_amber) {
        write_int(kRed, red);
        write_int(kGreen, green);
    } else if (r != 0) {
        write_int(kAmber, 1);
        write_int(kGreen, 0);
    } else if (g != 0) {
        write_int(kAmber, 0);
        write_int(kGreen, 1);
    } else {
        write_int(kGreen, 0);
        write_int(kAmber, 0);
    }

    // Both times must be positive, so TIMED 500/0 stays steady.
    const int blink = on > 0 && off > 0 ? 1 : 0;
    __android_log_print(ANDROID_LOG_ERROR, kTag, "  red=%d", red);
    __android_log_print(ANDROID_LOG_ERROR, kTag, "  green=%d", green);
    __android_log_print(ANDROID_LOG_ERROR, kTag, "  blink=%d", blink);

    // With amber, only the amber blink file is written. Without amber, a blink file gets 1 only if
    // its LED is lit, so a dark LED never blinks; a steady state writes 0 to both.
    if (g_has_amber) {
        write_int(kAmberBlink, blink);
    } else if (blink == 1) {
        write_int(kRedBlink, red != 0 ? 1 : 0);
        write_int(kGreenBlink, green != 0 ? 1 : 0);
    } else {
        write_int(kRedBlink, 0);
        write_int(kGreenBlink, 0);
    }
}

// The indicator shows a lit notification, else the battery state.
void apply_indicator_precedence_locked() {
    // A notification that is_lit reports dark hands the indicator back to the stored battery
    // state.
    apply_indicator_locked(module_frame::is_lit(g_notification_state.color) ? g_notification_state
                                                                            : g_battery_state);
}

// The level is derived before the lock is taken. The jogball is refreshed after g_lcd_level is
// updated because while-dark mode reads the new level. The LCD write result is returned.
int apply_backlight(light_device_t*, const light_state_t* state) {
    if (state == nullptr) return -EINVAL;
    const int level = module_frame::color_to_level(state->color);
    module_support::Hold hold(g_lock);
    g_lcd_level = level;
    const int rc = write_int(kLcd, level);
    if (g_has_jogball) refresh_jogball_locked();
    return rc;
}

// On/off only: any lit colour writes 255, anything else 0, and the write result is returned.
int apply_on_off(const char* path, const light_state_t* state) {
    if (state == nullptr) return -EINVAL;
    module_support::Hold hold(g_lock);
    return write_int(path, module_frame::is_lit(state->color) ? 255 : 0);
}

int apply_keyboard(light_device_t*, const light_state_t* state) {
    return apply_on_off(kKeyboard, state);
}

int apply_buttons(light_device_t*, const light_state_t* state) {
    return apply_on_off(kButton, state);
}

// The state is stored before precedence is applied, so a notification that later goes dark shows
// it.
int apply_battery(light_device_t*, const light_state_t* state) {
    if (state == nullptr) return -EINVAL;
    module_support::Hold hold(g_lock);
    g_battery_state = *state;
    if (g_has_jogball) apply_indicator_locked(*state);
    apply_indicator_precedence_locked();
    return 0;
}

// The stored notification wins over the battery only while it is lit. The jogball refresh reuses
// the current attention value and LCD level.
int apply_notifications(light_device_t*, const light_state_t* state) {
    if (state == nullptr) return -EINVAL;
    module_support::Hold hold(g_lock);
    g_notification_state = *state;
    if (g_has_jogball) refresh_jogball_locked();
    apply_indicator_precedence_locked();
    return 0;
}

// TIMED and other modes leave g_attention_value unchanged, but the jogball is still refreshed with
// it. flashOnMS 7 or -1 select the special cases in refresh_jogball_locked.
int apply_attention(light_device_t*, const light_state_t* state) {
    if (state == nullptr) return -EINVAL;
    module_support::Hold hold(g_lock);
    if (state->flashMode == LIGHT_FLASH_HARDWARE) {
        g_attention_value = state->flashOnMS;
    } else if (state->flashMode == LIGHT_FLASH_NONE) {
        g_attention_value = 0;
    }
    if (g_has_jogball) refresh_jogball_locked();
    return 0;
}

// Light ID to handler table, handed to module_frame through kModule.
const module_frame::NamedLight kLights[] = {
    {LIGHT_ID_BACKLIGHT, apply_backlight},
    {LIGHT_ID_KEYBOARD, apply_keyboard},
    {LIGHT_ID_BUTTONS, apply_buttons},
    {LIGHT_ID_BATTERY, apply_battery},
    {LIGHT_ID_NOTIFICATIONS, apply_notifications},
    {LIGHT_ID_ATTENTION, apply_attention},
};

}  // namespace

// Probes write access outside the lock, then publishes both flags under g_lock. The exports test
// calls it again while lights are in use, and each call probes again. A file that exists but is
// read-only counts as absent.
extern "C" MODULE_EXPORT void init_globals(void) {
    const bool jogball = access(kJogball, W_OK) == 0;
    const bool amber = access(kAmber, W_OK) == 0;
    module_support::Hold hold(g_lock);
    g_has_jogball = jogball;
    g_has_amber = amber;
}

namespace {

// The count comes from the array itself, so a row added to kLights needs no other change.
const module_frame::LightsModule kModule = {kLights, sizeof kLights / sizeof kLights[0],
                                            &g_init_once, init_globals};

hw_module_methods_t g_methods = {module_frame::lights_device_open<kModule>};

}  // namespace

extern "C" {

// Paths of the LED files, published for the framework.
MODULE_EXPORT extern const char* const LCD_FILE;
// Each constant points at the matching k-string above, so both names always give the same path;
// the exports test compares every one.
MODULE_EXPORT extern const char* const KEYBOARD_FILE;
MODULE_EXPORT extern const char* const BUTTON_FILE;
MODULE_EXPORT extern const char* const TRACKBALL_FILE;
MODULE_EXPORT extern const char* const RED_LED_FILE;
MODULE_EXPORT extern const char* const GREEN_LED_FILE;
MODULE_EXPORT extern const char* const AMBER_LED_FILE;
MODULE_EXPORT extern const char* const RED_BLINK_FILE;
MODULE_EXPORT extern const char* const GREEN_BLINK_FILE;
MODULE_EXPORT extern const char* const AMBER_BLINK_FILE;
MODULE_EXPORT extern const char* const BLUE_LED_FILE;
MODULE_EXPORT extern const char* const RED_PWM_FILE;
MODULE_EXPORT extern const char* const RED_FREQ_FILE;
MODULE_EXPORT extern const char* const GREEN_PWM_FILE;
MODULE_EXPORT extern const char* const GREEN_FREQ_FILE;

const char* const LCD_FILE = kLcd;
const char* const KEYBOARD_FILE = kKeyboard;
const char* const BUTTON_FILE = kButton;
const char* const TRACKBALL_FILE = kJogball;
const char* const RED_LED_FILE = kRed;
const char* const GREEN_LED_FILE = kGreen;
const char* const AMBER_LED_FILE = kAmber;
const char* const RED_BLINK_FILE = kRedBlink;
const char* const GREEN_BLINK_FILE = kGreenBlink;
const char* const AMBER_BLINK_FILE = kAmberBlink;
const char* const BLUE_LED_FILE = kBlue;
const char* const RED_PWM_FILE = kRedPwm;
const char* const RED_FREQ_FILE = kRedFreq;
const char* const GREEN_PWM_FILE = kGreenPwm;
const char* const GREEN_FREQ_FILE = kGreenFreq;

// constinit requires the record to be constant-initialised, so it is complete before any dynamic
// initialiser runs, and lights_record must be usable in a constant expression.
constinit MODULE_EXPORT hw_module_t HAL_MODULE_INFO_SYM =
    module_frame::lights_record("Vantor V7K lights Module", "Halvery, Inc.", &g_methods);

}  // extern "C"
