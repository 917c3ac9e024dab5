/*
 * Sysfs attribute files as the hardware modules (lights and power) use
 * them: opened so that nothing else planted at the path can hold a caller,
 * handed each value in one write, and a failure to open one reported in the
 * module's log.
 *
 * This ships inside every hardware module that links it, so it lives apart
 * from the host stand-ins; each module gets its own copy, with hidden
 * visibility, and nothing here is shared between modules at run time.
 */
#ifndef MODULE_SUPPORT_ATTRIBUTE_FILE_H
#define MODULE_SUPPORT_ATTRIBUTE_FILE_H

#include <stddef.h>

namespace module_support {

/* Opens path with access (O_RDONLY, O_WRONLY or O_RDWR), adding O_NONBLOCK
 * and O_CLOEXEC. Returns the descriptor, or -1 with errno set. */
int open_attribute(const char* path, int access);

/* Hands size bytes to fd in exactly one write() call, as a sysfs attribute
 * takes a value: a short write is not followed by another one, which the
 * kernel would take as a value of its own ("25" then "5\n" sets 25, then 5).
 * Returns 0 unless the write returned -1; then -1 with errno set. */
int write_value(int fd, const void* data, size_t size);

/* The system's text for err, produced into buf (size bytes, 80 is enough
 * for every text); returns the text, which may or may not be buf. */
const char* error_text(int err, char* buf, size_t size);

/* Logs at error priority under tag the format with two %s arguments: path
 * and the system's text for err. */
void log_path_error(const char* tag, const char* format, const char* path, int err);

/* A module's report of files that do not open, of which only the first is
 * logged: at error priority under tag, with the format's one %s the path.
 * logged is guarded by the lock of the module that owns the report. */
struct FirstOpenFailure {
    const char* tag;
    const char* format;
    bool logged;
};

/* Logs path's failure to open through report unless report logged one
 * before. */
void report_open_failure(FirstOpenFailure& report, const char* path);

}  // namespace module_support

#endif /* MODULE_SUPPORT_ATTRIBUTE_FILE_H */
