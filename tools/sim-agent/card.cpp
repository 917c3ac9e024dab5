/*
 * Loads a card library with dlopen, resolves its four calls into a CardCalls, and reads the IMSI
 * through that table. read_imsi calls get_imsi repeatedly with pauses between tries, and passes
 * the raw text to imsi_from_card_text, which strips the filler and checks the length and the
 * digits.
 */
#include "card.h"

#include <dlfcn.h>
#include <time.h>

#include <algorithm>
#include <string_view>

namespace simagent {
namespace {

template <typename Fn>
bool lookup(void* handle, const char* name, Fn* fn, std::string* error) {
    dlerror();
    void* sym = dlsym(handle, name);
    if (sym == nullptr) {
        *error = std::string("the library does not export ") + name;
        return false;
    }
    *fn = reinterpret_cast<Fn>(sym);
    return true;
}

void sleep_ms(int ms) {
    timespec ts{ms / 1000, static_cast<long>(ms % 1000) * 1000000L};
    // nanosleep writes the unslept time back into ts, so an interrupted sleep resumes for only the
    // rest. For example, 1500 ms is split into {1, 500000000}.
    while (nanosleep(&ts, &ts) != 0) {
    }
}

}  // namespace

std::optional<CardCalls> load_card_library(const std::string& path, std::string* error) {
    void* handle = dlopen(path.c_str(), RTLD_NOW | RTLD_LOCAL);
    if (handle == nullptr) {
        const char* why = dlerror();
        *error = "cannot load " + path + ": " + (why != nullptr ? why : "unknown error");
        return std::nullopt;
    }
    CardCalls c;
    // The || chain stops at the first missing symbol, and that symbol's message stays in *error.
    // On failure the handle is closed; a successful load keeps it open, because the returned
    // pointers point into it.
    if (!lookup(handle, "UwCard_init", &c.init, error) ||
        !lookup(handle, "SIMAuth", &c.sim_auth, error) ||
        !lookup(handle, "USIMAuth", &c.usim_auth, error) ||
        !lookup(handle, "eap_get_imsi", &c.get_imsi, error)) {
        *error = path + ": " + *error;
        dlclose(handle);
        return std::nullopt;
    }
    return c;
}

std::optional<std::string> imsi_from_card_text(const char* text, int32_t len) {
    if (len <= 0 || len > 20) return std::nullopt;
    std::string_view t(text, static_cast<size_t>(len));
    while (!t.empty() && (t.back() == 'f' || t.back() == 'F')) t.remove_suffix(1);
    if (t.size() < 6 || t.size() > 15) return std::nullopt;
    if (!std::all_of(t.begin(), t.end(), [](char c) { return c >= '0' && c <= '9'; })) {
        return std::nullopt;
    }
    return std::string(t);
}

std::optional<std::string> read_imsi(const CardCalls& card, int attempts, int retry_ms,
                                     std::string* error) {
    for (int i = 0; i < attempts; ++i) {
        if (i > 0) sleep_ms(retry_ms);
        char text[20] = {};
        int32_t len = 0;
        const int32_t rc = card.get_imsi(text, &len);
        // Only a nonzero return code is retried. A code of 0 with text that is not an IMSI returns
        // at once.
        if (rc != 0) {
            *error = "eap_get_imsi returned " + std::to_string(rc);
            continue;
        }
        auto imsi = imsi_from_card_text(text, len);
        if (imsi) return imsi;
        *error = "the card's IMSI '" +
                 std::string(text, static_cast<size_t>(std::clamp<int32_t>(len, 0, 20))) +
                 "' is not 6 to 15 decimal digits";
        return std::nullopt;
    }
    return std::nullopt;
}

}  // namespace simagent
