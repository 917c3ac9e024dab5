// Records every message sent to the Android log library while it is alive,
// in order, so that tests can assert exact texts.
#pragma once

#include <string>
#include <vector>

namespace testsupport {

struct LogLine {
    int priority;  // ANDROID_LOG_* (3 debug, 4 info, 6 error, ...)
    std::string tag;
    std::string text;
    bool operator==(const LogLine&) const = default;
};

// Only one capture at a time; lines logged from any thread are recorded.
// While it is alive nothing reaches standard error, and no priority is
// filtered out.
class LogCapture {
public:
    LogCapture();
    ~LogCapture();
    LogCapture(const LogCapture&) = delete;
    LogCapture& operator=(const LogCapture&) = delete;

    std::vector<LogLine> lines() const;
    // The texts only, for a given tag.
    std::vector<std::string> texts(const std::string& tag) const;
    void clear();
};

// Printable form for failure messages.
std::string to_string(const LogLine& line);
void PrintTo(const LogLine& line, std::ostream* os);

}  // namespace testsupport
