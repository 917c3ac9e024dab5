// eap-demo: one EAP-AKA and one EAP-SIM authentication through hostapd,
// auc-gateway, eapol_test, sim-agent and libsubscred.so on the simulated
// USIM (the modem's sample card, or the SIM_* variables), then one EAP-AKA
// authentication the way a handset meets a network: wpa_supplicant and
// hostapd's wired authenticator over 802.1X frames in a network namespace
// of the demo's own; one line each. Exit status 0 when all succeed (the
// last one counts only where network namespaces are allowed).
#include <cstdio>
#include <string>

#include "eap_rig.h"
#include "eapol_rig.h"
#include "rig_paths.h"

namespace {

// The EAP-AKA exchange over wpa_supplicant; false when it ran and failed.
bool eapol_aka(const eaprig::Paths& paths, const modem::Card& card) {
    std::string error;
    if (!eaprig::enter_private_network(paths, &error)) {
        std::printf("EAP-AKA over 802.1X: not run: %s\n", error.c_str());
        return true;
    }
    eaprig::EapolSetup setup;
    eaprig::Station s;
    s.card.card = card;
    s.gateway_sqn = card.sqn;
    setup.stations = {s};
    auto rig = eaprig::EapolRig::start(paths, setup, &error);
    if (!rig || !rig->authenticate(0, &error)) {
        std::printf("EAP-AKA over 802.1X: not run: %s\n", error.c_str());
        return false;
    }
    const eaprig::Result r = rig->wait(0, 30000);
    int64_t exchange_us = -1, card_us = -1;
    eaprig::agent_timing(rig->agent_log(0), &exchange_us, &card_us);
    const bool ok = r.supplicant_success && r.authenticator_success && r.supplicant_authorized &&
                    r.authenticator_authorized;
    std::printf(
        "EAP-AKA over 802.1X, wpa_supplicant identity %s: %s, supplicant port %s, "
        "authenticator port %s (exchange %.1f ms, card library %.1f ms)\n",
        eaprig::identity("AKA", card.imsi).c_str(), ok ? "SUCCESS" : "FAILURE",
        r.supplicant_authorized ? "authorized" : "unauthorized",
        r.authenticator_authorized ? "authorized" : "unauthorized",
        static_cast<double>(exchange_us) / 1000.0, static_cast<double>(card_us) / 1000.0);
    return ok;
}

}  // namespace

int main() {
    const eaprig::Paths paths = eaprig::build_paths();
    std::string error;
    auto card = eaprig::read_card_file(paths.cards + "/usim.card", &error);
    if (card) {
        if (auto from_env = eaprig::card_from_environment(*card, &error)) card = from_env;
    }
    if (!card || !error.empty()) {
        std::fprintf(stderr, "eap-demo: %s\n", error.c_str());
        return 1;
    }
    int failures = 0;
    for (const char* method : {"AKA", "SIM"}) {
        eaprig::Exchange x;
        x.method = method;
        x.card.card = *card;
        x.gateway_sqn = card->sqn;
        const eaprig::Outcome o = eaprig::run_exchange(paths, x);
        const bool ok = o.started && o.peer_exit == 0 && o.keys_agree;
        if (!ok) ++failures;
        if (!o.started) {
            std::printf("EAP-%s: not run: %s\n", method, o.setup_error.c_str());
            continue;
        }
        std::printf(
            "EAP-%s identity %s: %s, eapol_test exit %d, %s (exchange %.1f ms, card "
            "library %.1f ms)\n",
            method, eaprig::identity(method, card->imsi).c_str(), ok ? "SUCCESS" : "FAILURE",
            o.peer_exit, o.keys_agree ? "peer and server keys agree" : "keys do not agree",
            static_cast<double>(o.exchange_us) / 1000.0, static_cast<double>(o.card_us) / 1000.0);
    }
    failures += eapol_aka(paths, *card) ? 0 : 1;
    return failures == 0 ? 0 : 1;
}
