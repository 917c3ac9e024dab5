/*
 * The frame that the lights modules share: opening a device record for a
 * named light, closing it, the colour helpers, and the LED file writers that
 * report their first open failure once per process. What the power module
 * shares with them is in module_support.
 *
 * Everything here is internal to the module that links it (hidden
 * visibility); each module has its own copy of every flag it hands in.
 */
#ifndef LIGHTS_MODULE_FRAME_H
#define LIGHTS_MODULE_FRAME_H

#include <hardware/lights.h>
#include <pthread.h>
#include <stddef.h>
#include <stdint.h>

#include "module_support/attribute_file.h"

namespace module_frame {

using SetLight = int (*)(light_device_t* device, const light_state_t* state);

/* One light a module serves: the name the light service opens it by and the
 * operation behind its set_light. */
struct NamedLight {
    const char* name;
    SetLight set_light;
};

/* What a lights module hands the frame: its lights, compared in this order,
 * and the one-time initialisation that the first accepted open runs. */
struct LightsModule {
    const NamedLight* lights;
    size_t light_count;
    pthread_once_t* init_once;
    void (*init)(void);
};

/* Opens the light called name: -EINVAL (-22) for a null name or out-pointer
 * or a name the module does not serve (nothing initialised, *device left as
 * it was); -ENOMEM when the record cannot be allocated (no device handed
 * out). Otherwise runs the module's initialisation once, stores a zeroed
 * record filled with the tag, version 0, module, close operation and the
 * name's set operation in *device and returns 0. */
int open_light(const LightsModule& lights, const hw_module_t* module, const char* name,
               hw_device_t** device);

/* The open operation of a module's method table: open_light for the module
 * given as the template argument. */
template <const LightsModule& module_lights>
int lights_device_open(const hw_module_t* module, const char* name, hw_device_t** device) {
    return open_light(module_lights, module, name, device);
}

/* A lights module's record: tag, module API version 1, HAL API version 0,
 * id "lights", the given name, author and method table, the rest zero. */
constexpr hw_module_t lights_record(const char* name, const char* author,
                                    hw_module_methods_t* methods) {
    return hw_module_t{
        HARDWARE_MODULE_TAG, 1, 0, LIGHTS_HARDWARE_MODULE_ID, name, author, methods, nullptr, {}};
}

/* Frees a record handed out by open_light (null is allowed); returns 0. */
int close_light(hw_device_t* device);

/* The colour's 8-bit components (alpha is never one of them). */
constexpr uint32_t red_of(uint32_t color) {
    return (color >> 16) & 0xFFu;
}
constexpr uint32_t green_of(uint32_t color) {
    return (color >> 8) & 0xFFu;
}
constexpr uint32_t blue_of(uint32_t color) {
    return color & 0xFFu;
}

/* True when any of red, green and blue is non-zero. */
constexpr bool is_lit(uint32_t color) {
    return (color & 0x00FFFFFFu) != 0;
}

/* Perceived brightness 0..255: the weights 77, 150 and 29 add up to 256. */
constexpr int color_to_level(uint32_t color) {
    return static_cast<int>((77u * red_of(color) + 150u * green_of(color) + 29u * blue_of(color)) >>
                            8);
}

/* A writer of LED files: one line per write, through a file opened for
 * reading and writing and closed again. Its first failure to open a file is
 * logged through open_failure; later ones are silent. Callers hold the
 * module's lock, which guards the report. */
struct LedWriter {
    module_support::FirstOpenFailure open_failure;
};

/* Writes text followed by a newline (at most 18 characters of text, the line
 * fits 20 bytes). Returns 0 or a negated errno (-EINVAL for a longer text). */
int write_line(LedWriter& writer, const char* path, const char* text);

/* Writes value as a decimal line. Returns 0 or a negated errno. */
int write_int(LedWriter& writer, const char* path, int value);

}  // namespace module_frame

#endif /* LIGHTS_MODULE_FRAME_H */
