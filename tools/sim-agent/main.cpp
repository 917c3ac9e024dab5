// sim-agent: serves an EAP peer's external-SIM requests from the card behind
// libsubscred.so.
//
//   sim-agent [--library PATH] --identity aka|sim
//       prints the identity to configure in the peer: "0<IMSI>" or "1<IMSI>"
//   sim-agent [--library PATH] --stdio
//       one request payload per input line, one answer payload per output line
//   sim-agent [--library PATH] --ctrl PATH [--local-dir DIR] [--wait SECONDS]
//       attaches to the peer's control interface and answers its requests
//       until the peer goes away or SIGTERM/SIGINT arrives; its own sockets
//       are in a private folder made in DIR (see control.h)
//
// Messages go to standard error, non-printable bytes escaped. Exit status: 0 done, 1 card library
// or IMSI unusable, 2 usage, 3 control interface unreachable or lost.
#include <signal.h>
#include <time.h>
#include <unistd.h>

#include <csignal>
#include <cstdint>
#include <cstdio>
#include <cstdlib>
#include <optional>
#include <string>

#include "card.h"
#include "control.h"
#include "milenage/hex.h"
#include "requests.h"

namespace {

using namespace simagent;

constexpr size_t kMaxLine = 1024;
constexpr int kIdleMs = 1000;
constexpr int kReplyMs = 2000;

volatile sig_atomic_t g_stop = 0;
void on_signal(int) {
    g_stop = 1;
}

int usage() {
    std::fprintf(stderr,
                 "usage: sim-agent [--library PATH] --identity aka|sim\n"
                 "       sim-agent [--library PATH] --stdio\n"
                 "       sim-agent [--library PATH] --ctrl PATH [--local-dir DIR] "
                 "[--wait SECONDS]\n");
    return 2;
}

int64_t now_us() {
    timespec ts{};
    clock_gettime(CLOCK_MONOTONIC, &ts);
    return int64_t{ts.tv_sec} * 1000000 + ts.tv_nsec / 1000;
}

// Every message may carry what the peer or the input sent: shown with
// non-printable bytes escaped, so that nothing reaches a terminal as a
// control sequence.
void message(const std::string& text) {
    std::fprintf(stderr, "sim-agent: %s\n", milenage::printable(text).c_str());
}

// Reads one line of at most kMaxLine characters; false at the end of input.
// A longer line is consumed whole and reported through *too_long.
bool read_line(std::FILE* in, std::string* line, bool* too_long) {
    line->clear();
    *too_long = false;
    int c;
    bool any = false;
    while ((c = std::fgetc(in)) != EOF) {
        any = true;
        if (c == '\n') break;
        if (line->size() < kMaxLine) {
            line->push_back(static_cast<char>(c));
        } else {
            *too_long = true;
        }
    }
    if (!line->empty() && line->back() == '\r') line->pop_back();
    return any;
}

// Answers one request line after another until the end of input.
int serve_stdio(const CardCalls& card) {
    std::string line;
    bool too_long = false;
    while (read_line(stdin, &line, &too_long)) {
        Answer a;
        if (too_long) {
            a = {kFailure, "request longer than " + std::to_string(kMaxLine) + " characters"};
        } else {
            a = answer_payload(card, line);
        }
        if (!a.error.empty()) message(a.error + "; answered " + kFailure);
        std::printf("%s\n", a.payload.c_str());
        std::fflush(stdout);
    }
    return 0;
}

// How long an exchange takes and how much of it the card library had, from
// the peer's EAP-STARTED to its EAP-SUCCESS or EAP-FAILURE.
struct ExchangeTiming {
    int64_t start_us = -1;
    int64_t card_us = 0;

