// auc-gateway: the test authentication centre on a UNIX datagram socket.
//
//   auc-gateway [--socket PATH] --subscribers FILE [--triplets 2|3] [--corrupt-autn]
//
// The socket hands out authentication vectors, so only its owner may reach
// it: it is created with mode 0600, at PATH (which must not exist yet:
// whatever is there is never removed) or, without --socket, as "socket" in
// a private folder made for the run (mode 0700). Answers each request with a
// non-blocking sendto to the sender's address: a peer that does not read
// loses its answer and holds up no one else. A datagram over 1,024 bytes is
// dropped unanswered, never cut and served. Prints "auc-gateway: ready" on
// standard output once the socket is bound (followed by " <path>" for a
// private folder), one line per request on standard error (input shown
// with non-printable bytes escaped), and ends on SIGTERM or SIGINT, removing
// its socket (and its folder).
#include <poll.h>
#include <signal.h>
#include <stdlib.h>
#include <sys/socket.h>
#include <sys/stat.h>
#include <sys/un.h>
#include <unistd.h>

#include <cerrno>
#include <csignal>
#include <cstdio>
#include <cstring>
#include <string>

#include "auc/centre.h"
#include "auc/subscribers.h"
#include "milenage/hex.h"

namespace {

constexpr size_t kMaxRequest = 1024;

volatile sig_atomic_t g_stop = 0;

void on_signal(int) {
    g_stop = 1;
}

int usage() {
    std::fprintf(stderr,
                 "usage: auc-gateway [--socket PATH] --subscribers FILE [--triplets 2|3] "
                 "[--corrupt-autn]\n");
    return 2;
}

std::string shown(std::string_view text) {
    return milenage::printable(text);
}

// Binds fd at path with mode 0600 from the start (no moment in which others
// could connect). An existing entry at path makes bind fail; it is left alone.
bool bind_owner_only(int fd, const std::string& path) {
    sockaddr_un addr{};
    addr.sun_family = AF_UNIX;
    if (path.size() >= sizeof addr.sun_path) {
        std::fprintf(stderr, "auc-gateway: socket path too long: %s\n", shown(path).c_str());
        return false;
    }
    std::memcpy(addr.sun_path, path.c_str(), path.size() + 1);
    const mode_t old = umask(0177);
    const int rc = bind(fd, reinterpret_cast<const sockaddr*>(&addr), sizeof addr);
    const int err = errno;
    umask(old);
    if (rc != 0) {
        std::fprintf(stderr, "auc-gateway: bind %s: %s%s\n", shown(path).c_str(),
                     std::strerror(err),
                     err == EADDRINUSE ? " (something is there already; it is not removed)" : "");
        return false;
    }
    return true;
}

struct Options {
    std::string socket_path, subscribers_path;
    auc::Faults faults;
    int triplets = 3;
};

// Reads the command line; false on a usage error.
bool parse_options(int argc, char** argv, Options* o) {
    for (int i = 1; i < argc; ++i) {
        const std::string a = argv[i];
        if (a == "--socket" && i + 1 < argc) {
            o->socket_path = argv[++i];
        } else if (a == "--subscribers" && i + 1 < argc) {
            o->subscribers_path = argv[++i];
        } else if (a == "--triplets" && i + 1 < argc) {
            const std::string n = argv[++i];
            if (n != "2" && n != "3") return false;
            o->triplets = n[0] - '0';
        } else if (a == "--corrupt-autn") {
            o->faults.corrupt_autn_mac = true;
        } else {
            return false;
        }
    }
    return !o->subscribers_path.empty();
}

// The bound socket and what the end removes: the socket (only while it is
// still the one bound here) and the private folder, if one was made.
struct Endpoint {
    int fd = -1;
    std::string path;
    std::string private_dir;
    struct stat bound {};
    bool is_bound = false;
};

// Without --socket: a private folder (mode 0700) with "socket" in it.
bool choose_path(const Options& o, Endpoint* e) {
    if (!o.socket_path.empty()) {
        e->path = o.socket_path;
        return true;
    }
    const char* tmp = std::getenv("TMPDIR");
    std::string templ =
        std::string(tmp != nullptr && tmp[0] != '\0' ? tmp : "/tmp") + "/auc-gateway.XXXXXX";
    if (mkdtemp(templ.data()) == nullptr) {
        std::fprintf(stderr, "auc-gateway: cannot make a private folder %s: %s\n",
                     shown(templ).c_str(), std::strerror(errno));
        return false;
    }
    e->private_dir = templ;
    e->path = e->private_dir + "/socket";
    return true;
}

// Makes the datagram socket and binds it owner-only at e->path.
bool open_socket(Endpoint* e) {
    e->fd = socket(AF_UNIX, SOCK_DGRAM | SOCK_CLOEXEC, 0);
    if (e->fd < 0) {
        std::perror("auc-gateway: socket");
        return false;
    }
    if (!bind_owner_only(e->fd, e->path)) return false;
    // What is removed at the end is this socket, not whatever may have
    // taken its name since.
    stat(e->path.c_str(), &e->bound);
    e->is_bound = true;
    return true;
}

// Closes the socket and removes what open_socket and choose_path made.
void tear_down(const Endpoint& e) {
    if (e.fd >= 0) close(e.fd);
    struct stat now {};
    if (e.is_bound && stat(e.path.c_str(), &now) == 0 && now.st_dev == e.bound.st_dev &&
        now.st_ino == e.bound.st_ino) {
        unlink(e.path.c_str());
    }
    if (!e.private_dir.empty()) rmdir(e.private_dir.c_str());
}

// Installs the stop handlers and blocks the stop signals; returns the mask
// to wait with, in which they are open. Blocked outside the wait, none is
// lost between a check of the flag and the next wait.
sigset_t block_stop_signals() {
    struct sigaction sa {};
    sa.sa_handler = on_signal;
    sigaction(SIGTERM, &sa, nullptr);
    sigaction(SIGINT, &sa, nullptr);
    sigset_t stop_signals, during_wait;
    sigemptyset(&stop_signals);
    sigaddset(&stop_signals, SIGTERM);
    sigaddset(&stop_signals, SIGINT);
    sigprocmask(SIG_BLOCK, &stop_signals, &during_wait);
    sigdelset(&during_wait, SIGTERM);
    sigdelset(&during_wait, SIGINT);
    return during_wait;
}

// The line a harness waits for before it sends anything.
void announce_ready(const Endpoint& e) {
    if (e.private_dir.empty()) {
        std::printf("auc-gateway: ready\n");
    } else {
        std::printf("auc-gateway: ready %s\n", e.path.c_str());
    }
    std::fflush(stdout);
}

// Answers one datagram, if it is one the centre answers; false when the
// socket failed.
bool serve_one(int fd, auc::Centre* centre) {
    char buf[kMaxRequest];
    sockaddr_un from{};
    socklen_t from_len = sizeof from;
    // MSG_TRUNC: the datagram's whole length, even when it did not fit.
    const ssize_t n = recvfrom(fd, buf, sizeof buf, MSG_TRUNC | MSG_DONTWAIT,
                               reinterpret_cast<sockaddr*>(&from), &from_len);
    if (n < 0) {
        if (errno == EINTR || errno == EAGAIN) return true;
        std::perror("auc-gateway: recvfrom");
        return false;
    }
    if (static_cast<size_t>(n) > sizeof buf) {
        std::fprintf(stderr, "auc-gateway: a request of %zd bytes (over %zu) dropped unanswered\n",
                     n, sizeof buf);
        return true;
    }
    const auc::Reply reply = centre->handle(std::string_view(buf, static_cast<size_t>(n)));
    std::fprintf(stderr, "auc-gateway: %s\n", shown(reply.note).c_str());
    if (reply.answer && from_len > sizeof(sa_family_t)) {
        if (sendto(fd, reply.answer->data(), reply.answer->size(), MSG_DONTWAIT,
                   reinterpret_cast<const sockaddr*>(&from), from_len) < 0) {
            const int err = errno;
            std::fprintf(stderr, "auc-gateway: answer not delivered: %s%s\n", std::strerror(err),
                         err == EAGAIN ? " (the peer does not read its socket)" : "");
        }
    }
    return true;
}

// Waits for datagrams and answers them until a stop signal; the exit status.
int serve(int fd, auc::Centre* centre, const sigset_t& during_wait) {
    while (!g_stop) {
        pollfd p{fd, POLLIN, 0};
        const int r = ppoll(&p, 1, nullptr, &during_wait);
        if (r < 0) {
            if (errno == EINTR) continue;
            std::perror("auc-gateway: poll");
            return 1;
        }
        if (!serve_one(fd, centre)) return 1;
    }
    return 0;
}

}  // namespace

int main(int argc, char** argv) {
    Options options;
    if (!parse_options(argc, argv, &options)) return usage();

    std::string error;
    const auto subscribers = auc::load_subscribers(options.subscribers_path, &error);
    if (!subscribers) {
        std::fprintf(stderr, "auc-gateway: %s\n", error.c_str());
        return 1;
    }
    auc::Centre centre(*subscribers, auc::system_rand, options.faults, options.triplets);

    Endpoint endpoint;
    if (!choose_path(options, &endpoint)) return 1;
    if (!open_socket(&endpoint)) {
        tear_down(endpoint);
        return 1;
    }
    const sigset_t during_wait = block_stop_signals();
    announce_ready(endpoint);
    const int status = serve(endpoint.fd, &centre, during_wait);
    tear_down(endpoint);
    return status;
}
