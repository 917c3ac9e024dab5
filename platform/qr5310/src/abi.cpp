/*
 * Maps driver request codes to printable names and back through one fixed table, so that logs can
 * show names and scenario files can name requests.
 */
#include "qr5310/abi.h"

#include <cstring>

namespace qr5310 {
namespace {
const struct {
    unsigned long request;
    const char* name;
} kRequests[] = {{kRxData, "RxData"},
                 {kTxData, "TxData"},
                 {kSetMode, "SetMode"},
                 {kGetMagneticData, "GetMagneticData"},
                 {kSetYPR, "SetYPR"},
                 {kGetOpenStatus, "GetOpenStatus"},
                 {kGetCloseStatus, "GetCloseStatus"},
                 {kGetDelay, "GetDelay"},
                 {kGetLayout, "GetLayout"},
                 {kGetAcceleration, "GetAcceleration"}};
}  // namespace

// The search is linear. A code that is not in the table gives "unknown" rather than null, so
// callers can print the result directly.
const char* request_name(unsigned long request) {
    for (const auto& r : kRequests) {
        if (r.request == request) return r.name;
    }
    return "unknown";
}

// The name must match exactly, case included. An unknown name gives 0, which the scenario reader
// treats as no such request.
unsigned long request_by_name(const char* name) {
    for (const auto& r : kRequests) {
        if (std::strcmp(r.name, name) == 0) return r.request;
    }
    return 0;
}

}  // namespace qr5310
