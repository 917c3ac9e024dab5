#include "module_support/attribute_file.h"

#include <android/log.h>
#include <fcntl.h>
#include <unistd.h>

#include <cstring>

namespace module_support {

int open_attribute(const char* path, int access) {
    // A sysfs attribute ignores O_NONBLOCK (its reads and writes never
    // wait), so on the handset nothing changes; whatever else sits at the
    // path (a FIFO without a reader, or one that is full or empty) fails the
    // call at once instead of holding it, and the module's lock, for ever.
    return open(path, access | O_NONBLOCK | O_CLOEXEC);
}

int write_value(int fd, const void* data, size_t size) {
    return write(fd, data, size) < 0 ? -1 : 0;
}

const char* error_text(int err, char* buf, size_t size) {
    // strerror_r comes in two shapes (GNU: returns the text; POSIX: fills buf).
    struct Pick {
        const char* buf;
        const char* operator()(const char* text) const { return text; }
        const char* operator()(int rc) const { return rc == 0 ? buf : "Unknown error"; }
    };
    return Pick{buf}(strerror_r(err, buf, size));
}

void log_path_error(const char* tag, const char* format, const char* path, int err) {
    char text[80];
    __android_log_print(ANDROID_LOG_ERROR, tag, format, path, error_text(err, text, sizeof text));
}

void report_open_failure(FirstOpenFailure& report, const char* path) {
    if (report.logged) return;
    __android_log_print(ANDROID_LOG_ERROR, report.tag, report.format, path);
    report.logged = true;
}

}  // namespace module_support
