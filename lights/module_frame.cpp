/*
 * Opening a light looks the requested name up in the module's table, runs the module's one-time
 * initialisation and hands out a zeroed light_device_t whose close operation frees it again. The
 * writers format one newline-terminated line in a 20-byte buffer and pass it to write_buffer,
 * which opens the attribute file, writes, closes it and returns 0 or a negated errno.
 */
#include "module_frame.h"

#include <fcntl.h>
#include <unistd.h>

#include <cerrno>
#include <cstdio>
#include <cstdlib>
#include <cstring>

namespace module_frame {

int open_light(const LightsModule& lights, const hw_module_t* module, const char* name,
               hw_device_t** device) {
    if (name == nullptr || device == nullptr) return -EINVAL;
    SetLight set_light = nullptr;
    // The loop stops at the first match, so with duplicate names the earlier entry wins.
    for (size_t i = 0; i < lights.light_count && set_light == nullptr; ++i) {
        if (std::strcmp(name, lights.lights[i].name) == 0) set_light = lights.lights[i].set_light;
    }
    if (set_light == nullptr) return -EINVAL;

    // Initialisation runs only once a name is accepted, so a rejected open initialises nothing.
    pthread_once(lights.init_once, lights.init);

    auto* dev = static_cast<light_device_t*>(std::calloc(1, sizeof(light_device_t)));
    if (dev == nullptr) return -ENOMEM;
    dev->common.tag = HARDWARE_DEVICE_TAG;
    dev->common.version = 0;
    dev->common.module = const_cast<hw_module_t*>(module);
    dev->common.close = close_light;
    dev->set_light = set_light;
    *device = &dev->common;
    return 0;
}

int close_light(hw_device_t* device) {
    // The header is the record's first member, so this is the address open
    // allocated.
    std::free(device);
    return 0;
}

namespace {

int write_buffer(LedWriter& writer, const char* path, const char* line, size_t size) {
    const int fd = module_support::open_attribute(path, O_RDWR);
    if (fd < 0) {
        // errno is saved before the report, so the value returned is the open's error whatever the
        // report does.
        const int err = errno;
        module_support::report_open_failure(writer.open_failure, path);
        return -err;
    }
    const int rc = module_support::write_value(fd, line, size) == 0 ? 0 : -errno;
    close(fd);
    return rc;
}

}  // namespace

int write_line(LedWriter& writer, const char* path, const char* text) {
    char line[20];
    const int n = std::snprintf(line, sizeof line, "%s\n", text);
    if (n < 0 || static_cast<size_t>(n) >= sizeof line) return -EINVAL;
    return write_buffer(writer, path, line, static_cast<size_t>(n));
}

int write_int(LedWriter& writer, const char* path, int value) {
    char line[20];
    // Any int needs at most 11 characters plus newline and terminator, so the line always fits and
    // no length check is needed.
    const int n = std::snprintf(line, sizeof line, "%d\n", value);
    return write_buffer(writer, path, line, static_cast<size_t>(n));
}

}  // namespace module_frame
