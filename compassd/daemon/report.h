// How compassd reports: every message goes to the Android log under one tag,
// except the two error families (a failed system call, a failed step), which
// go to standard error instead while the console flag is set.
#pragma once

namespace compassd {

inline constexpr const char* kLogTag = "QRND2";

// 1 in console mode (-s). Set once in main before any thread starts.
extern int g_console;

// "<op>:<line> <call> Error (<strerror(errno)>)."
void ReportCallError(const char* op, int line, const char* call);
// "<op>:<line> Error."
void ReportStepError(const char* op, int line);

}  // namespace compassd
