// A libsubscred.so look-alike for the agent's own tests: the four exported
// calls, with results chosen through the environment so that every answer
// path of the agent can be reached. Outputs are simple functions of the
// inputs (below), and every failure leaves recognisable stale bytes (0xAA)
// in the outputs, which the agent must never pass on.
//
//   FAKE_SUBSCRED_IMSI  text eap_get_imsi returns ("-": result -1)
//   FAKE_SUBSCRED_SIM   "ok", or the result to return
//   FAKE_SUBSCRED_USIM  "ok", "res:<len>", "sync", "sync:<len>", or the result to return
//   FAKE_SUBSCRED_LOG   file to which each call is appended, one line each
//
//   Kc = RAND[0..7] xor RAND[8..15]      SRES = RAND[0..3]
//   IK = RAND xor AUTN   CK = AUTN   RES = RAND[0..len-1]   AUTS = AUTN[0..13]
#include <cstdint>
#include <cstdio>
#include <cstdlib>
#include <cstring>
#include <string>

namespace {

std::string env(const char* name, const char* fallback) {
    const char* v = std::getenv(name);
    return v != nullptr ? v : fallback;
}

void log_call(const std::string& what) {
    const std::string path = env("FAKE_SUBSCRED_LOG", "");
    if (path.empty()) return;
    if (std::FILE* f = std::fopen(path.c_str(), "a")) {
        std::fprintf(f, "%s\n", what.c_str());
        std::fclose(f);
    }
}

std::string hex(const uint8_t* b, size_t n) {
    std::string s;
    char d[3];
    for (size_t i = 0; i < n; ++i) {
        std::snprintf(d, sizeof d, "%02x", b[i]);
        s += d;
    }
    return s;
}

}  // namespace

extern "C" {

__attribute__((visibility("default"))) void UwCard_init() {
    log_call("UwCard_init");
}

__attribute__((visibility("default"))) int32_t eap_get_imsi(char* imsi, int32_t* imsi_len) {
    log_call("eap_get_imsi");
    const std::string text = env("FAKE_SUBSCRED_IMSI", "001010123456789");
    if (text == "-") return -1;
    const size_t n = text.size() < 20 ? text.size() : 20;
    std::memcpy(imsi, text.data(), n);
    *imsi_len = static_cast<int32_t>(n);
    return 0;
}

__attribute__((visibility("default"))) int32_t SIMAuth(const uint8_t* rand, uint8_t* kc,
                                                       uint8_t* sres) {
    log_call("SIMAuth " + hex(rand, 16));
    const std::string mode = env("FAKE_SUBSCRED_SIM", "ok");
    if (mode != "ok") {
        std::memset(kc, 0xAA, 8);
        std::memset(sres, 0xAA, 4);
        return static_cast<int32_t>(std::strtol(mode.c_str(), nullptr, 10));
    }
    for (int i = 0; i < 8; ++i) kc[i] = static_cast<uint8_t>(rand[i] ^ rand[i + 8]);
    std::memcpy(sres, rand, 4);
    return 0;
}

__attribute__((visibility("default"))) int32_t USIMAuth(const uint8_t* rand, const uint8_t* autn,
                                                        uint8_t* ik, uint8_t* ck, uint8_t* res,
                                                        uint8_t* auts, uint8_t* kc,
                                                        uint16_t* res_len, uint8_t* kc_valid) {
    log_call("USIMAuth " + hex(rand, 16) + " " + hex(autn, 16));
    const std::string mode = env("FAKE_SUBSCRED_USIM", "ok");
    std::memset(ik, 0xAA, 16);
    std::memset(ck, 0xAA, 16);
    std::memset(res, 0xAA, 16);
    std::memset(auts, 0xAA, 14);
    std::memset(kc, 0, 8);
    *kc_valid = 0;
    if (mode == "ok" || mode.rfind("res:", 0) == 0) {
        const long len = mode == "ok" ? 8 : std::strtol(mode.c_str() + 4, nullptr, 10);
        for (int i = 0; i < 16; ++i) ik[i] = static_cast<uint8_t>(rand[i] ^ autn[i]);
        std::memcpy(ck, autn, 16);
        std::memcpy(res, rand, static_cast<size_t>(len < 0 ? 0 : len > 16 ? 16 : len));
        *res_len = static_cast<uint16_t>(len);
        return 0;
    }
    if (mode.rfind("sync", 0) == 0) {
        const long len = mode == "sync" ? 14 : std::strtol(mode.c_str() + 5, nullptr, 10);
        std::memcpy(auts, autn, 14);
        *res_len = static_cast<uint16_t>(len);
        return -2;
    }
    *res_len = 8;
    return static_cast<int32_t>(std::strtol(mode.c_str(), nullptr, 10));
}

}  // extern "C"
