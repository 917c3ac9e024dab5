/*
 * Builds a wait deadline from now plus a millisecond time-out, treating a negative time-out as 0
 * and carrying surplus nanoseconds into seconds.
 */
#include "deadline.h"

namespace subscred {

timespec auth_deadline(const timespec& now, int32_t timeout_ms) {
    if (timeout_ms < 0) timeout_ms = 0;
    timespec d{};
    d.tv_sec = now.tv_sec + timeout_ms / 1000;
    // At most 999 999 999 + 999 000 000, which fits a 32-bit long.
    long nsec = now.tv_nsec + static_cast<long>(timeout_ms % 1000) * 1000000L;
    // Example: 900000000 ns plus 500 ms gives 1400000000, so one second carries and 400000000
    // remain.
    if (nsec > 999999999L) {
        d.tv_sec += nsec / 1000000000L;
        nsec %= 1000000000L;
    }
    d.tv_nsec = nsec;
    return d;
}

}  // namespace subscred
