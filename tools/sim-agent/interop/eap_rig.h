// One EAP-SIM or EAP-AKA authentication through real peers: hostapd as the
// RADIUS + EAP server with auc-gateway behind it, eapol_test as the peer with
// an external SIM, and sim-agent between the peer and libsubscred.so on the
// simulated modem's card. Everything lives in a private temporary folder and
// the RADIUS port is picked free, so runs may go in parallel.
#pragma once

#include <array>
#include <cstdint>
#include <memory>
#include <optional>
#include <string>
#include <vector>

#include "modem/sim.h"
#include "rig_process.h"

namespace eaprig {

// Programs and libraries of one build, and the peers found on the host.
struct Paths {
    std::string hostapd, eapol_test;      // empty when not installed
    std::string wpa_supplicant, ip;       // empty when not installed
    std::string gateway, agent, library;  // auc-gateway, sim-agent, libsubscred.so
    std::string emulator;                 // runs the agent (empty: natively)
    std::string cards;                    // folder of the modem's sample card files
};

// The card a run uses: its fields and fault lines of the card file.
struct CardSetup {
    modem::Card card;
    std::vector<std::string> faults;  // e.g. "fault never on usim_authentication"
};

// The modem's card file for a card.
std::string card_file_text(const CardSetup& c);

// A card from a card file; nullopt with *error when unreadable or malformed.
std::optional<modem::Card> read_card_file(const std::string& path, std::string* error);

// A card from SIM_K, SIM_OPC, SIM_SQN, SIM_AMF, SIM_IMSI and SIM_KIND ("usim"
// or "sim"); unset fields keep the base card's values. nullopt when none of
// them is set; *error is set when one is malformed.
std::optional<modem::Card> card_from_environment(const modem::Card& base, std::string* error);

// The card of a kind for the interoperability suites: from SIM_* when
// SIM_KIND names this kind (or, for a USIM, is unset), else the modem's
// sample card file; nullopt with *error when one is unreadable or malformed.
std::optional<modem::Card> card_of_kind(const Paths& paths, modem::CardKind kind,
                                        std::string* error);

struct Exchange {
    std::string method = "AKA";  // or "SIM"
    CardSetup card;
    // The gateway's subscriber: the card's own IMSI, K, OPc and AMF unless
    // overridden, with this SQN as the last one it issued.
    std::optional<std::array<uint8_t, 16>> gateway_k;
    uint64_t gateway_sqn = 0;
    bool corrupt_autn = false;
    int triplets = 3;
    int peer_timeout_s = 10;  // eapol_test -t
};

struct Outcome {
    bool started = false;         // every program came up
    std::string setup_error;      // why not
    int peer_exit = -1;           // eapol_test's exit status
    bool peer_timed_out = false;  // eapol_test gave up waiting
    bool rejected = false;        // the peer received an EAP-Failure
    bool keys_agree = false;      // "MPPE keys OK: 1  mismatch: 0"
    int agent_exit = -1;          // its exit status
    // The agent ended as it should: by the SIGTERM after the peer's exit, or
    // on its own because it noticed the peer was gone (exit status 3).
    bool agent_ended_cleanly = false;
    std::string peer_log, server_log, gateway_log, agent_log;
    double seconds = 0;  // from starting the peer to its exit
    // The EAP exchange as the agent timed it, from the peer's EAP-STARTED to
    // its EAP-SUCCESS or EAP-FAILURE, and the part spent in the card library
    // (-1: not reported).
    int64_t exchange_us = -1, card_us = -1;
};

// Runs one authentication. Keeps the folder when EAP_RIG_KEEP is set (its
// path is then in setup_error or the agent log's first line).
Outcome run_exchange(const Paths& paths, const Exchange& exchange);

// The identity the peer presents: "0<IMSI>" for AKA, "1<IMSI>" for SIM.
std::string identity(const std::string& method, const std::string& imsi);

// The authentication centre's line for a subscriber: the card's IMSI, OPc
// and AMF with key k, sqn the last SQN it issued.
std::string subscriber_line(const modem::Card& card, const std::array<uint8_t, 16>& k,
                            uint64_t sqn);

// The identity the agent reads from the card of card_file for method "SIM"
// (else AKA); nullopt with *error when it gives none.
std::optional<std::string> agent_identity(const Paths& paths, const std::string& method,
                                          const std::string& card_file, std::string* error);

// Starts auc-gateway on "<dir>/gw.sock" with the subscribers of
// "<dir>/subscribers" and waits until it is ready; nullptr with *error when
// it does not come up.
std::unique_ptr<Process> start_gateway(const Paths& paths, const std::string& dir, int triplets,
                                       bool corrupt_autn, std::string* error);

// The first exchange the agent timed in its log ("EAP exchange ... after N us,
// M us of them in the card library"); leaves both untouched when there is none.
void agent_timing(const std::string& agent_log, int64_t* exchange_us, int64_t* card_us);

// Finds a program on PATH, then in /usr/sbin and /sbin; empty if absent.
std::string find_program(const std::string& name);

}  // namespace eaprig
