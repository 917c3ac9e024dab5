// eap-demo: one EAP-AKA and one EAP-SIM authentication through hostapd,
// auc-gateway, eapol_test, sim-agent and libsubscred.so on the simulated
// USIM (the modem's sample card, or the SIM_* variables), one line each.
// Exit status 0 when both succeed with agreeing keys.
#include <cstdio>
#include <string>

#include "eap_rig.h"
#include "rig_paths.h"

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
    return failures == 0 ? 0 : 1;
}
