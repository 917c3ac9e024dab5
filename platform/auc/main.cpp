// auc-gateway: the test authentication centre on a UNIX datagram socket.
//
//   auc-gateway --socket PATH --subscribers FILE [--triplets 2|3] [--corrupt-autn]
//
// Answers each request with sendto to the sender's address. Prints
// "auc-gateway: ready" on standard output once the socket is bound, one line
// per request on standard error, and ends on SIGTERM or SIGINT, removing its
// socket.
#include <poll.h>
#include <signal.h>
#include <sys/socket.h>
#include <sys/un.h>
#include <unistd.h>

#include <cerrno>
#include <csignal>
#include <cstdio>
#include <cstring>
#include <string>

#include "auc/centre.h"
#include "auc/subscribers.h"

namespace {

volatile sig_atomic_t g_stop = 0;

void on_signal(int) {
    g_stop = 1;
}

int usage() {
    std::fprintf(stderr,
                 "usage: auc-gateway --socket PATH --subscribers FILE [--triplets 2|3] "
                 "[--corrupt-autn]\n");
    return 2;
}

}  // namespace

int main(int argc, char** argv) {
    std::string socket_path, subscribers_path;
    auc::Faults faults;
    int triplets = 3;
    for (int i = 1; i < argc; ++i) {
        const std::string a = argv[i];
        if (a == "--socket" && i + 1 < argc) {
            socket_path = argv[++i];
        } else if (a == "--subscribers" && i + 1 < argc) {
            subscribers_path = argv[++i];
        } else if (a == "--triplets" && i + 1 < argc) {
            const std::string n = argv[++i];
            if (n != "2" && n != "3") return usage();
            triplets = n[0] - '0';
        } else if (a == "--corrupt-autn") {
            faults.corrupt_autn_mac = true;
        } else {
            return usage();
        }
    }
    if (socket_path.empty() || subscribers_path.empty()) return usage();

    std::string error;
    const auto subscribers = auc::load_subscribers(subscribers_path, &error);
    if (!subscribers) {
        std::fprintf(stderr, "auc-gateway: %s\n", error.c_str());
        return 1;
    }
    auc::Centre centre(*subscribers, auc::system_rand, faults, triplets);

    sockaddr_un addr{};
    addr.sun_family = AF_UNIX;
    if (socket_path.size() >= sizeof addr.sun_path) {
        std::fprintf(stderr, "auc-gateway: socket path too long: %s\n", socket_path.c_str());
        return 1;
    }
    std::memcpy(addr.sun_path, socket_path.c_str(), socket_path.size() + 1);
    const int fd = socket(AF_UNIX, SOCK_DGRAM | SOCK_CLOEXEC, 0);
    if (fd < 0) {
        std::perror("auc-gateway: socket");
        return 1;
    }
    unlink(socket_path.c_str());
    if (bind(fd, reinterpret_cast<const sockaddr*>(&addr), sizeof addr) != 0) {
        std::fprintf(stderr, "auc-gateway: bind %s: %s\n", socket_path.c_str(),
                     std::strerror(errno));
        return 1;
    }

    // The stop signals stay blocked except inside the wait, so none is lost
    // between a check of the flag and the next wait.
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

    std::printf("auc-gateway: ready\n");
    std::fflush(stdout);

    int status = 0;
    while (!g_stop) {
        pollfd p{fd, POLLIN, 0};
        const int r = ppoll(&p, 1, nullptr, &during_wait);
        if (r < 0) {
            if (errno == EINTR) continue;
            std::perror("auc-gateway: poll");
            status = 1;
            break;
        }
        char buf[1024];
        sockaddr_un from{};
        socklen_t from_len = sizeof from;
        const ssize_t n =
            recvfrom(fd, buf, sizeof buf, 0, reinterpret_cast<sockaddr*>(&from), &from_len);
        if (n < 0) {
            if (errno == EINTR || errno == EAGAIN) continue;
            std::perror("auc-gateway: recvfrom");
            status = 1;
            break;
        }
        const auc::Reply reply = centre.handle(std::string_view(buf, static_cast<size_t>(n)));
        std::fprintf(stderr, "auc-gateway: %s\n", reply.note.c_str());
        if (reply.answer && from_len > sizeof(sa_family_t)) {
            if (sendto(fd, reply.answer->data(), reply.answer->size(), 0,
                       reinterpret_cast<const sockaddr*>(&from), from_len) < 0) {
                std::fprintf(stderr, "auc-gateway: answer not delivered: %s\n",
                             std::strerror(errno));
            }
        }
    }
    close(fd);
    unlink(socket_path.c_str());
    return status;
}
