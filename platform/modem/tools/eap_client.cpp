// An EAP-SIM/EAP-AKA client's view of libsubscred, for the demo: brings the
// library up, reads the IMSI and runs one GSM and one AKA authentication on
// the card named by MODEM_CARD_FILE, playing the network's part (RAND, and
// AUTN from the card file's keys) itself. Prints what the client receives,
// keys included; the library's own log goes to standard error.
#include <chrono>
#include <cstdio>
#include <cstdlib>
#include <string>
#include <thread>

#include "milenage/hex.h"
#include "milenage/milenage.h"
#include "modem/sim.h"
#include "subscred/subscred.h"

int main() {
    const char* path = std::getenv("MODEM_CARD_FILE");
    if (path == nullptr || *path == '\0') {
        std::fprintf(stderr, "eap_client: set MODEM_CARD_FILE to a card file\n");
        return 2;
    }
    std::string error;
    if (!modem::load_card_file(path, &error)) {
        std::fprintf(stderr, "eap_client: %s\n", error.c_str());
        return 2;
    }

    UwCard_init();
    // The client identifier comes asynchronously; the first reads may come
    // too soon.
    char imsi[20];
    int32_t imsi_len = 0;
    int32_t rc = -1;
    for (int i = 0; i < 50 && rc != 0; ++i) {
        rc = eap_get_imsi(imsi, &imsi_len);
        if (rc != 0) std::this_thread::sleep_for(std::chrono::milliseconds(20));
    }
    std::printf("eap_get_imsi -> %d, IMSI %.*s (%d characters)\n", rc, rc == 0 ? imsi_len : 0, imsi,
                rc == 0 ? imsi_len : 0);

    const milenage::Block rand_gsm = {0x23, 0x55, 0x3c, 0xbe, 0x96, 0x37, 0xa8, 0x9d,
                                      0x21, 0x8a, 0xe6, 0x4d, 0xae, 0x47, 0xbf, 0x35};
    uint8_t sres[4] = {}, kc[8] = {};
    rc = SIMAuth(rand_gsm.data(), kc, sres);
    std::printf("SIMAuth  RAND %s -> %d\n", milenage::to_hex(rand_gsm).c_str(), rc);
    std::printf("         SRES %s  Kc %s\n", milenage::to_hex(sres, 4).c_str(),
                milenage::to_hex(kc, 8).c_str());

    const modem::Card now = modem::card();
    const auto sub = milenage::make_subscriber(now.k.data(), now.opc.data());
    const milenage::Block rand_aka = {0xc0, 0x0d, 0x60, 0x31, 0x03, 0xdc, 0xee, 0x52,
                                      0xc4, 0x47, 0x81, 0x19, 0x49, 0x42, 0x02, 0xe8};
    const auto sqn = milenage::sqn_from_value(now.sqn + 32);
    const auto autn = milenage::make_autn(sub, rand_aka, sqn, now.amf);
    uint8_t ik[16] = {}, ck[16] = {}, res[16] = {}, auts[14] = {}, akc[8] = {}, kc_valid = 0;
    uint16_t res_len = 0;
    rc = USIMAuth(rand_aka.data(), autn.data(), ik, ck, res, auts, akc, &res_len, &kc_valid);
    std::printf("USIMAuth RAND %s AUTN %s (SQN %s) -> %d\n", milenage::to_hex(rand_aka).c_str(),
                milenage::to_hex(autn).c_str(), milenage::to_hex(sqn).c_str(), rc);
    std::printf("         RES %s  CK %s  IK %s\n", milenage::to_hex(res, res_len).c_str(),
                milenage::to_hex(ck, 16).c_str(), milenage::to_hex(ik, 16).c_str());
    std::printf("         Kc %s (valid %d)\n", milenage::to_hex(akc, 8).c_str(), kc_valid);

    // The same AUTN again: its SQN is no longer fresh.
    rc = USIMAuth(rand_aka.data(), autn.data(), ik, ck, res, auts, akc, &res_len, &kc_valid);
    milenage::Auts a{};
    std::copy(auts, auts + 14, a.begin());
    milenage::Sqn sqn_ms{};
    const bool mac_ok = milenage::open_auts(sub, rand_aka, a, &sqn_ms);
    std::printf("USIMAuth replayed -> %d, AUTS %s: MAC-S %s, card's SQN %s\n", rc,
                milenage::to_hex(auts, 14).c_str(), mac_ok ? "valid" : "INVALID",
                milenage::to_hex(sqn_ms).c_str());
    return 0;
}
