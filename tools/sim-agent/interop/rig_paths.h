// The programs of this build that an authentication runs through, and the
// peers found on the host.
#pragma once

#include "eap_rig.h"
#include "testsupport/run_preloaded.h"

namespace eaprig {

inline Paths build_paths() {
    Paths p;
    p.hostapd = find_program("hostapd");
    p.eapol_test = find_program("eapol_test");
    p.wpa_supplicant = find_program("wpa_supplicant");
    p.ip = find_program("ip");
    p.gateway = AUC_GATEWAY;
    p.agent = SIM_AGENT;
    p.library = SUBSCRED_LIBRARY;
    p.emulator = testsupport::BuildEmulator();
    p.cards = MODEM_CARDS;
    return p;
}

}  // namespace eaprig
