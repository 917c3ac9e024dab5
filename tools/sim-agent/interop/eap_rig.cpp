/*
 * Runs one EAP-SIM or EAP-AKA authentication from end to end. run_exchange writes the card file,
 * the subscriber list and hostapd's user and client files into a temporary folder. It then asks
 * the agent for the identity, checks that identity against the card's IMSI, starts auc-gateway and
 * waits for its ready line, and starts hostapd on a free UDP port with the gateway's socket as its
 * SIM database. authenticate runs eapol_test and the agent together, then stops the agent, the
 * server and the gateway with SIGTERM, and read_outcome turns exit statuses and log text into the
 * Outcome. Each setup step fills setup_error and returns early on failure, so started stays false
 * unless every program came up.
 */
#include "eap_rig.h"

#include <netinet/in.h>
#include <signal.h>
#include <sys/socket.h>
#include <sys/stat.h>
#include <unistd.h>

#include <cstdio>
#include <cstdlib>
#include <fstream>
#include <memory>
#include <sstream>

#include "milenage/hex.h"
#include "milenage/milenage.h"
#include "rig_process.h"
#include "testsupport/run_preloaded.h"

namespace eaprig {
namespace {

// hostapd's clients file and eapol_test's -s argument both take this value; a mismatch would make
// hostapd drop the peer's RADIUS packets.
const char kSecret[] = "interop-secret";

// Renders an SQN counter as the hex the gateway's subscriber file expects, using milenage's byte
// layout.
std::string hex_sqn(uint64_t v) {
    return milenage::to_hex(milenage::sqn_from_value(v));
}

// Binding port 0 lets the kernel choose a port, and getsockname reads it back. The socket is
// closed before returning, so another process can take the port before hostapd binds it;
// start_server retries for that case. Returns 0 when socket, bind or getsockname fails.
int free_udp_port() {
    const int fd = socket(AF_INET, SOCK_DGRAM, 0);
    sockaddr_in a{};
    a.sin_family = AF_INET;
    a.sin_addr.s_addr = htonl(INADDR_ANY);
    a.sin_port = 0;
    socklen_t len = sizeof a;
    int port = 0;
    if (bind(fd, reinterpret_cast<sockaddr*>(&a), sizeof a) == 0 &&
        getsockname(fd, reinterpret_cast<sockaddr*>(&a), &len) == 0) {
        port = ntohs(a.sin_port);
    }
    close(fd);
    return port;
}

}  // namespace

// Writes the card's fields first and then one fault line each, such as "fault never on
// usim_authentication", so the faults follow the card settings in the file.
std::string card_file_text(const CardSetup& c) {
    std::string t = modem::write_card_file({c.card, {}});
    for (const std::string& f : c.faults) t += f + "\n";
    return t;
}

// Reads the whole file into one string before parsing; a parse error is prefixed with the path so
// the caller can tell which sample file was bad.
std::optional<modem::Card> read_card_file(const std::string& path, std::string* error) {
    std::ifstream in(path);
    if (!in) {
        *error = "cannot read " + path;
        return std::nullopt;
    }
    std::ostringstream text;
    text << in.rdbuf();
    auto cf = modem::parse_card_file(text.str(), error);
    if (!cf) {
        *error = path + ": " + *error;
        return std::nullopt;
    }
    return cf->card;
}

// Starts from the base card's file text and appends one setting line per variable that is set and
// non-empty, so a variable's line comes after the base value and overrides it. An empty variable
// counts as unset. When nothing is set, the function returns nullopt and leaves *error untouched.
std::optional<modem::Card> card_from_environment(const modem::Card& base, std::string* error) {
    std::string text = card_file_text({base, {}});
    bool any = false;
    for (const modem::EnvironmentSetting& n : modem::kEnvironmentSettings) {
        const char* v = std::getenv(n.variable);
        if (v == nullptr || *v == '\0') continue;
        any = true;
        text += std::string(n.setting) + " " + v + "\n";  // a later line wins
    }
    if (!any) return std::nullopt;
    auto cf = modem::parse_card_file(text, error);
    if (!cf) {
        *error = "card from SIM_* variables: " + *error;
        return std::nullopt;
    }
    return cf->card;
}

// The error is cleared first because card_from_environment leaves it untouched when no variable is
// set, so a non-empty error afterwards can only mean a malformed variable. An environment card is
// used only when its kind matches the request; with SIM_KIND=sim, a USIM request still gets the
// sample usim.card.
std::optional<modem::Card> card_of_kind(const Paths& paths, modem::CardKind kind,
                                        std::string* error) {
    error->clear();
    const char* file = kind == modem::CardKind::kUsim ? "/usim.card" : "/sim.card";
    const auto sample = read_card_file(paths.cards + file, error);
    if (!sample) return std::nullopt;
    const auto from_env = card_from_environment(*sample, error);
    if (!error->empty()) return std::nullopt;
    if (from_env && from_env->kind == kind) return *from_env;
    return *sample;
}

// For example, SIM with IMSI 001010123456789 gives "1001010123456789". The leading digit is what
// the eap_users file matches to choose SIM or AKA; any method other than "SIM" gets "0".
std::string identity(const std::string& method, const std::string& imsi) {
    return (method == "SIM" ? "1" : "0") + imsi;
}

// Empty PATH entries are skipped, and the first executable match wins.
std::string find_program(const std::string& name) {
    std::string dirs = std::getenv("PATH") ? std::getenv("PATH") : "";
    dirs += ":/usr/sbin:/sbin";
    std::istringstream in(dirs);
    for (std::string d; std::getline(in, d, ':');) {
        if (d.empty()) continue;
        const std::string p = d + "/" + name;
        if (access(p.c_str(), X_OK) == 0) return p;
    }
    return "";
}

// One space-separated line: IMSI, K, OPc, AMF and SQN in hex, ending with a newline.
std::string subscriber_line(const modem::Card& card, const std::array<uint8_t, 16>& k,
                            uint64_t sqn) {
    return card.imsi + " " + milenage::to_hex(k) + " " + milenage::to_hex(card.opc) + " " +
           milenage::to_hex(card.amf) + " " + hex_sqn(sqn) + "\n";
}

// The agent runs once with --identity sim or aka. Its output mixes the library's log with the
// identity, so only all-digit lines are taken, and the last one wins. A line shorter than two
// characters cannot hold both the prefix and an IMSI, so it is refused, as is a nonzero exit.
std::optional<std::string> agent_identity(const Paths& paths, const std::string& method,
                                          const std::string& card_file, std::string* error) {
    const auto run = testsupport::RunPreloaded(program(
        paths.agent, {"--library", paths.library, "--identity", method == "SIM" ? "sim" : "aka"},
        {"MODEM_CARD_FILE=" + card_file}, paths.emulator));
    // The identity is the one all-digit line; the library's log shares the output.
    std::string ident;
    std::istringstream lines(run.output);
    for (std::string line; std::getline(lines, line);) {
        if (!line.empty() && line.find_first_not_of("0123456789") == std::string::npos) {
            ident = line;
        }
    }
    if (run.exit_code() != 0 || ident.size() < 2) {
        *error = "the agent gave no identity: " + run.output;
        return std::nullopt;
    }
    return ident;
}

// Waits until the ready line appears or the gateway exits, bounded by 20000. Readiness is checked
// again afterwards because the wait can also end on exit or time-out.
std::unique_ptr<Process> start_gateway(const Paths& paths, const std::string& dir, int triplets,
                                       bool corrupt_autn, std::string* error) {
    std::vector<std::string> args = {"--socket",      dir + "/gw.sock",
                                     "--subscribers", dir + "/subscribers",
                                     "--triplets",    std::to_string(triplets)};
    if (corrupt_autn) args.push_back("--corrupt-autn");
    auto gateway = std::make_unique<Process>(program(paths.gateway, args, {}, paths.emulator));
    const auto ready = [&] {
        return gateway->output.find("auc-gateway: ready") != std::string::npos;
    };
    pump({gateway.get()}, 20000, [&] { return ready() || !gateway->running(); });
    if (!ready()) {
        *error = "the gateway did not start: " + gateway->output;
        return nullptr;
    }
    return gateway;
}

// Only the first timing line counts. From " after 52000 us, 3100 us" it stores 52000 and 3100. If
// sscanf does not fill both numbers, both outputs keep their previous values.
void agent_timing(const std::string& agent_log, int64_t* exchange_us, int64_t* card_us) {
    const size_t timing = agent_log.find("sim-agent: EAP exchange ");
    if (timing == std::string::npos) return;
    long long total = 0, card_part = 0;
    const size_t after = agent_log.find(" after ", timing);
    if (after != std::string::npos &&
        std::sscanf(agent_log.c_str() + after, " after %lld us, %lld us", &total, &card_part) ==
            2) {
        *exchange_us = total;
        *card_us = card_part;
    }
}

namespace {

// Writes the card file, the gateway's subscriber list and hostapd's user and
// client files into d, and makes the peer's control folder.
bool write_configuration(const std::string& d, const Exchange& exchange) {
    const modem::Card& card = exchange.card.card;
    // The override changes only the gateway's copy of K; the card keeps its own, so a flipped bit
    // makes the network's and the card's computations disagree.
    const std::array<uint8_t, 16> gateway_k = exchange.gateway_k.value_or(card.k);
    mkdir((d + "/ctrl").c_str(), 0700);
    // The writes are chained with &&, so the first failure stops the rest. eap_users maps
    // identities beginning with 0 to AKA and those beginning with 1 to SIM, matching identity().
    return write_file(d + "/card", card_file_text(exchange.card)) &&
           write_file(d + "/subscribers", subscriber_line(card, gateway_k, exchange.gateway_sqn)) &&
           write_file(d + "/eap_users", "\"0\"*\tAKA\n\"1\"*\tSIM\n") &&
           write_file(d + "/clients", std::string("127.0.0.1/32 ") + kSecret + "\n");
}

// Asks the agent for the identity and checks that it is the card's.
std::optional<std::string> checked_identity(const Paths& paths, const Exchange& exchange,
                                            const std::string& card_file, std::string* error) {
    // The identity is checked before the gateway or hostapd starts, so a wrong card fails during
    // setup, not as a rejected exchange.
    const auto ident = agent_identity(paths, exchange.method, card_file, error);
    if (!ident) return std::nullopt;
    const std::string want = identity(exchange.method, exchange.card.card.imsi);
    if (*ident != want) {
        *error = "the agent gave the identity " + *ident + ", not " + want;
        return std::nullopt;
    }
    return ident;
}

// Starts hostapd as RADIUS and EAP server on a free UDP port, with the
// gateway as its SIM/AKA database. hostapd binds the port itself; a port
// taken in between is tried again.
std::unique_ptr<Process> start_server(const Paths& paths, const std::string& d, Process& gateway,
                                      int* port, std::string* error) {
    // Each attempt writes the configuration again with a new port. Only "Address already in use"
    // leads to another try; any other failure ends at once.
    for (int attempt = 0; attempt < 10; ++attempt) {
        *port = free_udp_port();
        const std::string conf = d + "/hostapd.conf";
        write_file(conf, "driver=none\neap_server=1\neap_user_file=" + d +
                             "/eap_users\nradius_server_clients=" + d +
                             "/clients\nradius_server_auth_port=" + std::to_string(*port) +
                             "\neap_sim_db=unix:" + d + "/gw.sock\n");
        auto p = std::make_unique<Process>(program(paths.hostapd, {conf}));
        pump({p.get(), &gateway}, 10000,
             [&] { return p->output.find("AP-ENABLED") != std::string::npos || !p->running(); });
        // The server must still be running, because hostapd could print AP-ENABLED and then exit.
        if (p->output.find("AP-ENABLED") != std::string::npos && p->running()) return p;
        if (p->output.find("Address already in use") == std::string::npos) {
            *error = "hostapd did not start: " + p->output;
            return nullptr;
        }
    }
    *error = "no free RADIUS port";
    return nullptr;
}

// What the exit statuses and the logs say about the exchange.
void read_outcome(Process& peer, Process& agent, const Process& server, const Process& gateway,
                  const std::string& d, Outcome* o) {
    // -1 marks a program still running after the waits.
    o->peer_exit = peer.running() ? -1 : peer.exit_status();
    o->agent_exit = agent.running() ? -1 : agent.exit_status();
    o->peer_log = peer.output;
    o->server_log = server.output;
    o->gateway_log = gateway.output;
    o->agent_log = agent.output;
    // Exit status 3 counts as clean only together with the agent's "lost the control interface"
    // line.
    o->agent_ended_cleanly =
        o->agent_exit == 0 ||
        (o->agent_exit == 3 &&
         o->agent_log.find("sim-agent: lost the control interface") != std::string::npos);
    o->peer_timed_out = o->peer_log.find("EAPOL test timed out") != std::string::npos;
    o->rejected = o->peer_log.find("EAP: Received EAP-Failure") != std::string::npos;
    // Matches eapol_test's MPPE comparison line exactly, including its two spaces.
    o->keys_agree = o->peer_log.find("MPPE keys OK: 1  mismatch: 0") != std::string::npos;
    agent_timing(o->agent_log, &o->exchange_us, &o->card_us);
    if (std::getenv("EAP_RIG_KEEP") != nullptr) o->agent_log = "folder " + d + "\n" + o->agent_log;
}

// Runs eapol_test and the agent until the peer ends (at the latest at its
// own time-out), then stops the agent, the server and the gateway and reads
// the outcome.
void authenticate(const Paths& paths, const Exchange& exchange, const std::string& d,
                  const std::string& ident, int port, Process& server, Process& gateway,
                  Outcome* o) {
    // external_sim=1 makes the peer hand SIM operations to its control interface in d/ctrl, which
    // the agent attaches to.
    write_file(d + "/peer.conf", "ctrl_interface=" + d + "/ctrl\nexternal_sim=1\nnetwork={\n" +
                                     "\tkey_mgmt=IEEE8021X\n\teap=" + exchange.method +
                                     "\n\tidentity=\"" + ident + "\"\n}\n");
    const int64_t start = now_ms();
    // -W makes eapol_test wait for a control interface monitor, so the agent, started after it,
    // does not miss the first request.
    Process peer(program(paths.eapol_test,
                         {"-c", d + "/peer.conf", "-a", "127.0.0.1", "-p", std::to_string(port),
                          "-s", kSecret, "-W", "-t", std::to_string(exchange.peer_timeout_s)}));
    Process agent(program(paths.agent, {"--library", paths.library, "--ctrl", d + "/ctrl/test"},
                          {"MODEM_CARD_FILE=" + d + "/card"}, paths.emulator));
    o->started = true;
    const std::vector<Process*> all = {&peer, &agent, &server, &gateway};
    // The bound is the peer's own time-out plus 20 seconds, so eapol_test normally ends first.
    pump(all, (exchange.peer_timeout_s + 20) * 1000, [&] { return !peer.running(); });
    o->seconds = static_cast<double>(now_ms() - start) / 1000.0;
    // The agent stops first, since it may already have exited on its own; the server and gateway
    // follow. drain then collects the remaining output before the logs are read.
    agent.signal(SIGTERM);
    pump(all, 10000, [&] { return !agent.running(); });
    server.signal(SIGTERM);
    gateway.signal(SIGTERM);
    pump(all, 5000, [&] { return !server.running() && !gateway.running(); });
    for (Process* p : all) p->drain();
    read_outcome(peer, agent, server, gateway, d, o);
}

}  // namespace

// Each early return leaves started false, and setup_error says which step failed.
Outcome run_exchange(const Paths& paths, const Exchange& exchange) {
    Outcome o;
    if (paths.hostapd.empty() || paths.eapol_test.empty()) {
        o.setup_error = "hostapd or eapol_test not installed (tools/install-deps installs them)";
        return o;
    }
    TempDir dir;
    if (dir.path.empty()) {
        o.setup_error = "no temporary folder";
        return o;
    }
    const std::string& d = dir.path;
    if (!write_configuration(d, exchange)) {
        o.setup_error = "cannot write the configuration in " + d;
        return o;
    }
    const auto ident = checked_identity(paths, exchange, d + "/card", &o.setup_error);
    if (!ident) return o;
    auto gateway =
        start_gateway(paths, d, exchange.triplets, exchange.corrupt_autn, &o.setup_error);
    if (!gateway) return o;
    int port = 0;
    auto server = start_server(paths, d, *gateway, &port, &o.setup_error);
    if (!server) return o;
    authenticate(paths, exchange, d, *ident, port, *server, *gateway, &o);
    return o;
}

}  // namespace eaprig
