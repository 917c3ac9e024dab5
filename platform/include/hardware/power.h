/* Power hardware module: the module record with its three operations. */
#ifndef HARDWARE_POWER_H
#define HARDWARE_POWER_H

#include <hardware/hardware.h>

#ifdef __cplusplus
extern "C" {
#endif

#define POWER_HARDWARE_MODULE_ID "power"

/* Hint numbers in the platform's numbering; the framework may pass others. */
typedef enum {
    POWER_HINT_INTERACTION = 2, /* the user touched the screen */
} power_hint_t;

/* The power module is never opened: the host calls these through the record. */
typedef struct power_module_t {
    struct hw_module_t common;
    void (*init)(struct power_module_t* module);
    void (*setInteractive)(struct power_module_t* module, int on);
    void (*powerHint)(struct power_module_t* module, power_hint_t hint, void* data);
} power_module_t;

#if UINTPTR_MAX == 0xFFFFFFFFu
HW_STATIC_ASSERT(sizeof(power_hint_t) == 4, "hint travels as a word");
HW_STATIC_ASSERT(sizeof(power_module_t) == 140, "power module record");
HW_STATIC_ASSERT(offsetof(power_module_t, init) == 128, "init");
HW_STATIC_ASSERT(offsetof(power_module_t, setInteractive) == 132, "setInteractive");
HW_STATIC_ASSERT(offsetof(power_module_t, powerHint) == 136, "powerHint");
#endif

#ifdef __cplusplus
}
#endif

#endif /* HARDWARE_POWER_H */
