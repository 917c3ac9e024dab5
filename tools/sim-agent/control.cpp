/*
 * Talks to a datagram control socket through two sockets of its own. connect makes a private
 * folder with mkdtemp and binds an event socket and a command socket in it. It then connects both
 * to the peer, retrying while the peer has not bound yet, and sends ATTACH, expecting a reply that
 * starts with OK. next_event and command both wait through receive, which polls before reading.
 * The destructor closes the sockets and removes their files and the folder, and the move
 * constructor hands that cleanup to the new object.
 */
#include "control.h"

#include <poll.h>
#include <stdlib.h>
#include <sys/socket.h>
#include <sys/stat.h>
#include <sys/un.h>
#include <time.h>
#include <unistd.h>

#include <cerrno>
#include <cstring>

namespace simagent {
namespace {

bool make_address(const std::string& path, sockaddr_un* addr, std::string* error) {
    *addr = sockaddr_un{};
    addr->sun_family = AF_UNIX;
    // Rejects a path of sizeof sun_path bytes or more, because the terminating NUL copied below
    // needs a byte too.
    if (path.size() >= sizeof addr->sun_path) {
        *error = "socket path too long: " + path;
        return false;
    }
    std::memcpy(addr->sun_path, path.c_str(), path.size() + 1);
    return true;
}

int64_t now_ms() {
    timespec ts{};
    clock_gettime(CLOCK_MONOTONIC, &ts);
    // CLOCK_MONOTONIC is used so that a change of the wall clock does not move connect's deadline.
    return int64_t{ts.tv_sec} * 1000 + ts.tv_nsec / 1000000;
}

// A datagram socket bound at local, in the run's private folder, with mode
// 0600 from the start; -1 with *error on failure. Nothing at the name is
// removed first: the folder is new.
int bound_socket(const std::string& local, std::string* error) {
    sockaddr_un addr;
    if (!make_address(local, &addr, error)) return -1;
    const int fd = socket(AF_UNIX, SOCK_DGRAM | SOCK_CLOEXEC, 0);
    if (fd < 0) {
        *error = std::string("socket: ") + std::strerror(errno);
        return -1;
    }
    // Umask 0177 leaves the socket file at 0600 (0777 & ~0177). errno is taken right after bind,
    // and the old umask is restored whether bind worked or not.
    const mode_t old = umask(0177);
    const int rc = bind(fd, reinterpret_cast<const sockaddr*>(&addr), sizeof addr);
    const int err = errno;
    umask(old);
    if (rc != 0) {
        *error = "bind " + local + ": " + std::strerror(err);
        close(fd);
        return -1;
    }
    return fd;
}

constexpr ssize_t kEmpty = -2;

// Receives one datagram within timeout_ms: its length, 0 on time-out, kEmpty
// for an empty datagram, -1 on error (errno set).
ssize_t receive(int fd, char* buf, size_t size, int timeout_ms) {
    pollfd p{fd, POLLIN, 0};
    const int r = poll(&p, 1, timeout_ms);
    // A signal ends the wait early, so that its handler's request is seen at once.
    if (r < 0 && errno == EINTR) return 0;
    if (r < 0) return -1;
    if (r == 0) return 0;
    const ssize_t n = recv(fd, buf, size, 0);
    // On a datagram socket, recv returns 0 for a zero-length datagram, so that case gets kEmpty; 0
    // already means a time-out.
    if (n == 0) return kEmpty;
    return n;
}

}  // namespace

std::optional<ControlClient> ControlClient::connect(const std::string& ctrl_path,
                                                    const std::string& local_dir, int wait_ms,
                                                    std::string* error) {
    ControlClient c;
    std::string folder = local_dir + "/sim-agent.XXXXXX";
    if (mkdtemp(folder.data()) == nullptr) {  // mode 0700
        *error = "cannot make a private folder in " + local_dir + ": " + std::strerror(errno);
        return std::nullopt;
    }
    // From here on, any early return destroys c, which closes what is open and unlinks the socket
    // names and the folder. A failed connect therefore leaves nothing behind.
    c.folder_ = folder;
    c.event_path_ = folder + "/ev";
    c.command_path_ = folder + "/cmd";
    c.event_fd_ = bound_socket(c.event_path_, error);
    if (c.event_fd_ < 0) return std::nullopt;
    c.command_fd_ = bound_socket(c.command_path_, error);
    if (c.command_fd_ < 0) return std::nullopt;

    sockaddr_un peer;
    if (!make_address(ctrl_path, &peer, error)) return std::nullopt;
    const int64_t deadline = now_ms() + wait_ms;
    for (;;) {
        const auto* a = reinterpret_cast<const sockaddr*>(&peer);
        if (::connect(c.event_fd_, a, sizeof peer) == 0 &&
            ::connect(c.command_fd_, a, sizeof peer) == 0) {
            break;
        }
        const int e = errno;
        // ENOENT means the peer's socket file is not there yet, and ECONNREFUSED means nothing is
        // bound to it. Only these two are retried, every 50 ms until wait_ms has passed.
        // Connecting the event socket again on the next round is allowed for a datagram socket.
        if ((e != ENOENT && e != ECONNREFUSED) || now_ms() >= deadline) {
            *error = "cannot reach the control interface " + ctrl_path + ": " + std::strerror(e);
            return std::nullopt;
        }
        timespec pause{0, 50 * 1000000L};
        nanosleep(&pause, nullptr);
    }

    if (send(c.event_fd_, "ATTACH", 6, 0) != 6) {
        *error = std::string("ATTACH not sent: ") + std::strerror(errno);
        return std::nullopt;
    }
    char buf[64];
    const ssize_t n = receive(c.event_fd_, buf, sizeof buf, 2000);
    // A time-out, an error, an empty datagram and a reply not starting with OK all fail here;
    // rfind at position 0 works as a prefix test.
    if (n <= 0 || n == kEmpty || std::string(buf, static_cast<size_t>(n)).rfind("OK", 0) != 0) {
        *error = n < 0 ? "ATTACH failed: " + std::string(std::strerror(errno))
                       : "the control interface did not accept ATTACH";
        return std::nullopt;
    }
    return c;
}

ControlClient::ControlClient(ControlClient&& other) noexcept
    : event_fd_(other.event_fd_),
      command_fd_(other.command_fd_),
      event_path_(std::move(other.event_path_)),
      command_path_(std::move(other.command_path_)),
      folder_(std::move(other.folder_)) {
    // The moved-from object keeps -1 and empty paths, so its destructor closes and removes
    // nothing.
    other.event_fd_ = other.command_fd_ = -1;
    other.event_path_.clear();
    other.command_path_.clear();
    other.folder_.clear();
}

ControlClient::~ControlClient() {
    if (event_fd_ >= 0) close(event_fd_);
    if (command_fd_ >= 0) close(command_fd_);
    if (!event_path_.empty()) unlink(event_path_.c_str());
    if (!command_path_.empty()) unlink(command_path_.c_str());
    // The socket files are unlinked before rmdir, because rmdir removes only an empty folder.
    if (!folder_.empty()) rmdir(folder_.c_str());
}

ControlClient::Wait ControlClient::next_event(int timeout_ms, std::string* event,
                                              std::string* error) {
    char buf[4096];
    const ssize_t n = receive(event_fd_, buf, sizeof buf, timeout_ms);
    // This is checked before n < 0, because kEmpty is itself negative.
    if (n == kEmpty) return Wait::kEmpty;
    if (n < 0) {
        *error = std::string("event socket failed: ") + std::strerror(errno);
        return Wait::kLost;
    }
    if (n == 0) return Wait::kIdle;
    event->assign(buf, static_cast<size_t>(n));
    return Wait::kEvent;
}

bool ControlClient::command(const std::string& text, int timeout_ms, std::string* reply,
                            std::string* error) {
    char buf[4096];
    // A reply that came after an earlier command gave up must not pass for this one's.
    while (recv(command_fd_, buf, sizeof buf, MSG_DONTWAIT) > 0) {
    }
    if (send(command_fd_, text.data(), text.size(), 0) != static_cast<ssize_t>(text.size())) {
        *error = std::string("the control interface is gone: ") + std::strerror(errno);
        return false;
    }
    const ssize_t n = receive(command_fd_, buf, sizeof buf, timeout_ms);
    if (n == kEmpty) {
        *error = "the control interface sent an empty reply";
        return false;
    }
    if (n <= 0) {
        *error = n < 0 ? std::string("the control interface is gone: ") + std::strerror(errno)
                       : "the control interface did not reply within " +
                             std::to_string(timeout_ms) + " ms";
        return false;
    }
    reply->assign(buf, static_cast<size_t>(n));
    while (!reply->empty() && reply->back() == '\n') reply->pop_back();
    return true;
}

void ControlClient::detach() {
    // MSG_DONTWAIT keeps this call from blocking, and its result is not checked.
    send(event_fd_, "DETACH", 6, MSG_DONTWAIT);
}

}  // namespace simagent
