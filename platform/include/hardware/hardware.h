/*
 * Hardware-module ABI: the records that a module exports and that the
 * module loader and the framework read. Layouts are fixed for 32-bit ARM;
 * 64-bit hosts get the natural layout of the same declarations.
 */
#ifndef HARDWARE_HARDWARE_H
#define HARDWARE_HARDWARE_H

#include <stddef.h>
#include <stdint.h>

#ifdef __cplusplus
extern "C" {
#define HW_STATIC_ASSERT(cond, msg) static_assert(cond, msg)
#else
#define HW_STATIC_ASSERT(cond, msg) _Static_assert(cond, msg)
#endif

/* Four characters packed with the first in the top byte. */
#define HW_MAKE_TAG(a, b, c, d) \
    (((uint32_t)(a) << 24) | ((uint32_t)(b) << 16) | ((uint32_t)(c) << 8) | (uint32_t)(d))

#define HARDWARE_MODULE_TAG HW_MAKE_TAG('H', 'W', 'M', 'T') /* 0x48574D54 */
#define HARDWARE_DEVICE_TAG HW_MAKE_TAG('H', 'W', 'D', 'T') /* 0x48574454 */

/* Name of the data symbol under which a module exports its record. */
#define HAL_MODULE_INFO_SYM HMI
#define HAL_MODULE_INFO_SYM_AS_STR "HMI"

struct hw_module_t;
struct hw_module_methods_t;
struct hw_device_t;

/* The module record: 32 words on 32-bit ARM. */
typedef struct hw_module_t {
    uint32_t tag;                        /* HARDWARE_MODULE_TAG */
    uint16_t module_api_version;         /* the module's own version */
    uint16_t hal_api_version;            /* version of this record's layout */
    const char* id;                      /* module id, e.g. "lights" */
    const char* name;                    /* human-readable name */
    const char* author;                  /* who wrote it */
    struct hw_module_methods_t* methods; /* the module's method table */
    void* dso;                           /* filled by the loader: its handle */
    uint32_t reserved[25];               /* zero */
} hw_module_t;

/* The method table: how the framework opens a device of the module. */
typedef struct hw_module_methods_t {
    int (*open)(const struct hw_module_t* module, const char* id, struct hw_device_t** device);
} hw_module_methods_t;

/* Header of every device record handed out by a module's open. */
typedef struct hw_device_t {
    uint32_t tag;                             /* HARDWARE_DEVICE_TAG */
    uint32_t version;                         /* device API version */
    struct hw_module_t* module;               /* module that opened this device */
    uint32_t reserved[12];                    /* zero */
    int (*close)(struct hw_device_t* device); /* frees the record */
} hw_device_t;

#if UINTPTR_MAX == 0xFFFFFFFFu
HW_STATIC_ASSERT(sizeof(hw_module_t) == 128, "module record is 32 words");
HW_STATIC_ASSERT(offsetof(hw_module_t, tag) == 0, "tag");
HW_STATIC_ASSERT(offsetof(hw_module_t, module_api_version) == 4, "module_api_version");
HW_STATIC_ASSERT(offsetof(hw_module_t, hal_api_version) == 6, "hal_api_version");
HW_STATIC_ASSERT(offsetof(hw_module_t, id) == 8, "id");
HW_STATIC_ASSERT(offsetof(hw_module_t, name) == 12, "name");
HW_STATIC_ASSERT(offsetof(hw_module_t, author) == 16, "author");
HW_STATIC_ASSERT(offsetof(hw_module_t, methods) == 20, "methods");
HW_STATIC_ASSERT(offsetof(hw_module_t, dso) == 24, "dso");
HW_STATIC_ASSERT(offsetof(hw_module_t, reserved) == 28, "reserved");
HW_STATIC_ASSERT(sizeof(hw_module_methods_t) == 4, "method table");
HW_STATIC_ASSERT(sizeof(hw_device_t) == 64, "device record");
HW_STATIC_ASSERT(offsetof(hw_device_t, tag) == 0, "tag");
HW_STATIC_ASSERT(offsetof(hw_device_t, version) == 4, "version");
HW_STATIC_ASSERT(offsetof(hw_device_t, module) == 8, "module");
HW_STATIC_ASSERT(offsetof(hw_device_t, reserved) == 12, "reserved");
HW_STATIC_ASSERT(offsetof(hw_device_t, close) == 60, "close");
#endif

#ifdef __cplusplus
}
#endif

#endif /* HARDWARE_HARDWARE_H */
