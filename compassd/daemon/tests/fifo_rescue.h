// For tests of code that must never block on a FIFO: should the code under
// test block in opening (or reading) the FIFO anyway, a writer comes and goes
// after three seconds, which lets it go on, so that the test fails instead
// of hanging.
#pragma once

#include <fcntl.h>
#include <unistd.h>

#include <atomic>
#include <string>
#include <thread>

class FifoRescue {
public:
    explicit FifoRescue(std::string host_path)
        : path_(std::move(host_path)), thread_([this] {
              for (int i = 0; i < 300 && !done_; ++i) usleep(10'000);
              if (done_) return;
              needed_ = true;
              const int fd = open(path_.c_str(), O_WRONLY | O_NONBLOCK);
              if (fd >= 0) close(fd);
          }) {}
    ~FifoRescue() { finish(); }
    FifoRescue(const FifoRescue&) = delete;
    FifoRescue& operator=(const FifoRescue&) = delete;

    // Call once the code under test returned: true when it had to be rescued.
    bool finish() {
        done_ = true;
        if (thread_.joinable()) thread_.join();
        return needed_;
    }

private:
    std::string path_;
    std::atomic<bool> done_{false}, needed_{false};
    std::thread thread_;
};
