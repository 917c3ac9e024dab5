/*
 * Builds and drives a test rig for EAP-SIM, EAP-AKA and EAP-AKA' over 802.1X. start() first writes
 * a card file per station, groups stations into test centres and creates a veth pair per station.
 * It then starts one gateway per centre and one hostapd serving every port. For each port in turn
 * it attaches to the authenticator's control socket, starts wpa_supplicant and attaches to it,
 * then starts the agent. All state lives in Impl: each Port holds its processes, control clients
 * and event queues. collect() keeps every process's output flowing and moves pending control
 * events into those queues, and wait() consumes them. The destructor stops agents first, then
 * every other program, then deletes the veth pairs.
 */
#include "eapol_rig.h"

#include <fcntl.h>
#include <sched.h>
#include <signal.h>
#include <sys/stat.h>
#include <unistd.h>

#include <cerrno>
#include <cstring>
#include <deque>
#include <sstream>

#include "control.h"
#include "rig_process.h"
#include "testsupport/run_preloaded.h"

namespace eaprig {
namespace {

constexpr int kStartMs = 20000;  // for a program to come up (qemu is slow)
constexpr int kReplyMs = 5000;   // for a control command's reply

// The authenticator's users: every identity of the three methods, permanent
// (0, 1, 6), pseudonym (2, 3, 7) and re-authentication (4, 5, 8); without
// the last two kinds a second authentication with the identities the
// server handed out would find no user.
const char kEapUsers[] =
    "\"0\"*\tAKA\n\"2\"*\tAKA\n\"4\"*\tAKA\n"
    "\"1\"*\tSIM\n\"3\"*\tSIM\n\"5\"*\tSIM\n"
    "\"6\"*\tAKA'\n\"7\"*\tAKA'\n\"8\"*\tAKA'\n";

// Opens without O_CREAT or O_TRUNC, so the file must already exist, as the /proc files written
// below do. A short write counts as failure.
bool write_whole(const char* path, const std::string& text) {
    const int fd = open(path, O_WRONLY | O_CLOEXEC);
    if (fd < 0) return false;
    const bool ok = write(fd, text.data(), text.size()) == static_cast<ssize_t>(text.size());
    close(fd);
    return ok;
}

// Runs a short program to its end; its output on failure in *error.
bool run(const std::string& path, const std::vector<std::string>& args, std::string* error) {
    // Only exit code 0 counts as success. Otherwise the error holds the whole command line, e.g.
    // "ip link set lo up failed: " followed by the program's output.
    const auto r = testsupport::RunPreloaded(program(path, args));
    if (r.exit_code() == 0) return true;
    std::string line = path;
    for (const std::string& a : args) line += " " + a;
    *error = line + " failed: " + r.output;
    return false;
}

bool contains(const std::string& text, const std::string& part) {
    return text.find(part) != std::string::npos;
}

// The value of "key=value" among the lines of a STATUS or STA reply.
std::string field(const std::string& reply, const std::string& key) {
    std::istringstream in(reply);
    for (std::string line; std::getline(in, line);) {
        if (line.rfind(key + "=", 0) == 0) return line.substr(key.size() + 1);
    }
    return "";
}

// Which rig of this process: interface names differ between rigs in turn.
int g_rigs = 0;

}  // namespace

// Tries a plain network namespace first. If that fails, it falls back to a user namespace owned by
// this process, inside which the process is root.
bool enter_private_network(const Paths& paths, std::string* why_not) {
    if (paths.hostapd.empty() || paths.wpa_supplicant.empty() || paths.ip.empty()) {
        *why_not = "hostapd, wpa_supplicant or ip not installed (tools/install-deps installs them)";
        return false;
    }
    if (unshare(CLONE_NEWNET) != 0) {
        // Saved at once, because the next unshare overwrites errno; the message reports why the
        // plain attempt failed.
        const int root_error = errno;
        // Without the privilege, a user namespace of our own may still allow one.
        const uid_t uid = getuid();
        const gid_t gid = getgid();
        if (unshare(CLONE_NEWUSER | CLONE_NEWNET) != 0) {
            *why_not = std::string("network namespaces are not allowed here (") +
                       std::strerror(root_error) + ")";
            return false;
        }
        // Writing "deny" here must come before gid_map for an unprivileged process. Its result is
        // not checked, so a missing file does not stop the rig.
        write_whole("/proc/self/setgroups", "deny");
        // Maps id 0 inside to the caller's id, one id wide. For uid 1000 the line is "0 1000 1".
        if (!write_whole("/proc/self/uid_map", "0 " + std::to_string(uid) + " 1") ||
            !write_whole("/proc/self/gid_map", "0 " + std::to_string(gid) + " 1")) {
            *why_not = "network namespaces are not allowed here (no user mapping)";
            return false;
        }
    }
    // Any failure of ip, with its output, ends up in why_not.
    return run(paths.ip, {"link", "set", "lo", "up"}, why_not);
}

std::string station_identity(const std::string& method, const std::string& imsi) {
    // AKA' presents its own leading digit; every other method takes the form that identity()
    // gives.
    if (method == "AKA'") return "6" + imsi;
    return identity(method, imsi);
}

// All of a rig's state; EapolRig only forwards to it.
struct EapolRig::Impl {
    struct Port {
        std::string authenticator, supplicant;  // interface names
        std::string address;                    // the supplicant's MAC address
        std::unique_ptr<Process> peer, agent;
        std::optional<simagent::ControlClient> peer_ctrl, auth_ctrl;
        // Filled by collect() in arrival order and consumed front first by wait().
        std::deque<std::string> peer_events, auth_events;
    };
    Paths paths;
    TempDir dir;
    std::string ip;
    std::vector<Port> ports;
    std::vector<std::unique_ptr<Process>> gateways;
    std::unique_ptr<Process> server;

