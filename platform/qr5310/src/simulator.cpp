/*
 * Emulates the sensor's device node inside the sandbox: attach registers open, close and ioctl
 * handlers and installs the clock, and every ioctl is served under mutex_ at simulated time.
 * Scenario events are applied in time order by a callback chained on clock_, and the scenario's
 * end closes the sensor for good. Requests reach chip registers, the handset's accelerometer and
 * ground truth, or block on the open and close status through clock_.wait, while the scenario's
 * fault lists can fail ioctls or flag samples. Published results, notes and requests go to
 * optional trace and request-log files and, with keep_records on, into memory for the query
 * methods.
 */
#include "qr5310/simulator.h"

#include <semaphore.h>

#include <cerrno>
#include <cinttypes>
#include <cmath>
#include <cstring>

#include "sandbox/sandbox.h"

namespace qr5310 {

namespace {

int64_t seconds_to_ns(double s) {
    // Rounds to the nearest nanosecond, so 0.1 s gives exactly 100,000,000 rather than a truncated
    // 99,999,999.
    return static_cast<int64_t>(std::llround(s * 1e9));
}

// What the program's monotonic clock reads at simulation time 0 (virtual).
constexpr int64_t kVirtualEpochNs = 100'000'000'000;  // 100 s, like an uptime

// The clock the scenario asks for, with its clock and thread faults.
sandbox::VirtualClock::Options clock_options(const Scenario& scenario) {
    // Fault windows are converted once and the lambdas capture copies, so the options hold their
    // own data; clock windows are half-open, thread call ranges inclusive: a window 1.0 to 2.0 s
    // fails reads at 1.5 s but not at 2.0 s.
    struct Window {
        int64_t from_ns, to_ns;
        int error;
    };
    std::vector<Window> clock_faults;
    for (const ClockFault& f : scenario.clock_faults) {
        clock_faults.push_back({seconds_to_ns(f.from_s), seconds_to_ns(f.to_s), f.error});
    }
    std::vector<ThreadFault> thread_faults = scenario.thread_faults;
    sandbox::VirtualClock::Options o;
    o.mode = scenario.virtual_clock ? sandbox::VirtualClock::Mode::kVirtual
                                    : sandbox::VirtualClock::Mode::kReal;
    o.epoch_ns = kVirtualEpochNs;
    o.name = "qr5310";
    o.clock_error = [clock_faults](int64_t now) {
        for (const Window& f : clock_faults) {
            if (now >= f.from_ns && now < f.to_ns) return f.error;
        }
        return 0;
    };
    o.thread_error = [thread_faults](int64_t n) {
        for (const ThreadFault& f : thread_faults) {
            if (n >= f.calls.first && n <= f.calls.last) return f.error;
        }
        return 0;
    };
    return o;
}

// Trampolines from the sandbox's C callback table to the Simulator given as ctx.
Simulator* of(void* ctx) {
    return static_cast<Simulator*>(ctx);
}
int node_open(void* ctx, int fd, int flags) {
    return of(ctx)->handle_open(fd, flags);
}
int node_close(void* ctx, int fd) {
    return of(ctx)->handle_close(fd);
}
int node_ioctl(void* ctx, int fd, unsigned long request, uintptr_t arg) {
    return of(ctx)->handle_ioctl(fd, request, arg);
}
// The driver speaks ioctl only; read and write fail with EINVAL.
const sandbox_node_ops kNodeOps = {node_open, node_close, node_ioctl, nullptr, nullptr};

// A value as printed with `decimals` places, never as "-0".
double printable(double v, int decimals) {
    // -0.0 compares equal to 0, so -0.0004 at 3 places prints 0.000 rather than -0.000.
    const double k = std::pow(10.0, decimals);
    const double r = std::nearbyint(v * k) / k;
    return r == 0 ? 0.0 : r;
}

void* user(uintptr_t arg) {
    // The ioctl argument as an address in the program's memory, for the sandbox copy functions.
    return reinterpret_cast<void*>(arg);
}

const char* errno_name(int e) {
    static const char* const kNames[] = {"EIO",    "ENODEV", "EINVAL", "EFAULT",
                                         "EBUSY",  "EINTR",  "EAGAIN", "ETIMEDOUT",
                                         "ENOTTY", "ENXIO",  "EPERM",  "ENOMEM"};
    // Asks errno_by_name for each known name and returns the first whose code matches; other codes
    // print as "error".
    for (const char* n : kNames) {
        if (errno_by_name(n) == e) return n;
    }
    return "error";
}

// A request's wake-up, registered with the sandbox for as long as the
// request lasts: a signal handled in the calling thread from its start on
// ends an interruptible wait, as a kernel's pending signal does.
struct CallWakeup {
    sandbox_wakeup w{};
    // The wakeup registered before this one, put back on destruction so an enclosing registration
    // comes back.
    sandbox_wakeup* before;
    CallWakeup() {
        sem_init(&w.sem, 0, 0);
        before = sandbox_set_wakeup(&w);
    }
    ~CallWakeup() {
        sandbox_set_wakeup(before);
        sem_destroy(&w.sem);
    }
    CallWakeup(const CallWakeup&) = delete;
    CallWakeup& operator=(const CallWakeup&) = delete;
};

}  // namespace

Simulator::Simulator(const Scenario& scenario)
    : scenario_(scenario),
      handset_(scenario),
      chip_(scenario.chip,
            [this](uint8_t kind, bool field, int64_t at) { return sample(kind, field, at); }),
      clock_(mutex_, clock_options(scenario)),
      end_ns_(seconds_to_ns(scenario.effective_end_s())) {
    // apply_events consumes these in index order and stops at the first not yet due, so a later
    // entry with an earlier time waits behind it.
    for (const Event& e : scenario_.events) event_ns_.push_back(seconds_to_ns(e.t_s));
    for (int i = 0; i < 3; ++i) delays_ns_[i] = scenario_.delays_ns[i];
    Lock held(mutex_);
    // Chains the first event callback; each callback schedules the next.
    schedule_next_event(held);
}

Simulator::~Simulator() {
    // Detaching first stops the sandbox calling into this object before the files close.
    detach();
    if (trace_ != nullptr) std::fclose(trace_);
    if (request_log_ != nullptr) std::fclose(request_log_);
}

int Simulator::attach(const char* path) {
    // Clock hooks are installed only when the node registered; the path is kept for detach.
    const int rc = sandbox_register_node(path, &kNodeOps, this);
    if (rc < 0) return rc;
    node_path_ = path;
    clock_.install();
    return 0;
}

void Simulator::detach() {
    clock_.remove();
    // A second call finds node_path_ empty and unregisters nothing.
    if (!node_path_.empty()) sandbox_unregister_node(node_path_.c_str());
    node_path_.clear();
}

bool Simulator::open_trace(const std::string& path, std::string* error) {
    std::lock_guard<std::mutex> hold(mutex_);
    std::FILE* f = std::fopen(path.c_str(), "w");
    if (f == nullptr) {
        *error = path + ": cannot create the trace: " + std::strerror(errno);
        return false;
    }
    trace_ = f;
    const Scenario& s = scenario_;
    // Writes the scenario's parameters and the CSV header, then replays notes and rows recorded
    // before the trace opened, which exist only while keep_records was on.
    std::fprintf(f, "# qr5310 trace of %s\n", s.origin.c_str());
    std::fprintf(f,
                 "# seed %" PRIu64
                 ", %s clock, field %.0f nT at %.1f deg, mounting %d, "
                 "hard iron %.2f %.2f %.2f uT, fuse ROM %d %d %d, sensitivity %.3f uT\n",
                 s.seed, s.virtual_clock ? "virtual" : "real", s.field_nt, s.inclination_deg,
                 s.mounting, s.hard_iron_ut.x, s.hard_iron_ut.y, s.hard_iron_ut.z, s.chip.asa[0],
                 s.chip.asa[1], s.chip.asa[2], s.chip.sensitivity_ut);
    std::fprintf(f,
                 "time_s,selector,accel_x,accel_y,accel_z,accel_accuracy,mag_x,mag_y,mag_z,"
                 "mag_level,yaw,pitch,roll,true_azimuth,true_pitch,true_roll,true_offset_x,"
                 "true_offset_y,true_offset_z\n");
    for (const Happening& h : happenings_) {
        std::fprintf(f, "# %.6f %s\n", static_cast<double>(h.t_ns) / 1e9, h.text.c_str());
    }
    for (const Published& p : published_) write_row(p);
    std::fflush(f);
    return true;
}

void Simulator::flush_trace() {
    std::lock_guard<std::mutex> hold(mutex_);
    if (trace_ != nullptr) std::fflush(trace_);
    if (request_log_ != nullptr) std::fflush(request_log_);
}

bool Simulator::open_request_log(const std::string& path, std::string* error) {
    std::lock_guard<std::mutex> hold(mutex_);
    std::FILE* f = std::fopen(path.c_str(), "w");
    if (f == nullptr) {
        *error = path + ": cannot create the request log: " + std::strerror(errno);
        return false;
    }
    request_log_ = f;
    return true;
}

void Simulator::log_request(RequestLog r) {
    // Called from handle_ioctl with the mutex held; the line holds start and end seconds, the
    // request's name, ok or the error's name, and the detail.
    if (request_log_ != nullptr) {
        std::fprintf(request_log_, "%.6f %.6f %s %s %s\n", static_cast<double>(r.t_ns) / 1e9,
                     static_cast<double>(r.done_ns) / 1e9, request_name(r.request),
                     r.error == 0 ? "ok" : errno_name(r.error), r.detail.c_str());
    }
    if (keep_records_) requests_.push_back(std::move(r));
}

void Simulator::keep_records(bool on) {
    std::lock_guard<std::mutex> hold(mutex_);
    keep_records_ = on;
}

void Simulator::flush_request_log() {
    // Before a wait that may last: whoever watches the log sees every
    // request up to it.
    if (request_log_ != nullptr) std::fflush(request_log_);
}

void Simulator::write_row(const Published& p) {
    if (trace_ == nullptr) return;
    const ResultRecord& r = p.record;
    double azimuth = printable(p.truth.azimuth, 3);
    // Rounding first means 359.9996 becomes 360.000, which is shown as 0 so the column stays below
    // 360.
    if (azimuth >= 360.0) azimuth = 0.0;
    std::fprintf(trace_, "%.6f,%d,%d,%d,%d,%d,%d,%d,%d,%d,%d,%d,%d,%.3f,%.3f,%.3f,%.1f,%.1f,%.1f\n",
                 static_cast<double>(p.t_ns) / 1e9, r.selector, r.accel[0], r.accel[1], r.accel[2],
                 r.accel_accuracy, r.mag[0], r.mag[1], r.mag[2], r.mag_level, r.yaw, r.pitch,
                 r.roll, azimuth, printable(p.truth.pitch, 3), printable(p.truth.roll, 3),
                 printable(p.true_offset.x, 1), printable(p.true_offset.y, 1),
                 printable(p.true_offset.z, 1));
}

void Simulator::note(int64_t t, const std::string& text) {
    if (keep_records_) happenings_.push_back({t, text});
    if (trace_ != nullptr) {
        std::fprintf(trace_, "# %.6f %s\n", static_cast<double>(t) / 1e9, text.c_str());
        // Flushed on every note, so each one is on disk as soon as it happens.
        std::fflush(trace_);
    }
}

// ---- scenario events ----------------------------------------------------

int64_t Simulator::next_event_ns() const {
    // The earlier of the next unapplied event and the end: with events at 1 s and 3 s and the end
    // at 2 s, this gives 1 s, then 2 s, then after the end kNever.
    if (next_event_ < event_ns_.size())
        return std::min(event_ns_[next_event_], ended_ ? kNever : end_ns_);
    return ended_ ? kNever : end_ns_;
}

void Simulator::schedule_next_event(Lock& held) {
    const int64_t t = next_event_ns();
    if (t == kNever) return;
    // Each callback applies what is due and schedules the following time, so one callback is
    // pending per step until kNever ends the chain.
    clock_.schedule(held, t, [this](Lock& again, int64_t now) {
        apply_events(now);
        schedule_next_event(again);
    });
}

void Simulator::apply_events(int64_t now) {
    // Events later than end_ns_ are never applied.
    while (next_event_ < event_ns_.size() && event_ns_[next_event_] <= now &&
           (ended_ || event_ns_[next_event_] <= end_ns_)) {
        const Event& e = scenario_.events[next_event_];
        const int64_t t = event_ns_[next_event_];
        ++next_event_;
        if (ended_) continue;
        switch (e.kind) {
            case Event::kOpen:
                open_ = true;
                note(t, "open");
                break;
            case Event::kClose:
                open_ = false;
                note(t, "close");
                break;
            case Event::kWake:
                wake_pending_ = true;
                note(t, "wake");
                break;
            case Event::kDelays: {
                for (int i = 0; i < 3; ++i) delays_ns_[i] = e.delays_ns[i];
                char text[96];
                std::snprintf(text, sizeof text, "delays %" PRId64 " %" PRId64 " %" PRId64,
                              e.delays_ns[0], e.delays_ns[1], e.delays_ns[2]);
                note(t, text);
                break;
            }
            case Event::kMagnet: {
                char text[96];
                std::snprintf(text, sizeof text, "magnet %.1f %.1f %.1f", e.magnet_ut.x,
                              e.magnet_ut.y, e.magnet_ut.z);
                note(t, text);
                break;
            }
        }
    }
    if (!ended_ && now >= end_ns_) {
        // Events at the very end time were applied above; then the sensor
        // is closed for good and the device waits fail from here on.
        ended_ = true;
        if (open_) {
            open_ = false;
            note(end_ns_, "close");
        }
        note(end_ns_, "end");
        // Skips any remaining events, so next_event_ns gives kNever from now on.
        next_event_ = event_ns_.size();
    }
}

// ---- the chip's view of the world ----------------------------------------

Sample Simulator::sample(uint8_t kind, bool self_test_field, int64_t at) {
    // Self-test samples carry the test field alone, plus the scenario's fixed field or the ambient
    // field only when it asks for them.
    const double t = static_cast<double>(at) / 1e9;
    Sample s;
    if (kind == mode::kSelfTest) {
        // The test coil's field alone, unless the scenario lets the outside
        // field in as well.
        s.field_ut = handset_.self_test_noise_ut();
        if (self_test_field) s.field_ut = s.field_ut + scenario_.selftest_field_ut;
        if (scenario_.selftest_ambient) s.field_ut = s.field_ut + handset_.field_in_chip(t);
        return s;
    }
    s.field_ut = handset_.magnetometer_ut(t);
    // The measurement being taken, counted from 1.
    const int64_t number = chip_.single_measurements() + 1;
    for (const SampleFault& f : scenario_.sample_faults) {
        // A fault matches by a half-open time window or by sample number; several matching faults
        // combine their flags.
        const bool hit = f.by_time ? (t >= f.from_s && t < f.to_s) : f.samples.contains(number);
        if (!hit) continue;
        if (f.kind == SampleFault::kDataError) s.data_error = true;
        if (f.kind == SampleFault::kOverflow) s.overflow = true;
        if (f.kind == SampleFault::kNotReady) s.not_ready = true;
    }
    // Only flagged samples are noted.
    if (s.data_error || s.overflow || s.not_ready) {
        note(at, std::string("fault sample ") + std::to_string(number) +
                     (s.data_error ? " data_error" : "") + (s.overflow ? " overflow" : "") +
                     (s.not_ready ? " not_ready" : ""));
    }
    return s;
}

// ---- the node -----------------------------------------------------------

int Simulator::handle_open(int, int) {
    // Open and close always succeed; whether the sensor is open comes from scenario events, not
    // from this node.
    return 0;
}
int Simulator::handle_close(int) {
    return 0;
}

int Simulator::injected_failure(unsigned long request, int call) {
    // The first fault for this request whose call set holds this call number decides the error.
    for (const IoctlFault& f : scenario_.ioctl_faults) {
        if (f.request == request && f.calls.contains(call)) return f.error;
    }
    return 0;
}

int Simulator::handle_ioctl(int, unsigned long request, uintptr_t arg) {
    // Registered before the mutex is taken and kept for the whole call, so a signal during a
    // blocking status wait can end it.
    CallWakeup wake;
    std::unique_lock<std::mutex> held(mutex_);
    // Catching up before reading now applies every event due by the request's arrival before
    // serving it.
    clock_.catch_up(held);
    const int64_t now = clock_.now(held);
    // Unknown codes fail before they are counted or logged.
    if (std::strcmp(request_name(request), "unknown") == 0) return -ENOTTY;
    // What the request asks for, read before it is served.
    char detail[32] = "";
    std::size_t in_bytes = 0;
    if (request == kSetMode) in_bytes = kModeBytes;
    if (request == kSetYPR) in_bytes = sizeof(ResultRecord);
    if (request == kRxData || request == kTxData) in_bytes = kTransferBytes;
    std::vector<uint8_t> in(in_bytes);
    // A failed copy leaves in empty, so the request is logged with no detail and no bytes.
    if (in_bytes > 0 && sandbox_copy_from_user(in.data(), user(arg), in_bytes) != 0) in.clear();
    if (request == kSetMode && !in.empty()) {
        std::snprintf(detail, sizeof detail, "%d", in[0]);
    } else if (request == kSetYPR && !in.empty()) {
        int32_t selector;
        std::memcpy(&selector, in.data(), sizeof selector);
        std::snprintf(detail, sizeof detail, "%d", selector);
    } else if (request == kRxData && !in.empty()) {
        // Address in hex, then the count.
        std::snprintf(detail, sizeof detail, "%02X %d", in[1], in[0]);
    } else if (request == kTxData && !in.empty()) {
        std::snprintf(detail, sizeof detail, "%02X %d %02X", in[1], in[0], in[2]);
    }
    // Counts each request code from 1, faulted calls included.
    const int call = ++calls_[request];
    int rc;
    if (const int e = injected_failure(request, call)) {
        note(now, std::string("fault ") + request_name(request) + " call " + std::to_string(call) +
                      " " + errno_name(e));
        rc = -e;
    } else {
        rc = serve(request, arg, now, held, &wake.w);
    }
    // The end time is read after serving, so a blocking request logs the time it waited until.
    log_request({now, clock_.now(held), request, rc < 0 ? -rc : 0, detail, std::move(in)});
    return rc;
}

int Simulator::serve(unsigned long request, uintptr_t arg, int64_t now, Lock& held,
                     sandbox_wakeup* wake) {
    switch (request) {
        case kRxData:
            return rx_data(arg, now);
        case kTxData:
            return tx_data(arg, now);
        case kSetMode:
            return set_mode(arg, now);
        case kSetYPR:
            return set_ypr(arg, now);
        case kGetDelay:
            return get_delay(arg);
        case kGetLayout:
            return get_layout(arg);
        case kGetAcceleration:
            return get_acceleration(arg, now);
        case kGetMagneticData:
            return get_magnetic_data(arg, held);
        case kGetOpenStatus:
            return get_open_status(arg, held, wake);
        case kGetCloseStatus:
            return get_close_status(arg, held, wake);
        default:
            return -ENOTTY;
    }
}

// Byte 0 holds the count and byte 1 the address; the registers read overwrite from byte 1, so
// count 3 at address 0x10 returns them in bytes 1 to 3.
int Simulator::rx_data(uintptr_t arg, int64_t now) {
    uint8_t buf[kTransferBytes];
    if (sandbox_copy_from_user(buf, user(arg), sizeof buf) != 0) return -EFAULT;
    const int count = buf[0];
    if (count < 1 || count > kMaxRxCount) return -EINVAL;
    chip_.read(buf[1], buf + 1, count, now);
    return sandbox_copy_to_user(user(arg), buf, sizeof buf) != 0 ? -EFAULT : 0;
}

int Simulator::tx_data(uintptr_t arg, int64_t now) {
    uint8_t buf[kTransferBytes];
    if (sandbox_copy_from_user(buf, user(arg), sizeof buf) != 0) return -EFAULT;
    const int count = buf[0];  // address byte included
    // The count includes the address byte, so count 3 writes two data bytes from byte 2.
    if (count < 2 || count > kMaxTxData + 1) return -EINVAL;
    chip_.write(buf[1], buf + 2, count - 1, now);
    return 0;
}

int Simulator::set_mode(uintptr_t arg, int64_t now) {
    uint8_t m = 0;
    if (sandbox_copy_from_user(&m, user(arg), kModeBytes) != 0) return -EFAULT;
    // Any other value fails with EINVAL before the chip sees it.
    if (m != mode::kPowerDown && m != mode::kSingle && m != mode::kSelfTest &&
        m != mode::kFuseRom) {
        return -EINVAL;
    }
    chip_.set_mode(m, now);
    return 0;
}

int Simulator::get_magnetic_data(uintptr_t arg, Lock& held) {
    // A read during a conversion waits for its end.
    if (chip_.converting()) clock_.wait(held, {}, chip_.conversion_end());
    uint8_t block[kMeasurementBytes];
    chip_.read(reg::ST1, block, static_cast<int>(sizeof block), clock_.now(held));
    return sandbox_copy_to_user(user(arg), block, sizeof block) != 0 ? -EFAULT : 0;
}

int Simulator::set_ypr(uintptr_t arg, int64_t now) {
    Published p{};
    if (sandbox_copy_from_user(&p.record, user(arg), sizeof p.record) != 0) return -EFAULT;
    const double t = static_cast<double>(now) / 1e9;
    p.t_ns = now;
    // Ground truth at the same time is stored beside the record so the trace can compare them.
    p.truth = handset_.truth(t);
    p.true_offset = handset_.true_offset(t);
    if (keep_records_) published_.push_back(p);
    write_row(p);
    return 0;
}

int Simulator::get_open_status(uintptr_t arg, Lock& held, sandbox_wakeup* wake) {
    // Blocks until a client has the sensor in use (status 1), or until a
    // wake (status 0); once the scenario has ended the device is gone. A
    // signal handler without SA_RESTART ends the wait with EINTR.
    flush_request_log();
    if (clock_.wait(
            held, [this] { return open_ || wake_pending_ || ended_; }, kNever, wake) ==
        sandbox::VirtualClock::WaitEnd::kInterrupted) {
        return -EINTR;
    }
    int32_t status;
    // A pending wake wins and is consumed: with a wake and the open state both set, the first call
    // gives 0 and the next gives 1; ENODEV comes only once the scenario has ended with the sensor
    // closed.
    if (wake_pending_) {
        wake_pending_ = false;
        status = 0;
    } else if (open_) {
        status = 1;
    } else {
        return -ENODEV;
    }
    return sandbox_copy_to_user(user(arg), &status, kStatusBytes) != 0 ? -EFAULT : 0;
}

int Simulator::get_close_status(uintptr_t arg, Lock& held, sandbox_wakeup* wake) {
    // Blocks until no client has the sensor in use; the scenario's end
    // closes it. Interruptible like the open wait.
    flush_request_log();
    if (clock_.wait(
            held, [this] { return !open_; }, kNever, wake) ==
        sandbox::VirtualClock::WaitEnd::kInterrupted) {
        return -EINTR;
    }
    const int32_t status = 0;
    return sandbox_copy_to_user(user(arg), &status, kStatusBytes) != 0 ? -EFAULT : 0;
}

int Simulator::get_delay(uintptr_t arg) {
    // The current three delays, replaced by each delays event.
    return sandbox_copy_to_user(user(arg), delays_ns_, kDelayBytes) != 0 ? -EFAULT : 0;
}

int Simulator::get_layout(uintptr_t arg) {
    const auto b = static_cast<uint8_t>(scenario_.effective_layout_byte());
    return sandbox_copy_to_user(user(arg), &b, kLayoutBytes) != 0 ? -EFAULT : 0;
}

int Simulator::get_acceleration(uintptr_t arg, int64_t now) {
    const std::array<int16_t, 3> a = handset_.accelerometer(static_cast<double>(now) / 1e9);
    return sandbox_copy_to_user(user(arg), a.data(), kAccelBytes) != 0 ? -EFAULT : 0;
}

// ---- looking in ---------------------------------------------------------

std::vector<Published> Simulator::published() const {
    // Each query returns a copy taken under the mutex.
    std::lock_guard<std::mutex> hold(mutex_);
    return published_;
}

std::vector<Happening> Simulator::happenings() const {
    std::lock_guard<std::mutex> hold(mutex_);
    return happenings_;
}

std::vector<RequestLog> Simulator::requests() const {
    std::lock_guard<std::mutex> hold(mutex_);
    return requests_;
}

int Simulator::calls(unsigned long request) const {
    std::lock_guard<std::mutex> hold(mutex_);
    const auto it = calls_.find(request);
    return it == calls_.end() ? 0 : it->second;
}

int64_t Simulator::now_ns() {
    std::unique_lock<std::mutex> held(mutex_);
    return clock_.now(held);
}

bool Simulator::sensor_open() const {
    std::lock_guard<std::mutex> hold(mutex_);
    return open_;
}

bool Simulator::scheduler_stalled() const {
    Lock held(mutex_);
    return clock_.stalled(held);
}

}  // namespace qr5310
