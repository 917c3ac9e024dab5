// The absolute deadline of a timed wait: now plus a time-out in
// milliseconds, nanoseconds kept below one second.
#pragma once

#include <cstdint>
#include <ctime>

namespace subscred {

// A negative time-out counts as 0.
timespec auth_deadline(const timespec& now, int32_t timeout_ms);

}  // namespace subscred
