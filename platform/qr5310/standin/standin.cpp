/*
 * Acts as a small client of the sensor's device node. run opens the node, reads three adjustment
 * bytes from address 0x10 in mode 15, reads the layout, then loops on the open-status wait. Each
 * time the sensor is opened, a measure thread repeatedly takes a single measurement, centres the
 * field by running extremes, derives yaw, pitch and roll from the accelerometer and publishes them
 * with kSetYPR, until the close-status wait returns and run sets stop and joins it. Run is shared
 * by both threads: run writes asa and layout before starting the thread, and lo, hi and level
 * persist across sessions.
 */
#include "standin.h"

#include <fcntl.h>
#include <pthread.h>
#include <sys/ioctl.h>
#include <time.h>
#include <unistd.h>

#include <algorithm>
#include <atomic>
#include <cmath>
#include <cstdint>

#include "qr5310/abi.h"

namespace qr5310::standin {
namespace {

constexpr double kPiValue = 3.14159265358979323846;

struct Run {
    int fd = -1;
    std::atomic<int> stop{0};
    // Replaced by the values read from the node before any measuring starts.
    int asa[3] = {128, 128, 128};
    int layout = 1;
    double lo[3] = {1e9, 1e9, 1e9};  // running extremes of the adjusted field
    double hi[3] = {-1e9, -1e9, -1e9};
    int level = 0;
};

int64_t now_ns() {
    // Under the sandbox with the virtual clock installed this reads simulated time, so periods and
    // sleeps follow it.
    timespec ts{};
    clock_gettime(CLOCK_MONOTONIC, &ts);
    return int64_t{ts.tv_sec} * 1'000'000'000 + ts.tv_nsec;
}

void sleep_ns(int64_t ns) {
    // Zero or negative requests, as when a period overran, do not sleep.
    if (ns <= 0) return;
    const timespec ts{static_cast<time_t>(ns / 1'000'000'000),
                      static_cast<long>(ns % 1'000'000'000)};
    nanosleep(&ts, nullptr);
}

void to_handset(int layout, const double c[3], double out[3]) {
    const double x = c[0], y = c[1], z = c[2];
    const double t[8][3] = {{x, y, z},   {y, -x, z}, {-x, -y, z}, {-y, x, z},
                            {-x, y, -z}, {y, x, -z}, {x, -y, -z}, {-y, -x, -z}};
    // Layouts 1 to 8 pick one axis swap with sign changes; any other value uses the first row
    // unchanged. Layout 2 maps (x, y, z) to (y, -x, z).
    for (int i = 0; i < 3; ++i) out[i] = t[(layout >= 1 && layout <= 8) ? layout - 1 : 0][i];
}

int rx(int fd, uint8_t address, uint8_t* out, int count) {
    // Byte 0 is the count and byte 1 the address; the result comes back from byte 1.
    uint8_t buf[kTransferBytes] = {static_cast<uint8_t>(count), address};
    if (ioctl(fd, kRxData, buf) < 0) return -1;
    std::copy(buf + 1, buf + 1 + count, out);
    return 0;
}

int set_mode(int fd, uint8_t mode) {
    return ioctl(fd, kSetMode, &mode) < 0 ? -1 : 0;
}

void* measure(void* arg) {
    Run& r = *static_cast<Run*>(arg);
    int64_t delays[3];
    // Delays are read once up front and again every 0.5 s; a failure here ends the thread before
    // any measurement.
    if (ioctl(r.fd, kGetDelay, delays) < 0) return nullptr;
    if (set_mode(r.fd, 0) != 0) return nullptr;
    ResultRecord rec{};
    double hvec[3] = {0, 0, 0};
    int64_t next_poll = now_ns() + 500'000'000, next_orientation = now_ns();
    while (r.stop.load() == 0) {
        const int64_t period =
            std::max<int64_t>(delays[1] > 0 ? delays[1] : 200'000'000, 20'000'000);
        const int64_t start = now_ns();
        uint8_t block[8];
        if (set_mode(r.fd, 1) != 0) break;
        sleep_ns(10'000'000);
        if (ioctl(r.fd, kGetMagneticData, block) < 0) break;
        int selector = kSelectorMagnetic;
        // A sample is used only when both bits of 0x0C in the eighth byte are clear; otherwise
        // hvec keeps the previous value.
        if ((block[7] & 0x0C) == 0) {
            double adjusted[3];
            for (int i = 0; i < 3; ++i) {
                const int16_t raw =
                    static_cast<int16_t>(block[1 + 2 * i] | (block[2 + 2 * i] << 8));
                // With an adjustment byte of 128 the factor is 256/256 = 1, so a raw 100 becomes
                // 1000; with 0 it is half that.
                adjusted[i] = raw * 10.0 * (r.asa[i] + 128) / 256.0;
                r.lo[i] = std::min(r.lo[i], adjusted[i]);
                r.hi[i] = std::max(r.hi[i], adjusted[i]);
            }
            // span is the smallest axis range: ranges 1500, 900 and 1300 give span 900 and level
            // 2. Centring subtracts each axis's min-max midpoint.
            double span = 1e9, centred[3];
            for (int i = 0; i < 3; ++i) {
                span = std::min(span, r.hi[i] - r.lo[i]);
                centred[i] = adjusted[i] - (r.hi[i] + r.lo[i]) / 2;
            }
            r.level = span > 1200 ? 3 : span > 800 ? 2 : span > 400 ? 1 : 0;
            to_handset(r.layout, centred, hvec);
        }
        if (start >= next_orientation && delays[2] >= 0) {
            int16_t a[3];
            if (ioctl(r.fd, kGetAcceleration, a) < 0) break;
            // Up in handset axes; east = field x up, north = up x east.
            const double n =
                std::sqrt(double(a[0]) * a[0] + double(a[1]) * a[1] + double(a[2]) * a[2]);
            const double up[3] = {a[0] / n, a[1] / n, a[2] / n};
            const double e[3] = {hvec[1] * up[2] - hvec[2] * up[1],
                                 hvec[2] * up[0] - hvec[0] * up[2],
                                 hvec[0] * up[1] - hvec[1] * up[0]};
            const double no[3] = {up[1] * e[2] - up[2] * e[1], up[2] * e[0] - up[0] * e[2],
                                  up[0] * e[1] - up[1] * e[0]};
            // Angles are stored in 1/64 degree, so 90 degrees becomes 5760; 23040 is 360 * 64, so
            // an azimuth rounding up to 360 wraps to 0.
            double az = std::atan2(e[1], no[1]) * 180 / kPiValue;
            if (az < 0) az += 360;
            rec.yaw = static_cast<int32_t>(std::lround(az * 64)) % 23040;
            rec.pitch = static_cast<int32_t>(std::lround(std::asin(-up[1]) * 180 / kPiValue * 64));
            rec.roll = static_cast<int32_t>(std::lround(std::asin(up[0]) * 180 / kPiValue * 64));
            for (int i = 0; i < 3; ++i) rec.accel[i] = a[i];
            selector |= kSelectorOrientation;
            // Advancing from the previous target rather than from now keeps the schedule from
            // drifting; when late, orientation runs each loop until caught up.
            next_orientation += std::max<int64_t>(delays[2], 10'000'000);
        }
        rec.selector = selector;
        rec.accel_accuracy = 3;
        for (int i = 0; i < 3; ++i) rec.mag[i] = static_cast<int32_t>(std::lround(hvec[i]));
        rec.mag_level = r.level;
        ioctl(r.fd, kSetYPR, &rec);
        if (now_ns() >= next_poll) {
            ioctl(r.fd, kGetDelay, delays);
            next_poll += 500'000'000;
        }
        // The period counts from start, so time spent measuring is included.
        sleep_ns(start + period - now_ns());
    }
    set_mode(r.fd, 0);
    return nullptr;
}

}  // namespace

// Exit codes: -2 open failed, -3 setup failed, -4 the open-status wait failed, which includes the
// ENODEV returned after the scenario ends, -5 thread creation failed, -6 the close-status wait
// failed.
int run() {
    Run r;
    r.fd = open(kNodePath, O_RDWR);
    if (r.fd < 0) return -2;
    int code = 0;
    uint8_t asa[3], layout = 0;
    // Mode 0, mode 15, read three bytes at 0x10, mode 0 again; any failure closes the node and
    // returns -3.
    if (set_mode(r.fd, 0) != 0 || set_mode(r.fd, 15) != 0 || rx(r.fd, 0x10, asa, 3) != 0 ||
        set_mode(r.fd, 0) != 0) {
        close(r.fd);
        return -3;
    }
    for (int i = 0; i < 3; ++i) r.asa[i] = asa[i];
    if (ioctl(r.fd, kGetLayout, &layout) == 0 && layout >= 1 && layout <= 8) r.layout = layout;
    for (;;) {
        int32_t status = 0;
        if (ioctl(r.fd, kGetOpenStatus, &status) < 0) {
            code = -4;
            break;
        }
        // Status 0 is a wake: wait again without measuring.
        if (status == 0) continue;
        // Cleared before each session because the previous one left it set.
        r.stop.store(0);
        pthread_t thread;
        if (pthread_create(&thread, nullptr, measure, &r) != 0) {
            code = -5;
            break;
        }
        // Whether or not the close wait succeeded, the thread is stopped and joined before the
        // result decides the exit code.
        const bool closed = ioctl(r.fd, kGetCloseStatus, &status) == 0;
        r.stop.store(1);
        pthread_join(thread, nullptr);
        if (!closed) {
            code = -6;
            break;
        }
    }
    close(r.fd);
    return code;
}

}  // namespace qr5310::standin
