// The card as an EAP client sees it: libsubscred.so's exported calls,
// reached through dlopen and the undecorated names only.
#pragma once

#include <cstdint>
#include <optional>
#include <string>

namespace simagent {

using UwCardInitFn = void (*)();
using SimAuthFn = int32_t (*)(const uint8_t* rand, uint8_t* kc, uint8_t* sres);
using UsimAuthFn = int32_t (*)(const uint8_t* rand, const uint8_t* autn, uint8_t* ik, uint8_t* ck,
                               uint8_t* res, uint8_t* auts, uint8_t* kc, uint16_t* res_len,
                               uint8_t* kc_valid);
using GetImsiFn = int32_t (*)(char* imsi, int32_t* imsi_len);

// The library's calls. Tests fill it with stand-ins of the same shape.
struct CardCalls {
    UwCardInitFn init = nullptr;
    SimAuthFn sim_auth = nullptr;
    UsimAuthFn usim_auth = nullptr;
    GetImsiFn get_imsi = nullptr;
};

// Opens the library (a bare name goes through the loader's search path) and
// looks up the four calls. On failure returns nullopt with the reason in
// *error. The library stays loaded for the life of the process.
std::optional<CardCalls> load_card_library(const std::string& path, std::string* error);

// The subscriber's IMSI as the card gives it: eap_get_imsi's text with the
// filler nibbles ("f") of an even-length IMSI dropped. Asks up to `attempts`
// times, `retry_ms` apart, since the card-access services may still be coming
// up right after UwCard_init. Returns nullopt with the reason in *error when
// the card gives no IMSI or one that is not 6 to 15 decimal digits.
std::optional<std::string> read_imsi(const CardCalls& card, int attempts, int retry_ms,
                                     std::string* error);

// The IMSI from eap_get_imsi's raw text, or nullopt when it is not an IMSI.
std::optional<std::string> imsi_from_card_text(const char* text, int32_t len);

}  // namespace simagent
