// EAP-SIM, EAP-AKA and EAP-AKA' the way a handset meets a network: 802.1X
// frames over a veth pair between wpa_supplicant (wired driver, external
// SIM) and hostapd as a wired authenticator with its own EAP server, the
// test authentication centre as its SIM/AKA database, and one sim-agent
// with libsubscred.so on its simulated card per supplicant.
//
// The rig runs inside a network namespace of this process's own (see
// enter_private_network), so no frame leaves it, interface names cannot
// clash with another run's, and the kernel removes the interfaces when the
// process ends however it ends. Files and sockets live in a private
// temporary folder (rig_process.h).
#pragma once

#include <array>
#include <cstdint>
#include <memory>
#include <optional>
#include <string>
#include <vector>

#include "eap_rig.h"

namespace eaprig {

// Moves this process into a new network namespace with its loopback up.
// False with *why_not when the system does not allow it (no CAP_SYS_ADMIN,
// no user namespaces) or a needed program is missing.
bool enter_private_network(const Paths& paths, std::string* why_not);

// One supplicant with its own card, agent and port of the authenticator.
struct Station {
    std::string method = "AKA";  // "AKA", "SIM" or "AKA'"
    CardSetup card;
    // The centre's subscriber for this card: its IMSI, OPc and AMF, this K
    // (the card's unless set) and gateway_sqn as the last SQN issued.
    std::optional<std::array<uint8_t, 16>> gateway_k;
    uint64_t gateway_sqn = 0;
    // The authenticator's port hands out re-authentication identities
    // (hostapd's eap_sim_id 3), so a re-authentication may be a fast one;
    // else every authentication is a full one with fresh vectors (eap_sim_id 0).
    bool fast_reauthentication = true;
    // The centre behind this port: GSM triplets per EAP-SIM challenge, and
    // AUTNs that fail the card's check. Stations alike in both share one
    // centre, so their IMSIs must differ.
    int triplets = 3;
    bool corrupt_autn = false;
};

struct EapolSetup {
    std::vector<Station> stations;  // each on a port of one authenticator
};

// One authentication as both ends report it.
struct Result {
    bool ended = false;  // both ends reported an outcome within the wait
    // The supplicant's and the authenticator's events: CTRL-EVENT-EAP-SUCCESS
    // (true) or CTRL-EVENT-EAP-FAILURE (false).
    bool supplicant_success = false, authenticator_success = false;
    std::string supplicant_event, authenticator_event;  // the reporting events
    // Afterwards: the supplicant's STATUS shows "EAP state=SUCCESS" and
    // "suppPortStatus=Authorized"; the authenticator's "STA <address>" shows
    // the station authorized, its PAE in AUTHENTICATED (5).
    bool supplicant_authorized = false, authenticator_authorized = false;
    std::string supplicant_status, authenticator_station;
};

class EapolRig {
public:
    // Sets up the interfaces, the gateway, hostapd, and per station the
    // supplicant (its network disabled) and the agent, all attached; nullptr
    // with *error when something does not come up.
    static std::unique_ptr<EapolRig> start(const Paths& paths, const EapolSetup& setup,
                                           std::string* error);
    EapolRig(const EapolRig&) = delete;
    EapolRig& operator=(const EapolRig&) = delete;
    ~EapolRig();

    // Enables station i's network: the supplicant starts authenticating.
    bool authenticate(size_t i, std::string* error);
    // Station i's supplicant authenticates again (its REAUTHENTICATE).
    bool reauthenticate(size_t i, std::string* error);
    // Waits up to timeout_ms for station i's next outcome at both ends.
    Result wait(size_t i, int timeout_ms);

    // Station i's agent log (its messages and the library's log lines).
    std::string agent_log(size_t i);
    std::string gateway_log();  // of every centre
    // Everything the programs wrote, for a failing test's message.
    std::string logs();
    // The rig's private folder and the processes it runs (for checking that
    // nothing outlives it).
    std::string folder() const;
    std::vector<int> pids();

    // How often part occurs in text.
    static int count(const std::string& text, const std::string& part);

private:
    struct Impl;
    explicit EapolRig(std::unique_ptr<Impl> impl);
    std::unique_ptr<Impl> impl_;
};

// The identity station s presents: "0<IMSI>" (AKA), "1<IMSI>" (SIM) or
// "6<IMSI>" (AKA').
std::string station_identity(const std::string& method, const std::string& imsi);

}  // namespace eaprig
