// A small client of the simulated driver for the tests: issues each request
// the way the daemon does and returns 0 or the error number. Plus a rig
// that serves a scenario in a fresh sandbox.
#pragma once

#include <time.h>

#include <cmath>
#include <cstdint>
#include <initializer_list>
#include <memory>
#include <string>

#include "qr5310/abi.h"
#include "qr5310/simulator.h"
#include "testsupport/sandbox_root.h"

namespace qr5310::test {

class Client {
public:
    Client();
    ~Client();
    Client(const Client&) = delete;
    Client& operator=(const Client&) = delete;

    int fd() const { return fd_; }
    int raw(unsigned long request, void* arg);  // the bare ioctl

    int rx(uint8_t address, uint8_t* out, int count);
    int tx(uint8_t address, std::initializer_list<uint8_t> data);
    int set_mode(uint8_t mode);
    int measurement(uint8_t block[8]);
    int publish(const ResultRecord& record);
    int open_status(int32_t* status);
    int close_status(int32_t* status);
    int delays(int64_t out[3]);
    int layout(uint8_t* byte);
    int accel(int16_t out[3]);

    // Starts a single measurement and reads it when it is ready.
    int single(uint8_t block[8]);

private:
    int fd_;
};

// The field value of one axis in a measurement block (ST1, HXL..HZH, ST2).
int16_t axis_counts(const uint8_t block[8], int axis);

// Parses scenario text; a parse error fails the current test.
Scenario scenario(const std::string& text);

// A sandbox with the simulator serving a scenario at "/dev/qrn5310_dev".
struct Rig {
    explicit Rig(const std::string& scenario_text);
    explicit Rig(const Scenario& s);
    ~Rig();
    testsupport::SandboxRoot root;
    std::unique_ptr<Simulator> sim;
};

// Seconds of simulation time as the simulator counts them.
double seconds(int64_t ns);

// Sleeps (on the scenario's clock) until simulation time t_s.
inline void sleep_to(Simulator& sim, double t_s) {
    const int64_t ns = std::llround(t_s * 1e9) - sim.now_ns();
    if (ns <= 0) return;
    const timespec ts{static_cast<time_t>(ns / 1'000'000'000),
                      static_cast<long>(ns % 1'000'000'000)};
    nanosleep(&ts, nullptr);
}

// The daemon's layout step, written out from its table: new (x, y, z).
inline Vec3 apply_layout(int layout, const Vec3& v) {
    switch (layout) {
        case 1:
            return {v.x, v.y, v.z};
        case 2:
            return {v.y, -v.x, v.z};
        case 3:
            return {-v.x, -v.y, v.z};
        case 4:
            return {-v.y, v.x, v.z};
        case 5:
            return {-v.x, v.y, -v.z};
        case 6:
            return {v.y, v.x, -v.z};
        case 7:
            return {v.x, -v.y, -v.z};
        case 8:
            return {-v.y, -v.x, -v.z};
    }
    return v;
}

}  // namespace qr5310::test