    // Agents stop first so they can still talk to their supplicants. Only after up to 10 s of
    // waiting for them are the supplicants, hostapd and the gateways signalled.
    ~Impl() {
        // Agents first, while their peers still answer; then the peers.
        for (Port& p : ports) {
            if (p.agent) p.agent->signal(SIGTERM);
        }
        std::vector<Process*> all = everyone();
        pump(all, 10000, [&] {
            for (Port& p : ports) {
                if (p.agent && p.agent->running()) return false;
            }
            return true;
        });
        for (Port& p : ports) {
            // The control clients are closed before the programs behind them are terminated.
            p.peer_ctrl.reset();
            p.auth_ctrl.reset();
            if (p.peer) p.peer->signal(SIGTERM);
        }
        if (server) server->signal(SIGTERM);
        for (auto& g : gateways) g->signal(SIGTERM);
        pump(all, 5000, [&] {
            for (Process* p : all) {
                if (p->running()) return false;
            }
            return true;
        });
        // Deleting one end of a veth pair removes the pair. Only ports that got a name are tried,
        // and ip's errors are ignored.
        for (Port& p : ports) {
            std::string ignored;
            if (!p.authenticator.empty()) run(ip, {"link", "del", p.authenticator}, &ignored);
        }
    }

    // Lists gateways, then the server, then each port's supplicant and agent. Null entries are
    // skipped, so a rig that failed halfway still lists what it started.
    std::vector<Process*> everyone() {
        std::vector<Process*> all;
        for (auto& g : gateways) all.push_back(g.get());
        if (server) all.push_back(server.get());
        for (Port& p : ports) {
            for (Process* q : {p.peer.get(), p.agent.get()}) {
                if (q) all.push_back(q);
            }
        }
        return all;
    }

    // Collects output and events for up to timeout_ms, until done() holds.
    template <typename Done>
    bool collect(int timeout_ms, Done done) {
        const std::vector<Process*> all = everyone();
        // On every round the predicate first drains each port's pending events, so done() always
        // sees the queues as they currently stand.
        return pump(
            all, timeout_ms,
            [&] {
                for (Port& p : ports) {
                    take_events(p.peer_ctrl, &p.peer_events);
                    take_events(p.auth_ctrl, &p.auth_events);
                }
                return done();
            },
            10);
    }

    static void take_events(std::optional<simagent::ControlClient>& c,
                            std::deque<std::string>* into) {
        // A port whose program is not yet attached has no client and is skipped.
        if (!c) return;
        std::string event, error;
        // A zero wait takes only the events already pending and never blocks the pump.
        while (c->next_event(0, &event, &error) == simagent::ControlClient::Wait::kEvent) {
            into->push_back(event);
        }
    }

