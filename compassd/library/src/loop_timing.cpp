#include "compass/loop_timing.h"

#include <limits>

namespace {

constexpr int64_t kNsPerSecond = 1000000000;

struct IntervalStep {
    int64_t interval_ns;
    int16_t decimator;  // measurements per offset estimation: about ten a second or fewer
};

constexpr IntervalStep kSteps[] = {
    {10000000, 10}, {16666667, 6}, {20000000, 5},  {25000000, 4},
    {50000000, 2},  {62500000, 2}, {100000000, 1}, {125000000, 1},
};

}  // namespace

timespec NsToTimespec(int64_t ns) {
    using Seconds = decltype(timespec{}.tv_sec);
    constexpr int64_t kMax = std::numeric_limits<Seconds>::max();
    constexpr int64_t kMin = std::numeric_limits<Seconds>::min();
    const int64_t seconds = ns / kNsPerSecond;
    timespec t{};
    // A 32-bit time_t cannot hold every 64-bit count; saturate instead of
    // wrapping into a wrong (possibly negative) time.
    if (seconds > kMax) {
        t.tv_sec = static_cast<Seconds>(kMax);
        t.tv_nsec = kNsPerSecond - 1;
    } else if (seconds < kMin) {
        t.tv_sec = static_cast<Seconds>(kMin);
        t.tv_nsec = -(kNsPerSecond - 1);
    } else {
        t.tv_sec = static_cast<Seconds>(seconds);
        t.tv_nsec = static_cast<decltype(t.tv_nsec)>(ns - seconds * kNsPerSecond);
    }
    return t;
}

int64_t TimespecDiffNs(const timespec* later, const timespec* earlier) {
    constexpr int64_t kMax = std::numeric_limits<int64_t>::max();
    // Differences that do not fit 64 bits saturate (only absurd time stamps
    // get there; clock readings never do).
    int64_t dsec;
    int64_t dns;
    if (__builtin_sub_overflow(later->tv_sec, earlier->tv_sec, &dsec)) {
        return later->tv_sec > earlier->tv_sec ? kMax : 0;
    }
    if (__builtin_sub_overflow(later->tv_nsec, earlier->tv_nsec, &dns)) {
        return later->tv_nsec > earlier->tv_nsec ? kMax : 0;
    }
    if (dns < 0) {
        dns += kNsPerSecond;
        if (__builtin_sub_overflow(dsec, 1, &dsec)) return 0;
    }
    if (dsec < 0) return 0;
    int64_t total;
    if (__builtin_mul_overflow(dsec, kNsPerSecond, &total) ||
        __builtin_add_overflow(total, dns, &total)) {
        return kMax;
    }
    return total;
}

int16_t SelectLoopInterval(int64_t* interval, int16_t* decimator) {
    const int64_t requested = *interval;
    for (const IntervalStep& step : kSteps) {
        *interval = step.interval_ns;
        *decimator = step.decimator;
        if (step.interval_ns >= requested) break;
    }
    return 1;
}
