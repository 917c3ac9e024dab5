/* Lights hardware modules: device names, the light state and the device record. */
#ifndef HARDWARE_LIGHTS_H
#define HARDWARE_LIGHTS_H

#include <hardware/hardware.h>

#ifdef __cplusplus
extern "C" {
#endif

#define LIGHTS_HARDWARE_MODULE_ID "lights"

/* Names of the logical lights that the light service opens. */
#define LIGHT_ID_BACKLIGHT "backlight"
#define LIGHT_ID_KEYBOARD "keyboard"
#define LIGHT_ID_BUTTONS "buttons"
#define LIGHT_ID_BATTERY "battery"
#define LIGHT_ID_NOTIFICATIONS "notifications"
#define LIGHT_ID_ATTENTION "attention"

/* Flash modes. */
#define LIGHT_FLASH_NONE 0
#define LIGHT_FLASH_TIMED 1
#define LIGHT_FLASH_HARDWARE 2

/* Brightness modes. */
#define BRIGHTNESS_MODE_USER 0
#define BRIGHTNESS_MODE_SENSOR 1

/* A light's wanted state: five 32-bit fields. */
typedef struct light_state_t {
    uint32_t color;         /* 0xAARRGGBB */
    int32_t flashMode;      /* LIGHT_FLASH_* */
    int32_t flashOnMS;      /* on time of a timed flash, ms */
    int32_t flashOffMS;     /* off time of a timed flash, ms */
    int32_t brightnessMode; /* BRIGHTNESS_MODE_* */
} light_state_t;

/* The device record of one opened light. */
typedef struct light_device_t {
    struct hw_device_t common;
    int (*set_light)(struct light_device_t* dev, const struct light_state_t* state);
} light_device_t;

HW_STATIC_ASSERT(sizeof(light_state_t) == 20, "light state is five words");
HW_STATIC_ASSERT(offsetof(light_state_t, color) == 0, "color");
HW_STATIC_ASSERT(offsetof(light_state_t, flashMode) == 4, "flashMode");
HW_STATIC_ASSERT(offsetof(light_state_t, flashOnMS) == 8, "flashOnMS");
HW_STATIC_ASSERT(offsetof(light_state_t, flashOffMS) == 12, "flashOffMS");
HW_STATIC_ASSERT(offsetof(light_state_t, brightnessMode) == 16, "brightnessMode");
#if UINTPTR_MAX == 0xFFFFFFFFu
HW_STATIC_ASSERT(sizeof(light_device_t) == 68, "light device record");
HW_STATIC_ASSERT(offsetof(light_device_t, set_light) == 64, "set_light");
#endif

#ifdef __cplusplus
}
#endif

#endif /* HARDWARE_LIGHTS_H */
