// A scriptable stand-in for the QR5310 driver's node, for unit tests of the
// daemon's device layer: it records each request with the bytes that a
// kernel driver would copy in, and answers from fields the test sets. The
// full simulator (platform/qr5310) is used end to end instead.
#pragma once

#include <cerrno>
#include <cstdint>
#include <cstring>
#include <unistd.h>

#include <atomic>
#include <stdexcept>
#include <map>
#include <utility>
#include <mutex>
#include <vector>

#include "../qr5310_registers.h"
#include "sandbox/sandbox.h"
#include "testsupport/sandbox_root.h"

namespace fakedrv {

struct Request {
    unsigned long code;
    std::vector<uint8_t> in;  // bytes the driver read from the caller
};

struct Driver {
    uint8_t regs[256] = {};           // register file behind Rx/Tx
    uint8_t mag[8] = {};              // answer of GetMagneticData
    int64_t delay[3] = {-1, -1, -1};  // answer of GetDelay
    uint8_t layout = 0;               // answer of GetLayout
    int32_t open_status = 1;          // answer of GetOpenStatus
    int opens_allowed = -1;           // open waits answered before they fail (-1: all)
    int16_t acc[3] = {};              // answer of the acceleration read
    std::map<unsigned long, int> fail_with;  // request -> errno to fail with
    std::vector<Request> requests;
    std::mutex lock;
    // The close wait blocks until the test calls close_sensor(). Like a
    // kernel driver's interruptible wait, it is a blocking system call (a
    // read on a pipe), so a signal handler installed without SA_RESTART
    // ends it with EINTR.
    int close_pipe[2] = {-1, -1};
    std::atomic<int> close_waits{0};  // close waits entered so far

    Driver() {
        if (pipe(close_pipe) != 0) throw std::runtime_error("pipe");
    }
    ~Driver() {
        ::close(close_pipe[0]);
        ::close(close_pipe[1]);
    }
    void close_sensor() {
        const char b = 1;
        if (::write(close_pipe[1], &b, 1) != 1) throw std::runtime_error("close_sensor");
    }
    int wait_for_close(uintptr_t arg) {
        ++close_waits;
        char b;
        if (::read(close_pipe[0], &b, 1) != 1) return -errno;
        const int32_t s = 0;
        return out(arg, &s, 4);
    }

    static Driver* of(void* ctx) { return static_cast<Driver*>(ctx); }

    int in(uintptr_t arg, size_t n, Request& r) {
        r.in.resize(n);
        return sandbox_copy_from_user(r.in.data(), reinterpret_cast<const void*>(arg), n);
    }
    static int out(uintptr_t arg, const void* src, size_t n) {
        return sandbox_copy_to_user(reinterpret_cast<void*>(arg), src, n);
    }

    static int ioctl(void* ctx, int, unsigned long code, uintptr_t arg) {
        Driver* d = of(ctx);
        if (code == 0x8004A107 && !d->fails(code)) {
            {
                std::lock_guard<std::mutex> hold(d->lock);
                d->requests.push_back({code, {}});
            }
            return d->wait_for_close(arg);  // blocks without the lock
        }
        std::lock_guard<std::mutex> hold(d->lock);
        Request r{code, {}};
        int rc = 0;
        const auto fail = d->fail_with.find(code);
        if (fail != d->fail_with.end()) {
            d->requests.push_back(std::move(r));
            return -fail->second;
        }
        switch (code) {
            case 0xC004A101:  // RxData: 16-byte transfer buffer both ways
                if ((rc = d->in(arg, 16, r)) == 0) {
                    uint8_t buf[16];
                    std::memcpy(buf, r.in.data(), 16);
                    const int count = buf[0], address = buf[1];
                    for (int i = 0; i < count && i < 15; ++i) buf[1 + i] = d->regs[(address + i) & 0xFF];
                    rc = out(arg, buf, 16);
                }
                break;
            case 0x4004A102:  // TxData
                if ((rc = d->in(arg, 16, r)) == 0) {
                    for (int i = 0; i + 1 < r.in[0] && i < 14; ++i) d->regs[(r.in[1] + i) & 0xFF] = r.in[2 + i];
                }
                break;
            case 0x4002A103:  // SetMode: one byte
                if ((rc = d->in(arg, 1, r)) == 0) d->regs[compassd::reg::kCntl] = r.in[0];
                break;
            case 0x8008A104: rc = out(arg, d->mag, 8); break;
            case 0x4030A105: rc = d->in(arg, 48, r); break;
            case 0x8004A106:
                if (d->opens_allowed == 0) {
                    rc = -EIO;
                    break;
                }
                if (d->opens_allowed > 0) --d->opens_allowed;
                rc = out(arg, &d->open_status, 4);
                break;
            case 0x8018A108: rc = out(arg, d->delay, 24); break;
            case 0x8001A109: rc = out(arg, &d->layout, 1); break;
            case 0x8006A130: rc = out(arg, d->acc, 6); break;
            default: return -ENOTTY;
        }
        d->requests.push_back(std::move(r));
        return rc;
    }

    bool fails(unsigned long code) {
        std::lock_guard<std::mutex> hold(lock);
        return fail_with.count(code) != 0;
    }

    std::vector<Request> take() {
        std::lock_guard<std::mutex> hold(lock);
        return std::exchange(requests, {});
    }
};

inline const sandbox_node_ops kOps = {nullptr, nullptr, Driver::ioctl, nullptr, nullptr};

}  // namespace fakedrv
