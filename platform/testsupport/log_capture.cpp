/*
 * Captures what the code under test logs through the Android log library. The constructor
 * allocates the list and installs record() as the library's logger, record() appends each line
 * under g_lock, and the destructor puts the stderr logger back before freeing the list. Only one
 * capture may exist at a time. Lines from every thread share one list, in the order they took
 * g_lock.
 */
#include "testsupport/log_capture.h"

#include <android/log.h>

#include <mutex>
#include <ostream>
#include <stdexcept>

namespace testsupport {
namespace {

std::mutex g_lock;
std::vector<LogLine>* g_lines = nullptr;

void record(const struct __android_logger_data* data, const char* message) {
    std::lock_guard<std::mutex> hold(g_lock);
    if (g_lines == nullptr) return;
    // A null tag or message is stored as an empty string.
    g_lines->push_back(
        {data->priority, data->tag != nullptr ? data->tag : "", message != nullptr ? message : ""});
}

}  // namespace

// The log library calls record() under its own lock, and record() takes
// g_lock: so g_lock is never held while calling into the log library.
LogCapture::LogCapture() {
    {
        std::lock_guard<std::mutex> hold(g_lock);
        // The check throws before the logger or the minimum priority is touched, so a refused
        // second capture leaves the active one as it was.
        if (g_lines != nullptr) throw std::logic_error("a LogCapture is already active");
        g_lines = new std::vector<LogLine>;
    }
    // Set to VERBOSE so that no priority is filtered out before record().
    __android_log_set_minimum_priority(ANDROID_LOG_VERBOSE);
    __android_log_set_logger(record);
}

LogCapture::~LogCapture() {
    // The logger is swapped back first. A record() call already under way then waits on g_lock and
    // finds g_lines null, not a freed list.
    __android_log_set_logger(__android_log_stderr_logger);
    std::lock_guard<std::mutex> hold(g_lock);
    delete g_lines;
    g_lines = nullptr;
}

std::vector<LogLine> LogCapture::lines() const {
    std::lock_guard<std::mutex> hold(g_lock);
    // Valid only while a capture is alive, since g_lines is dereferenced unchecked.
    return *g_lines;
}

std::vector<std::string> LogCapture::texts(const std::string& tag) const {
    std::vector<std::string> out;
    std::lock_guard<std::mutex> hold(g_lock);
    for (const LogLine& l : *g_lines) {
        if (l.tag == tag) out.push_back(l.text);
    }
    return out;
}

void LogCapture::clear() {
    std::lock_guard<std::mutex> hold(g_lock);
    g_lines->clear();
}

std::string to_string(const LogLine& line) {
    return std::to_string(line.priority) + "/" + line.tag + ": \"" + line.text + "\"";
}

void PrintTo(const LogLine& line, std::ostream* os) {
    *os << to_string(line);
}

}  // namespace testsupport
