/* A minimal hardware module for the loader's tests, written in C as modules
 * may be. Built several times with different TEST_* definitions. All three
 * ABI headers are included so that they are checked as C as well. */
#include <hardware/hardware.h>
#include <hardware/lights.h>
#include <hardware/power.h>
#include <stdlib.h>
#include <string.h>

#ifndef TEST_TAG
#define TEST_TAG HARDWARE_MODULE_TAG
#endif
#ifndef TEST_ID
#define TEST_ID "testhw"
#endif

static int close_device(struct hw_device_t* dev) {
    free(dev);
    return 0;
}

static int open_device(const struct hw_module_t* module, const char* name,
                       struct hw_device_t** device) {
    if (strcmp(name, "thing") != 0) return -22;
    struct hw_device_t* dev = calloc(1, sizeof *dev);
    if (dev == NULL) return -12;
    dev->tag = HARDWARE_DEVICE_TAG;
    dev->module = (struct hw_module_t*)module;
    dev->close = close_device;
    *device = dev;
    return 0;
}

static struct hw_module_methods_t methods = {.open = open_device};

#ifndef TEST_NO_HMI
struct hw_module_t HAL_MODULE_INFO_SYM = {
    .tag = TEST_TAG,
    .module_api_version = 1,
    .hal_api_version = 0,
    .id = TEST_ID,
    .name = "loader test module",
    .author = "tests",
    .methods = &methods,
};
#else
/* Something else, so that the library is not empty. */
struct hw_module_methods_t* not_hmi = &methods;
#endif
