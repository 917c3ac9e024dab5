/*
 * Host hardware-module loader: does what the handset's loader does, so that
 * tests and the demo load built modules as the framework would.
 */
#ifndef HWLOADER_HWLOADER_H
#define HWLOADER_HWLOADER_H

#include <stddef.h>

#include <hardware/hardware.h>

#ifdef __cplusplus
extern "C" {
#endif

/* Loads "<dir>/<id>.<variant>.so", looks up the data symbol HMI, checks its
 * tag and id, records the library handle in the record's dso field and
 * stores the record in *module. Returns 0, or a negated errno: -ENOENT when
 * the file is missing, -ENOEXEC when it cannot be loaded, -EINVAL when it
 * exports no HMI or a record with a wrong tag or id, -ENAMETOOLONG. On
 * failure, error (if not null) receives a one-line reason. */
int hwloader_load(const char* dir, const char* id, const char* variant,
                  const struct hw_module_t** module, char* error, size_t error_size);

/* Unloads a module loaded by hwloader_load (the framework never does; tests
 * use it to start from a fresh module state). Returns 0 or -EINVAL. */
int hwloader_unload(const struct hw_module_t* module);

#ifdef __cplusplus
}
#endif

#endif /* HWLOADER_HWLOADER_H */
