// The simulated driver behind "/dev/qrn5310_dev": the ioctl contract on top
// of the chip's register file and the handset's physics, driven by a
// scenario on a real or virtual clock, recording every published result
// with the truth beside it.
#pragma once

#include <array>
#include <cstdint>
#include <cstdio>
#include <map>
#include <memory>
#include <mutex>
#include <string>
#include <vector>

#include "qr5310/abi.h"
#include "qr5310/chip.h"
#include "qr5310/handset.h"
#include "qr5310/scenario.h"
#include "sandbox/virtual_clock.h"

namespace qr5310 {

// One published ResultRecord and what was true when it came in.
struct Published {
    int64_t t_ns;         // simulation time of the SetYPR call
    ResultRecord record;  // exactly as the program passed it
    Angles truth;         // true azimuth, pitch, roll at that time
    Vec3 true_offset;     // hard iron (and magnet) in chip axes, adjusted units
};

// One driver request: when it came in, when it returned and how, for tests
// of a program's timing.
struct RequestLog {
    int64_t t_ns;             // simulation time the request came in
    int64_t done_ns;          // when it returned (later than t_ns only for the waits)
    unsigned long request;    // the request code
    int error;                // 0, or the error number it failed with
    std::string detail;       // SetMode: the mode; SetYPR: the selector; RxData, TxData:
                              // address and count (and TxData's first data byte), hex
    std::vector<uint8_t> in;  // the whole argument as the caller passed it (RxData, TxData:
                              // 16 bytes, SetMode 1, SetYPR 48; empty for the others or
                              // when it could not be read)
};

// Something that happened, for the trace and for tests.
struct Happening {
    int64_t t_ns;
    std::string text;  // "open", "close", "wake", "end", "fault GetDelay call 3 EIO", ...
};

using sandbox::kNever;

class Simulator {
public:
    using Lock = sandbox::VirtualClock::Lock;

    explicit Simulator(const Scenario& scenario);
    ~Simulator();
    Simulator(const Simulator&) = delete;
    Simulator& operator=(const Simulator&) = delete;

    // Registers the node with the sandbox and, on the virtual clock,
    // installs the clock (its clock, condition-wait and thread hooks).
    // Returns 0 or -errno.
    int attach(const char* path = kNodePath);
    void detach();

    // Writes the trace (CSV, see README.md) to a host file as it goes.
    // Returns false with a message when the file cannot be created.
    bool open_trace(const std::string& path, std::string* error);
    void flush_trace();
    // Writes every request (RequestLog) to a host file as it returns, one
    // line each: "<in_s> <out_s> <name> <ok|errno name> <detail>".
    bool open_request_log(const std::string& path, std::string* error);
    // Whether published(), happenings() and requests() keep what happens
    // (default yes). A long run turns it off, so that the simulator's own
    // memory stays flat; the trace and the request log are written either way.
    void keep_records(bool on);

    // The node's handlers (also reachable through the sandbox).
    int handle_open(int fd, int flags);
    int handle_close(int fd);
    int handle_ioctl(int fd, unsigned long request, uintptr_t arg);

    // What happened so far.
    std::vector<Published> published() const;
    std::vector<Happening> happenings() const;
    std::vector<RequestLog> requests() const;
    int calls(unsigned long request) const;
    int64_t now_ns();
    bool sensor_open() const;
    bool scheduler_stalled() const;
    const Scenario& scenario() const { return scenario_; }

    // The physics and the chip, for tests that look inside. Use only while
    // no program thread is inside the simulator.
    Handset& handset() { return handset_; }
    const Chip& chip() const { return chip_; }

private:
    // The scenario's timed events, one at a time on the clock.
    int64_t next_event_ns() const;
    void apply_events(int64_t now_ns);
    void schedule_next_event(Lock& held);

    Sample sample(uint8_t kind, bool self_test_field, int64_t at_ns);
    int injected_failure(unsigned long request, int call);
    int serve(unsigned long request, uintptr_t arg, int64_t now, Lock& held, sandbox_wakeup* wake);
    void log_request(RequestLog r);
    void flush_request_log();
    void note(int64_t t_ns, const std::string& text);
    void write_row(const Published& p);

    int rx_data(uintptr_t arg, int64_t now);
    int tx_data(uintptr_t arg, int64_t now);
    int set_mode(uintptr_t arg, int64_t now);
    int get_magnetic_data(uintptr_t arg, Lock& held);
    int set_ypr(uintptr_t arg, int64_t now);
    int get_open_status(uintptr_t arg, Lock& held, sandbox_wakeup* wake);
    int get_close_status(uintptr_t arg, Lock& held, sandbox_wakeup* wake);
    int get_delay(uintptr_t arg);
    int get_layout(uintptr_t arg);
    int get_acceleration(uintptr_t arg, int64_t now);

    mutable std::mutex mutex_;  // guards everything below
    Scenario scenario_;
    Handset handset_;
    Chip chip_;
    sandbox::VirtualClock clock_;         // every wait, the scenario's events
    std::vector<int64_t> event_ns_;       // the scenario's events in ns
    std::size_t next_event_ = 0;          // first event not applied yet
    int64_t end_ns_;                      // when the scenario ends
    bool ended_ = false;                  // the end has passed: device waits fail
    bool open_ = false;                   // an Android client has the sensor in use
    bool wake_pending_ = false;           // the open wait is to return status 0
    int64_t delays_ns_[3];                // what GetDelay reports
    std::map<unsigned long, int> calls_;  // calls per request code
    std::vector<Published> published_;
    std::vector<Happening> happenings_;
    std::vector<RequestLog> requests_;
    bool keep_records_ = true;  // the three records above grow as things happen
    std::FILE* trace_ = nullptr;
    std::FILE* request_log_ = nullptr;
    std::string node_path_;
};

}  // namespace qr5310