    // Attaches *c to the control interface ctrl once its program has made it.
    bool attach(std::optional<simagent::ControlClient>* c, const std::string& ctrl,
                const std::string& local, std::string* error) {
        // The result is ignored; a folder that already exists is fine.
        mkdir(local.c_str(), 0700);
        const int64_t deadline = now_ms() + kStartMs;
        // Output keeps flowing while the program comes up.
        collect(kStartMs, [&] {
            // Each round makes one connect attempt with no wait. The error from the last failed
            // attempt is kept for the message below.
            auto got = simagent::ControlClient::connect(ctrl, local, 0, error);
            if (got) c->emplace(std::move(*got));
            return c->has_value() || now_ms() >= deadline;
        });
        if (!c->has_value()) *error = "cannot attach to " + ctrl + ": " + *error;
        return c->has_value();
    }

    // A missing client or a failed command gives "FAIL " plus the error. Callers compare the reply
    // with "OK" or look up fields in it, which then come back empty.
    std::string command(std::optional<simagent::ControlClient>& c, const std::string& text) {
        std::string reply, error;
        if (!c || !c->command(text, kReplyMs, &reply, &error)) return "FAIL " + error;
        return reply;
    }
};

EapolRig::EapolRig(std::unique_ptr<Impl> impl) : impl_(std::move(impl)) {}
EapolRig::~EapolRig() = default;

std::unique_ptr<EapolRig> EapolRig::start(const Paths& paths, const EapolSetup& setup,
                                          std::string* error) {
    auto impl = std::make_unique<Impl>();
    Impl& r = *impl;
    r.paths = paths;
    r.ip = paths.ip;
    if (r.dir.path.empty()) {
        *error = "no temporary folder";
        return nullptr;
    }
    const std::string& d = r.dir.path;
    // Rig numbers keep interface names apart between rigs of one process. For example, station 0
    // of the second rig gets "eapau1x0" and "eapsu1x0".
    const int rig = g_rigs++;

    // The centres' subscribers, the cards, and a veth pair per station.
    std::vector<std::pair<int, bool>> centres;  // triplets, corrupt AUTN
    std::vector<std::string> subscribers;       // of each centre
    std::vector<size_t> centre_of;              // of each station
    std::vector<std::string> identities;
    for (size_t i = 0; i < setup.stations.size(); ++i) {
        const Station& s = setup.stations[i];
        const std::string card_file = d + "/card" + std::to_string(i);
        const std::pair<int, bool> kind{s.triplets, s.corrupt_autn};
        size_t c = 0;
        while (c < centres.size() && centres[c] != kind) ++c;
        if (c == centres.size()) {
            centres.push_back(kind);
            subscribers.emplace_back();
        }
        centre_of.push_back(c);
        subscribers[c] +=
            subscriber_line(s.card.card, s.gateway_k.value_or(s.card.card.k), s.gateway_sqn);
        if (!write_file(card_file, card_file_text(s.card))) {
            *error = "cannot write " + card_file;
            return nullptr;
        }
        const auto ident = agent_identity(paths, s.method, card_file, error);
        if (!ident) return nullptr;
        // The card's AKA identity with AKA''s leading digit; it must name the card's IMSI.
        identities.push_back(s.method == "AKA'" ? "6" + ident->substr(1) : *ident);
        if (identities.back() != station_identity(s.method, s.card.card.imsi)) {
            *error = "the agent gave the identity " + *ident + " for the IMSI " + s.card.card.imsi;
            return nullptr;
        }

        Impl::Port port;
        const std::string n = std::to_string(rig) + "x" + std::to_string(i);
        port.authenticator = "eapau" + n;
        port.supplicant = "eapsu" + n;
        // The port is stored only once its pair exists, so the destructor deletes only pairs that
        // were made. A failure bringing the link up still leaves the port stored.
        if (!run(r.ip,
                 {"link", "add", port.authenticator, "type", "veth", "peer", "name",
                  port.supplicant},
                 error)) {
            return nullptr;
        }
        r.ports.push_back(std::move(port));
        for (const std::string& ifname :
             {r.ports.back().authenticator, r.ports.back().supplicant}) {
            if (!run(r.ip, {"link", "set", ifname, "up"}, error)) return nullptr;
        }
    }
    if (!write_file(d + "/eap_users", kEapUsers)) {
        *error = "cannot write the configuration in " + d;
        return nullptr;
    }
    // Each centre gets its own folder with a subscribers file. The hostapd configuration below
    // reaches it through the centre's gw.sock.
    for (size_t c = 0; c < centres.size(); ++c) {
        const std::string folder = d + "/centre" + std::to_string(c);
        mkdir(folder.c_str(), 0700);
        if (!write_file(folder + "/subscribers", subscribers[c])) {
            *error = "cannot write the subscribers in " + folder;
            return nullptr;
        }
        r.gateways.push_back(
            start_gateway(paths, folder, centres[c].first, centres[c].second, error));
        if (!r.gateways.back()) return nullptr;
    }

    // One authenticator for all ports, each port a configuration of its own.
    std::vector<std::string> confs;
    for (size_t i = 0; i < r.ports.size(); ++i) {
        const Impl::Port& p = r.ports[i];
        const std::string conf = d + "/" + p.authenticator + ".conf";
        // All ports share the auth control folder, where each gets a socket named after its
        // interface. eap_sim_id is 3 when the station allows fast re-authentication and 0
        // otherwise.
        if (!write_file(conf, "interface=" + p.authenticator +
                                  "\ndriver=wired\nieee8021x=1\neap_server=1\neap_user_file=" + d +
                                  "/eap_users\neap_sim_db=unix:" + d + "/centre" +
                                  std::to_string(centre_of[i]) + "/gw.sock\nctrl_interface=" + d +
                                  "/auth\neap_sim_id=" +
                                  (setup.stations[i].fast_reauthentication ? "3" : "0") + "\n")) {
            *error = "cannot write " + conf;
            return nullptr;
        }
        confs.push_back(conf);
    }
    r.server = std::make_unique<Process>(program(paths.hostapd, confs));
    // hostapd prints one AP-ENABLED per interface, so two ports need two.
    const auto enabled = [&] { return EapolRig::count(r.server->output, "AP-ENABLED"); };
    r.collect(kStartMs, [&] {
        // Stops early if hostapd exits, and the count check then reports its output.
        return enabled() == static_cast<int>(r.ports.size()) || !r.server->running();
    });
    if (enabled() != static_cast<int>(r.ports.size())) {
        *error = "hostapd did not start: " + r.server->output;
        return nullptr;
    }

    for (size_t i = 0; i < r.ports.size(); ++i) {
        Impl::Port& p = r.ports[i];
        const Station& s = setup.stations[i];
        const std::string ctrl = d + "/peer" + std::to_string(i);
        const std::string conf = ctrl + ".conf";
        // Disabled until the rig and the agent listen, so that no request goes unseen.
        if (!write_file(conf, "ctrl_interface=" + ctrl +
                                  "\nap_scan=0\nexternal_sim=1\nnetwork={\n\tkey_mgmt=IEEE8021X\n"
                                  "\teap=" +
                                  s.method + "\n\tidentity=\"" + identities[i] +
                                  "\"\n\tdisabled=1\n}\n")) {
            *error = "cannot write " + conf;
            return nullptr;
        }
        // The authenticator side of the port is attached before its supplicant starts.
        if (!r.attach(&p.auth_ctrl, d + "/auth/" + p.authenticator,
                      d + "/rig-auth" + std::to_string(i), error)) {
            return nullptr;
        }
        p.peer = std::make_unique<Process>(
            program(paths.wpa_supplicant, {"-Dwired", "-i", p.supplicant, "-c", conf}));
        if (!r.attach(&p.peer_ctrl, ctrl + "/" + p.supplicant, d + "/rig-peer" + std::to_string(i),
                      error)) {
            return nullptr;
        }
        // The MAC address from STATUS is what wait() queries with STA. It is empty if STATUS
        // fails.
        p.address = field(r.command(p.peer_ctrl, "STATUS"), "address");
        // The agent finds its card through MODEM_CARD_FILE and reaches the supplicant through the
        // same control socket the rig uses.
        p.agent = std::make_unique<Process>(
            program(paths.agent, {"--library", paths.library, "--ctrl", ctrl + "/" + p.supplicant},
                    {"MODEM_CARD_FILE=" + d + "/card" + std::to_string(i)}, paths.emulator));
        Process* agent = p.agent.get();
        // Waits for the attach line or for the agent to exit; only the line counts as success.
        r.collect(kStartMs, [&] {
            return contains(agent->output, "sim-agent: attached") || !agent->running();
        });
        if (!contains(agent->output, "sim-agent: attached")) {
            *error = "the agent did not attach: " + agent->output;
            return nullptr;
        }
    }
    return std::unique_ptr<EapolRig>(new EapolRig(std::move(impl)));
}

bool EapolRig::authenticate(size_t i, std::string* error) {
    // Network 0 is the only network in the supplicant's configuration and is written disabled.
    const std::string reply = impl_->command(impl_->ports.at(i).peer_ctrl, "ENABLE_NETWORK 0");
    if (reply == "OK") return true;
    *error = "ENABLE_NETWORK: " + reply;
    return false;
}

bool EapolRig::reauthenticate(size_t i, std::string* error) {
    const std::string reply = impl_->command(impl_->ports.at(i).peer_ctrl, "REAUTHENTICATE");
    if (reply == "OK") return true;
    *error = "REAUTHENTICATE: " + reply;
    return false;
}

Result EapolRig::wait(size_t i, int timeout_ms) {
    Impl::Port& p = impl_->ports.at(i);
    Result r;
    // The first outcome in a queue, and the events before it gone.
    const auto outcome = [](std::deque<std::string>* events, std::string* into) {
        while (into->empty() && !events->empty()) {
            const std::string e = events->front();
            events->pop_front();
            if (contains(e, "CTRL-EVENT-EAP-SUCCESS") || contains(e, "CTRL-EVENT-EAP-FAILURE") ||
                contains(e, "CTRL-EVENT-EAP-TIMEOUT-FAILURE")) {
                *into = e;
            }
        }
        return !into->empty();
    };
    // Each end's event is kept once found, so on a timeout the end that did report still shows its
    // event while ended is false.
    r.ended = impl_->collect(timeout_ms, [&] {
        const bool peer = outcome(&p.peer_events, &r.supplicant_event);
        const bool auth = outcome(&p.auth_events, &r.authenticator_event);
        return peer && auth;
    });
    r.supplicant_success = contains(r.supplicant_event, "CTRL-EVENT-EAP-SUCCESS");
    r.authenticator_success = contains(r.authenticator_event, "CTRL-EVENT-EAP-SUCCESS");
    // Both states are queried even after a timeout, to show where each end stopped.
    r.supplicant_status = impl_->command(p.peer_ctrl, "STATUS");
    r.authenticator_station = impl_->command(p.auth_ctrl, "STA " + p.address);
    r.supplicant_authorized = field(r.supplicant_status, "EAP state") == "SUCCESS" &&
                              field(r.supplicant_status, "suppPortStatus") == "Authorized";
    r.authenticator_authorized =
        contains(field(r.authenticator_station, "flags"), "[AUTHORIZED]") &&
        field(r.authenticator_station, "dot1xAuthPaeState") == "5";
    return r;
}

std::string EapolRig::agent_log(size_t i) {
    // A zero-length collect with a predicate that is already true only takes in output that is
    // pending.
    impl_->collect(0, [] { return true; });
    return impl_->ports.at(i).agent->output;
}

std::string EapolRig::gateway_log() {
    impl_->collect(0, [] { return true; });
    std::string all;
    for (auto& g : impl_->gateways) all += g->output;
    return all;
}

std::string EapolRig::logs() {
    impl_->collect(0, [] { return true; });
    // gateway_log() collects once more, which is harmless.
    std::string all = "--- centres\n" + gateway_log() + "--- hostapd\n" + impl_->server->output;
    for (size_t i = 0; i < impl_->ports.size(); ++i) {
        const Impl::Port& p = impl_->ports[i];
        all += "--- wpa_supplicant " + std::to_string(i) + "\n" + p.peer->output;
        std::string agent = p.agent->output;
        // Only the agent's last 4000 characters are kept, after a "..." prefix.
        if (agent.size() > 4000) agent = "..." + agent.substr(agent.size() - 4000);
        all += "--- agent " + std::to_string(i) + "\n" + agent;
    }
    return all;
}

std::string EapolRig::folder() const {
    return impl_->dir.path;
}

std::vector<int> EapolRig::pids() {
    std::vector<int> all;
    // In everyone()'s order: gateways, hostapd, then each port's supplicant and agent.
    for (Process* p : impl_->everyone()) all.push_back(p->pid());
    return all;
}

int EapolRig::count(const std::string& text, const std::string& part) {
    int n = 0;
    // Searching again from at + 1 counts overlapping matches: "aa" occurs twice in "aaa".
    for (size_t at = text.find(part); at != std::string::npos; at = text.find(part, at + 1)) ++n;
    return n;
}

}  // namespace eaprig
