/*
 * Both reporters print the site's op and number as "<op>:<number>", sending it to standard error
 * only when g_console is exactly 1 and otherwise to the Android log at ERROR under kLogTag;
 * ReportCallError adds the call name and errno's text.
 */
#include "report.h"

#include <android/log.h>

#include <cerrno>
#include <cstdio>
#include <cstring>

namespace compassd {

int g_console = 0;

void ReportCallError(ReportSite at, const char* call) {
    const char* op = at.op;
    const int line = at.line;
    // strerror before anything else can touch errno.
    const char* reason = std::strerror(errno);
    if (g_console == 1) {
        std::fprintf(stderr, "%s:%d %s Error (%s).\n", op, line, call, reason);
    } else {
        __android_log_print(ANDROID_LOG_ERROR, kLogTag, "%s:%d %s Error (%s).", op, line, call,
                            reason);
    }
}

void ReportStepError(ReportSite at) {
    const char* op = at.op;
    const int line = at.line;
    if (g_console == 1) {
        std::fprintf(stderr, "%s:%d Error.\n", op, line);
    } else {
        __android_log_print(ANDROID_LOG_ERROR, kLogTag, "%s:%d Error.", op, line);
    }
}

}  // namespace compassd
