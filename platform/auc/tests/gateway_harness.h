// What the auc-gateway program's tests share: a private folder, the
// gateway started on a socket, and a client socket that asks and waits.
#pragma once

#include <poll.h>
#include <signal.h>
#include <sys/socket.h>
#include <sys/un.h>
#include <sys/wait.h>
#include <unistd.h>

#include <cerrno>
#include <cstdlib>
#include <cstring>
#include <fstream>
#include <string>
#include <vector>

#include "testsupport/run_preloaded.h"

namespace gateway_test {

struct TempDir {
    TempDir() {
        char tmpl[] = "/tmp/auc-gateway-test.XXXXXX";
        path = mkdtemp(tmpl);
    }
    ~TempDir() { std::system(("rm -rf '" + path + "'").c_str()); }
    std::string path;
};

// The test subscriber of TS 35.208 set 1 and a list file holding it.
inline const std::string kImsi = "001010123456789";
inline std::string WriteSubscribers(const std::string& dir) {
    const std::string list = dir + "/subscribers";
    std::ofstream(list) << kImsi
                        << " 465b5ce8b199b49faa5f0a2ee238a6bc "
                           "cd63cb71954a9f4e48a5994e37a02baf b9b9 000000000000\n";
    return list;
}

inline testsupport::PreloadedProgram gateway(std::vector<std::string> args) {
    testsupport::PreloadedProgram p;
    p.program = AUC_GATEWAY;
    p.args = std::move(args);
    p.emulator = testsupport::BuildEmulator();
    return p;
}

inline sockaddr_un address(const std::string& path) {
    sockaddr_un a{};
    a.sun_family = AF_UNIX;
    std::strncpy(a.sun_path, path.c_str(), sizeof a.sun_path - 1);
    return a;
}

// Reads the child's output until `text` appears or 20 s pass.
inline bool read_until(int fd, const std::string& text, std::string* out) {
    char buf[1024];
    while (out->find(text) == std::string::npos) {
        pollfd p{fd, POLLIN, 0};
        if (poll(&p, 1, 20000) != 1) return false;
        const ssize_t n = read(fd, buf, sizeof buf);
        if (n <= 0) return false;
        out->append(buf, static_cast<size_t>(n));
    }
    return true;
}

// A datagram socket bound at `path` (empty: an abstract address of the
// kernel's choice) that asks the gateway at `gateway_path`.
class Client {
public:
    Client(const std::string& path, const std::string& gateway_path)
        : fd_(socket(AF_UNIX, SOCK_DGRAM | SOCK_CLOEXEC, 0)), gateway_(address(gateway_path)) {
        sockaddr_un me = address(path);
        const socklen_t len = path.empty() ? sizeof(sa_family_t) : sizeof me;
        bound_ = fd_ >= 0 && bind(fd_, reinterpret_cast<const sockaddr*>(&me), len) == 0;
    }
    ~Client() {
        if (fd_ >= 0) close(fd_);
    }
    bool bound() const { return bound_; }
    // Sends a request: 0, or the errno of sendto's failure. While the
    // gateway's queue is full the send is retried for up to the guard's
    // seconds, so that a stalled gateway fails the test instead of hanging it.
    int ask(const std::string& request, int guard_s = 20) const {
        for (int waited_ms = 0;; waited_ms += 10) {
            if (sendto(fd_, request.data(), request.size(), MSG_DONTWAIT,
                       reinterpret_cast<const sockaddr*>(&gateway_), sizeof gateway_) >= 0) {
                return 0;
            }
            if (errno != EAGAIN || waited_ms >= guard_s * 1000) return errno;
            usleep(10000);
        }
    }
    // The next answer, "(none)" if none came within the guard's seconds.
    std::string answer(int guard_s = 20) const {
        pollfd p{fd_, POLLIN, 0};
        if (poll(&p, 1, guard_s * 1000) != 1) return "(none)";
        char buf[4096];
        const ssize_t n = recv(fd_, buf, sizeof buf, 0);
        return n > 0 ? std::string(buf, static_cast<size_t>(n)) : "(error)";
    }

private:
    int fd_;
    sockaddr_un gateway_;
    bool bound_ = false;
};

// The gateway started with args; stopped with SIGTERM when it goes.
class Running {
public:
    explicit Running(const std::vector<std::string>& args,
                     const std::string& ready = "auc-gateway: ready")
        : child_(testsupport::StartPreloaded(gateway(args))) {
        close(child_.input);
        started_ =
            read_until(child_.output, ready, &output_) && read_until(child_.output, "\n", &output_);
    }
    ~Running() { stop(); }
    bool started() const { return started_; }
    // The output so far, once it holds `text` (or 20 s passed).
    const std::string& output_holding(const std::string& text) {
        read_until(child_.output, text, &output_);
        return output_;
    }
    // Ends the gateway; its exit status as from waitpid.
    int stop() {
        if (child_.pid < 0) return status_;
        kill(child_.pid, SIGTERM);
        char buf[4096];
        ssize_t n;
        while ((n = read(child_.output, buf, sizeof buf)) > 0)
            output_.append(buf, static_cast<size_t>(n));
        close(child_.output);
        waitpid(child_.pid, &status_, 0);
        child_.pid = -1;
        return status_;
    }
    const std::string& output() const { return output_; }

private:
    testsupport::PreloadedChild child_;
    std::string output_;
    bool started_ = false;
    int status_ = -1;
};

}  // namespace gateway_test
