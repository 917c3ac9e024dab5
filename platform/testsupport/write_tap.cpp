/*
 * Replaces write() for the whole test process. Each call may first park the calling thread for
 * WriteGate, then forwards to the next write() in lookup order. Afterwards it records the
 * completed write for WriteTap when a tap is active and the descriptor resolves to a file below
 * the sandbox root. Tap state lives under g_tap_lock, and gate state under g_gate_lock with
 * g_gate_cv. The gate needs this order: arm in the thread to hold, wait_until_parked in another
 * thread, do the work to put in between, then release or destroy the gate.
 */
#include "testsupport/write_tap.h"

#include <dlfcn.h>
#include <unistd.h>

#include <cerrno>
#include <condition_variable>
#include <cstdio>
#include <mutex>
#include <ostream>
#include <stdexcept>
#include <string_view>

#include "sandbox/sandbox.h"

namespace testsupport {
namespace {

using WriteFn = ssize_t (*)(int, const void*, size_t);

std::mutex g_tap_lock;
std::vector<TappedWrite>* g_tap = nullptr;

std::mutex g_gate_lock;
std::condition_variable g_gate_cv;
bool g_gate_active = false;
bool g_parked = false;
bool g_released = false;
// Per thread, so only the thread that armed parks. It is cleared before parking, so just one write
// is held.
thread_local bool t_armed = false;
// A counter, so that Unrecorded guards nest.
thread_local int t_unrecorded = 0;

// The handset path of a descriptor on a file below the sandbox root, or "".
std::string handset_path_of(int fd) {
    char root[4096];
    const int root_len = sandbox_get_root(root, sizeof root);
    // A length of 0 or less means no sandbox root is set, so nothing is recorded.
    if (root_len <= 0) return "";
    char link[64];
    std::snprintf(link, sizeof link, "/proc/self/fd/%d", fd);
    char target[4096];
    const ssize_t n = readlink(link, target, sizeof target - 1);
    // readlink does not terminate the string, hence the size minus 1. The target must be longer
    // than the root and have '/' right after it: with root "/tmp/r", "/tmp/r/sys/x" gives
    // "/sys/x", while "/tmp/rx/y" and "/tmp/r" itself give "".
    if (n <= root_len || target[root_len] != '/') return "";
    target[n] = '\0';
    if (std::string_view(target, static_cast<size_t>(root_len)) !=
        std::string_view(root, static_cast<size_t>(root_len))) {
        return "";
    }
    return std::string(target + root_len);
}

void park() {
    std::unique_lock<std::mutex> hold(g_gate_lock);
    // Without an active gate an armed thread just writes.
    if (!g_gate_active) return;
    g_parked = true;
    g_gate_cv.notify_all();
    // Destroying the gate also wakes the parked thread.
    g_gate_cv.wait(hold, [] { return g_released || !g_gate_active; });
}

void record(int fd, const void* buf, size_t size, ssize_t rc) {
    if (t_unrecorded > 0) return;
    {
        std::lock_guard<std::mutex> hold(g_tap_lock);
        if (g_tap == nullptr) return;
    }
    // The path is resolved outside the lock, so the tap is checked again before pushing.
    std::string path = handset_path_of(fd);
    if (path.empty()) return;
    std::lock_guard<std::mutex> hold(g_tap_lock);
    if (g_tap == nullptr) return;
    g_tap->push_back(
        {std::move(path), std::string(static_cast<const char*>(buf), size), static_cast<long>(rc)});
}

}  // namespace

WriteTap::WriteTap() {
    std::lock_guard<std::mutex> hold(g_tap_lock);
    if (g_tap != nullptr) throw std::logic_error("a WriteTap is already active");
    g_tap = new std::vector<TappedWrite>;
}

WriteTap::~WriteTap() {
    std::lock_guard<std::mutex> hold(g_tap_lock);
    delete g_tap;
    g_tap = nullptr;
}

WriteTap::Unrecorded::Unrecorded() {
    ++t_unrecorded;
}
WriteTap::Unrecorded::~Unrecorded() {
    --t_unrecorded;
}

std::vector<TappedWrite> WriteTap::writes() const {
    std::lock_guard<std::mutex> hold(g_tap_lock);
    return *g_tap;
}

std::vector<std::pair<std::string, std::string>> WriteTap::lines() const {
    std::vector<std::pair<std::string, std::string>> out;
    for (const TappedWrite& w : writes()) out.emplace_back(w.path, w.data);
    return out;
}

void WriteTap::clear() {
    std::lock_guard<std::mutex> hold(g_tap_lock);
    g_tap->clear();
}

WriteGate::WriteGate() {
    std::lock_guard<std::mutex> hold(g_gate_lock);
    if (g_gate_active) throw std::logic_error("a WriteGate is already active");
    g_gate_active = true;
    // Reset so that a new gate does not inherit the parked or released flags of an earlier one.
    g_parked = false;
    g_released = false;
}

WriteGate::~WriteGate() {
    std::lock_guard<std::mutex> hold(g_gate_lock);
    g_gate_active = false;
    g_gate_cv.notify_all();
}

void WriteGate::arm_this_thread() {
    t_armed = true;
}

void WriteGate::wait_until_parked() {
    std::unique_lock<std::mutex> hold(g_gate_lock);
    // g_parked is never cleared during a gate's life, so this returns at once after the thread has
    // parked.
    g_gate_cv.wait(hold, [] { return g_parked; });
}

void WriteGate::release() {
    std::lock_guard<std::mutex> hold(g_gate_lock);
    g_released = true;
    g_gate_cv.notify_all();
}

void PrintTo(const TappedWrite& w, std::ostream* os) {
    *os << w.path << " <- \"" << w.data << "\" (" << w.result << ")";
}

}  // namespace testsupport

extern "C" ssize_t write(int fd, const void* buf, size_t size) {
    // Resolved once, on the first call, to the next write() after this executable's.
    static const auto next = reinterpret_cast<testsupport::WriteFn>(dlsym(RTLD_NEXT, "write"));
    if (testsupport::t_armed) {
        testsupport::t_armed = false;
        testsupport::park();
    }
    const ssize_t rc = next(fd, buf, size);
    // errno is saved so that the caller sees the one from the real write, whatever record() does.
    const int saved = errno;
    testsupport::record(fd, buf, size, rc);
    errno = saved;
    return rc;
}
