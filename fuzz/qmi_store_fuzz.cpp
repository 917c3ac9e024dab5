// The QMI stand-in's store file: proxcal's tests stand on it being read
// right. Whatever the text, the parser either refuses it whole with
// "<n>: <what>" naming a line the text has, leaving the store it was given
// as it was, or accepts it; an accepted store, written out again in the
// file's own syntax (by the writer here) and read back, is the same store.
#include <cstdint>
#include <cstdio>
#include <cstdlib>
#include <string>

#include "qmi/sim.h"
#include "refusal.h"

namespace {

std::string Write(const qmi_sim::Store& s) {
    static const char digits[] = "0123456789abcdef";
    std::string t;
    for (const auto& [number, bytes] : s.items) {
        t += "item " + std::to_string(number);
        for (uint8_t b : bytes) {
            t += ' ';
            t += digits[b >> 4];
            t += digits[b & 15];
        }
        t += "\n";
    }
    const qmi_sim::Faults& f = s.faults;
    t += "qmi_init_failures " + std::to_string(f.qmi_init_failures) + "\n";
    if (f.client_init_error != 0)
        t += "client_init_error " + std::to_string(f.client_init_error) + "\n";
    if (f.send_error != 0) t += "send_error " + std::to_string(f.send_error) + "\n";
    if (f.send_timeout) t += "send_timeout\n";
    t += "result " + std::to_string(f.result) + "\n";
    if (f.data_valid >= 0) t += "data_valid " + std::to_string(f.data_valid) + "\n";
    return t;
}

bool Same(const qmi_sim::Store& a, const qmi_sim::Store& b) {
    const qmi_sim::Faults &f = a.faults, &g = b.faults;
    return a.items == b.items && f.qmi_init_failures == g.qmi_init_failures &&
           f.client_init_error == g.client_init_error && f.send_error == g.send_error &&
           f.send_timeout == g.send_timeout && f.result == g.result && f.data_valid == g.data_valid;
}

}  // namespace

extern "C" int LLVMFuzzerTestOneInput(const uint8_t* data, size_t size) {
    const std::string text(reinterpret_cast<const char*>(data), size);
    qmi_sim::Store store;
    store.items[7] = {0xAB};  // what a refusal must leave alone
    std::string error;
    if (!qmi_sim::parse_store(text, &store, &error)) {
        if (!fuzz_text::NamesALineOf(error, "", text) || store.items.size() != 1 ||
            store.items.count(7) != 1) {
            std::fprintf(stderr, "a bad refusal: \"%s\"\n", error.c_str());
            std::abort();
        }
        return 0;
    }
    const std::string written = Write(store);
    qmi_sim::Store again;
    std::string again_error;
    if (!qmi_sim::parse_store(written, &again, &again_error) || !Same(store, again)) {
        std::fprintf(stderr, "the store written back reads differently (%s):\n%s",
                     again_error.c_str(), written.c_str());
        std::abort();
    }
    return 0;
}