    // Notes the event; logs the figures when it ends an exchange.
    void see(const std::string& event) {
        if (event.find("CTRL-EVENT-EAP-STARTED") != std::string::npos) {
            start_us = now_us();
            card_us = 0;
        } else if (start_us >= 0 && (event.find("CTRL-EVENT-EAP-SUCCESS") != std::string::npos ||
                                     event.find("CTRL-EVENT-EAP-FAILURE") != std::string::npos)) {
            const bool success = event.find("CTRL-EVENT-EAP-SUCCESS") != std::string::npos;
            message(std::string("EAP exchange ") + (success ? "succeeded" : "failed") + " after " +
                    std::to_string(now_us() - start_us) + " us, " + std::to_string(card_us) +
                    " us of them in the card library");
            start_us = -1;
        }
    }
};

// Nothing to do: makes sure the peer is still there; false when it is not.
bool peer_alive(ControlClient* client, const std::string& ctrl) {
    std::string reply, error;
    if (!client->command("PING", kReplyMs, &reply, &error) || reply != "PONG") {
        message("lost the control interface " + ctrl + ": " + (error.empty() ? "no PONG" : error));
        return false;
    }
    return true;
}

// Answers one SIM request of the peer; false when the answer could not be
// delivered.
bool answer_request(const CardCalls& card, ControlClient* client, const ControlRequest& request,
                    ExchangeTiming* timing) {
    const int64_t card_start_us = now_us();
    const Answer a = answer_payload(card, request.payload);
    timing->card_us += now_us() - card_start_us;
    if (a.error.empty()) {
        message("network " + request.netid + ": answered " +
                a.payload.substr(0, a.payload.find(':')));
    } else {
        message("network " + request.netid + ": " + a.error + "; answered " + kFailure);
    }
    std::string reply, error;
    if (!client->command(control_answer(request.netid, a.payload), kReplyMs, &reply, &error)) {
        message("answer not delivered: " + error);
        return false;
    }
    if (reply != "OK") message("the peer refused the answer: " + reply);
    return true;
}

// Attaches to the peer's control interface and answers its requests until
// the peer goes away (3) or a stop signal arrives (0).
int serve_control(const CardCalls& card, const std::string& ctrl, const std::string& local_dir,
                  int wait_s) {
    std::string error;
    auto client = ControlClient::connect(ctrl, local_dir, wait_s * 1000, &error);
    if (!client) {
        message(error);
        return 3;
    }
    message("attached to " + ctrl);
    ExchangeTiming timing;
    while (!g_stop) {
        std::string event;
        switch (client->next_event(kIdleMs, &event, &error)) {
            case ControlClient::Wait::kLost:
                message("lost the control interface " + ctrl + ": " + error);
                return 3;
            case ControlClient::Wait::kIdle:
                if (g_stop) break;
                if (!peer_alive(&*client, ctrl)) return 3;
                continue;
            case ControlClient::Wait::kEmpty:
                message("an empty datagram on the event socket ignored");
                continue;
            case ControlClient::Wait::kEvent:
                break;
        }
        if (g_stop) break;
        timing.see(event);
        const auto request = parse_control_event(event);
        if (request && !answer_request(card, &*client, *request, &timing)) return 3;
    }
    client->detach();
    return 0;
}

struct Options {
    std::string library = "libsubscred.so", identity, ctrl, local_dir;
    bool stdio = false;
    int wait_s = 10;
};

// Reads the command line; false on a usage error. Exactly one of
// --identity, --stdio and --ctrl; the local folder defaults to the control
// interface's.
bool parse_options(int argc, char** argv, Options* o) {
    for (int i = 1; i < argc; ++i) {
        const std::string a = argv[i];
        const bool has_value = i + 1 < argc;
        if (a == "--library" && has_value) {
            o->library = argv[++i];
        } else if (a == "--identity" && has_value) {
            o->identity = argv[++i];
            if (o->identity != "aka" && o->identity != "sim") return false;
        } else if (a == "--stdio") {
            o->stdio = true;
        } else if (a == "--ctrl" && has_value) {
            o->ctrl = argv[++i];
        } else if (a == "--local-dir" && has_value) {
            o->local_dir = argv[++i];
        } else if (a == "--wait" && has_value) {
            char* end = nullptr;
            const long v = std::strtol(argv[++i], &end, 10);
            if (*argv[i] == '\0' || *end != '\0' || v < 0 || v > 3600) return false;
            o->wait_s = static_cast<int>(v);
        } else {
            return false;
        }
    }
    if ((o->identity.empty() ? 0 : 1) + (o->stdio ? 1 : 0) + (o->ctrl.empty() ? 0 : 1) != 1) {
        return false;
    }
    if (o->local_dir.empty() && !o->ctrl.empty()) {
        const size_t slash = o->ctrl.rfind('/');
        o->local_dir = slash == std::string::npos ? "."
                       : slash == 0               ? "/"
                                                  : o->ctrl.substr(0, slash);
    }
    return true;
}

// SIGTERM and SIGINT end the serving loops.
void install_stop_handlers() {
    struct sigaction sa {};
    sa.sa_handler = on_signal;
    sigaction(SIGTERM, &sa, nullptr);
    sigaction(SIGINT, &sa, nullptr);
}

// Loads the card library and initialises the card.
std::optional<CardCalls> open_card(const std::string& library) {
    std::string error;
    auto card = load_card_library(library, &error);
    if (!card) {
        message(error);
        return std::nullopt;
    }
    card->init();
    return card;
}

// Prints the identity for the peer's network block: 0 or 1, then the IMSI.
int print_identity(const CardCalls& card, const std::string& method) {
    std::string error;
    const auto imsi = read_imsi(card, 5, 200, &error);
    if (!imsi) {
        message("no IMSI: " + error);
        return 1;
    }
    std::printf("%s%s\n", method == "aka" ? "0" : "1", imsi->c_str());
    return 0;
}

}  // namespace

int main(int argc, char** argv) {
    Options o;
    if (!parse_options(argc, argv, &o)) return usage();
    install_stop_handlers();
    const auto card = open_card(o.library);
    if (!card) return 1;
    if (!o.identity.empty()) return print_identity(*card, o.identity);
    if (o.stdio) return serve_stdio(*card);
    return serve_control(*card, o.ctrl, o.local_dir, o.wait_s);
}
