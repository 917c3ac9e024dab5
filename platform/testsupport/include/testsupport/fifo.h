// FIFOs planted where code expects a regular file, and a guard for calls
// that may block on one.
#pragma once

#include <fcntl.h>
#include <sys/stat.h>
#include <unistd.h>

#include <chrono>
#include <condition_variable>
#include <cstdio>
#include <functional>
#include <mutex>
#include <stdexcept>
#include <string>
#include <thread>

#include "testsupport/sandbox_root.h"

namespace testsupport {

// What is at the FIFO's other end.
enum class FifoEnd {
    kNobody,     // no one: a blocking open waits for ever
    kHeldEmpty,  // the test holds both ends, nothing in it: a blocking read waits
    kHeldFull,   // the test holds both ends, the pipe full: a blocking write waits
};

// A FIFO at a handset path below the root (what was there is removed).
class PlantedFifo {
public:
    PlantedFifo(const SandboxRoot& root, const std::string& handset_path, FifoEnd end) {
        root.make_dir(handset_path.substr(0, handset_path.rfind('/')));
        const std::string path = root.host_path(handset_path);
        std::remove(path.c_str());
        if (mkfifo(path.c_str(), 0666) != 0) throw std::runtime_error("mkfifo " + path);
        if (end == FifoEnd::kNobody) return;
        // Read and write at once: a FIFO opened so never waits for a peer.
        held_ = ::open(path.c_str(), O_RDWR | O_NONBLOCK | O_CLOEXEC);
        if (held_ < 0) throw std::runtime_error("open " + path);
        if (end == FifoEnd::kHeldFull) {
            const char block[4096] = {};
            while (::write(held_, block, sizeof block) > 0) {
            }
            while (::write(held_, block, 1) > 0) {
            }
        }
    }
    ~PlantedFifo() {
        if (held_ >= 0) ::close(held_);
    }
    PlantedFifo(const PlantedFifo&) = delete;
    PlantedFifo& operator=(const PlantedFifo&) = delete;

private:
    int held_ = -1;
};

// Runs fn on a thread of its own and waits for it to return. A call that
// blocks cannot be unwound, so if it has not returned after the guard's
// seconds the test process reports it and ends with status 1 (the test
// fails instead of hanging the suite). A guard, not a measure of speed.
inline void ReturnsOrTheTestEnds(const std::string& what, const std::function<void()>& fn,
                                 int guard_s = 60) {
    std::mutex lock;
    std::condition_variable changed;
    bool done = false;
    std::thread worker([&] {
        fn();
        std::lock_guard<std::mutex> hold(lock);
        done = true;
        changed.notify_all();
    });
    std::unique_lock<std::mutex> hold(lock);
    if (!changed.wait_for(hold, std::chrono::seconds(guard_s), [&] { return done; })) {
        std::fprintf(stderr, "%s did not return within %d s: it blocked\n", what.c_str(), guard_s);
        std::fflush(stderr);
        _exit(1);
    }
    hold.unlock();
    worker.join();
}

}  // namespace testsupport
