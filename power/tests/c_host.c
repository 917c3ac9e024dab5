/* Calls the module as a C host does: any hint number converts to the
 * enumeration in C, which a C++ caller could not do for numbers outside it. */
#include "c_host.h"

void c_host_power_hint(struct power_module_t* module, int hint, void* data) {
    module->powerHint(module, (power_hint_t)hint, data);
}
