/*
 * Loads a hardware module library from "<dir>/<id>.<variant>.so", checks the record it exports
 * under HMI and hands that record back. Unloading closes the handle stored in the record. Every
 * failure goes through fail(), which fills the caller's error buffer and returns the negated
 * errno, and each failure after dlopen closes the handle first, so *module is left null.
 */
#include "hwloader/hwloader.h"

#include <dlfcn.h>
#include <limits.h>
#include <unistd.h>

#include <cerrno>
#include <cstdarg>
#include <cstdio>
#include <cstring>

namespace {

// Formats the reason only when there is a buffer with room; vsnprintf truncates long reasons.
// Returns -err so each caller can return the result directly.
int fail(int err, char* error, size_t size, const char* fmt, ...) {
    if (error != nullptr && size > 0) {
        va_list ap;
        va_start(ap, fmt);
        std::vsnprintf(error, size, fmt, ap);
        va_end(ap);
    }
    return -err;
}

}  // namespace

extern "C" int hwloader_load(const char* dir, const char* id, const char* variant,
                             const hw_module_t** module, char* error, size_t error_size) {
    if (dir == nullptr || id == nullptr || variant == nullptr || module == nullptr) {
        return fail(EINVAL, error, error_size, "missing argument");
    }
    *module = nullptr;
    char path[PATH_MAX];
    const int n = std::snprintf(path, sizeof path, "%s/%s.%s.so", dir, id, variant);
    // A negative n is an encoding error, and n equal to or above the buffer size means the path
    // was cut short. Both are reported as too long rather than trying a truncated path.
    if (n < 0 || static_cast<size_t>(n) >= sizeof path) {
        return fail(ENAMETOOLONG, error, error_size, "path too long");
    }
    // Checked before dlopen so that a missing file gives -ENOENT with strerror's reason; otherwise
    // it would come back as a dlopen failure (-ENOEXEC).
    if (access(path, R_OK) != 0) {
        return fail(ENOENT, error, error_size, "%s: %s", path, std::strerror(errno));
    }
    void* handle = dlopen(path, RTLD_NOW);
    if (handle == nullptr) {
        return fail(ENOEXEC, error, error_size, "%s", dlerror());
    }
    auto* hmi = static_cast<hw_module_t*>(dlsym(handle, HAL_MODULE_INFO_SYM_AS_STR));
    if (hmi == nullptr) {
        dlclose(handle);
        return fail(EINVAL, error, error_size, "%s: no symbol %s", path,
                    HAL_MODULE_INFO_SYM_AS_STR);
    }
    if (hmi->tag != HARDWARE_MODULE_TAG) {
        // The tag is copied first because hmi points into the library's memory, which dlclose may
        // unmap before the message is formatted.
        const unsigned tag = hmi->tag;
        dlclose(handle);
        return fail(EINVAL, error, error_size, "%s: tag 0x%08x is not 0x%08x", path, tag,
                    static_cast<unsigned>(HARDWARE_MODULE_TAG));
    }
    if (hmi->id == nullptr || std::strcmp(hmi->id, id) != 0) {
        dlclose(handle);
        return fail(EINVAL, error, error_size, "%s: module id does not match %s", path, id);
    }
    // The handle is stored in the module's own record; hwloader_unload reads it back from there.
    hmi->dso = handle;
    *module = hmi;
    return 0;
}

extern "C" int hwloader_unload(const hw_module_t* module) {
    if (module == nullptr || module->dso == nullptr) return -EINVAL;
    void* handle = module->dso;
    // dso is cleared before dlclose, so a second unload of the same record returns -EINVAL instead
    // of closing the handle again.
    const_cast<hw_module_t*>(module)->dso = nullptr;
    return dlclose(handle) == 0 ? 0 : -EINVAL;
}
