/* A C host for the power module's hint operation. */
#ifndef POWER_TESTS_C_HOST_H
#define POWER_TESTS_C_HOST_H

#include <hardware/power.h>

#ifdef __cplusplus
extern "C" {
#endif

/* Calls module->powerHint with any hint number. */
void c_host_power_hint(struct power_module_t* module, int hint, void* data);

#ifdef __cplusplus
}
#endif

#endif
