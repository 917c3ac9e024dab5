// The modem stand-in's card file: every test of libsubscred stands on it
// being read right. Whatever the text, the parser either refuses it whole
// with "line <n>: <what>" naming a line the text has, or accepts it; an
// accepted card and its fault switches, written out again in the file's own
// syntax (by the writer here) and read back, give the same card and faults.
#include <cstdint>
#include <cstdio>
#include <cstdlib>
#include <string>

#include "modem/sim.h"
#include "refusal.h"

namespace {

const char* kOpNames[] = {"any",      "gsm_algorithm",    "usim_authentication",
                          "sim_read", "read_transparent", "client_reg"};

template <size_t N>
std::string Hex(const std::array<uint8_t, N>& bytes) {
    static const char digits[] = "0123456789abcdef";
    std::string s;
    for (uint8_t b : bytes) {
        s += digits[b >> 4];
        s += digits[b & 15];
    }
    return s;
}

std::string HexOf(uint64_t v, int bytes) {
    char text[24];
    std::snprintf(text, sizeof text, "%0*llx", 2 * bytes, static_cast<unsigned long long>(v));
    return text;
}

std::string Write(const modem::CardFile& cf) {
    const modem::Card& c = cf.card;
    std::string t;
    t += std::string("kind ") + (c.kind == modem::CardKind::kUsim ? "usim" : "sim") + "\n";
    t += std::string("ready ") + (c.ready ? "yes" : "no") + "\n";
    t += "mode " + std::to_string(c.reported_mode) + "\n";
    t += "imsi " + c.imsi + "\n";
    t += "k " + Hex(c.k) + "\nopc " + Hex(c.opc) + "\namf " + Hex(c.amf) + "\n";
    t += "sqn " + HexOf(c.sqn, 6) + "\n";
    t += std::string("service27 ") + (c.service27 ? "on" : "off") + "\n";
    t += "client_id " + HexOf(c.client_id, 8) + "\n";
    for (const modem::FaultSwitch& f : cf.faults) {
        t += std::string("fault ") + modem::fault_name(f.fault) + " " + std::to_string(f.value) +
             " times " + std::to_string(f.times) + " on " + kOpNames[static_cast<int>(f.op)] + "\n";
    }
    return t;
}

bool Same(const modem::CardFile& a, const modem::CardFile& b) {
    const modem::Card &x = a.card, &y = b.card;
    if (x.kind != y.kind || x.ready != y.ready || x.reported_mode != y.reported_mode ||
        x.imsi != y.imsi || x.k != y.k || x.opc != y.opc || x.amf != y.amf || x.sqn != y.sqn ||
        x.service27 != y.service27 || x.client_id != y.client_id ||
        a.faults.size() != b.faults.size()) {
        return false;
    }
    for (size_t i = 0; i < a.faults.size(); ++i) {
        const modem::FaultSwitch &f = a.faults[i], &g = b.faults[i];
        if (f.fault != g.fault || f.value != g.value || f.times != g.times || f.op != g.op)
            return false;
    }
    return true;
}

}  // namespace

extern "C" int LLVMFuzzerTestOneInput(const uint8_t* data, size_t size) {
    const std::string text(reinterpret_cast<const char*>(data), size);
    std::string error;
    const auto parsed = modem::parse_card_file(text, &error);
    if (!parsed) {
        if (!fuzz_text::NamesALineOf(error, "line ", text)) {
            std::fprintf(stderr, "refusal without a line of the text: \"%s\"\n", error.c_str());
            std::abort();
        }
        return 0;
    }
    const std::string written = Write(*parsed);
    std::string again_error;
    const auto again = modem::parse_card_file(written, &again_error);
    if (!again || !Same(*parsed, *again)) {
        std::fprintf(stderr, "the card written back reads differently (%s):\n%s",
                     again_error.c_str(), written.c_str());
        std::abort();
    }
    return 0;
}
