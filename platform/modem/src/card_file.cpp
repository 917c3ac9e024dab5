// The card file: one setting per line, "name value...", '#' starts a comment.
// Its parser and its writer, and the SIM_* variables that stand for settings.
#include <algorithm>
#include <cerrno>
#include <cstdio>
#include <cstdlib>
#include <sstream>

#include "milenage/hex.h"
#include "modem/sim.h"
#include "requests.h"

namespace modem {
namespace {

// fault_name and fault_from_name search kFaultNames both ways. A fault with no entry is written as
// "?", which the parser then rejects as an unknown fault.
struct FaultName {
    Fault fault;
    const char* name;
};

constexpr FaultName kFaultNames[] = {
    {Fault::kRefuse, "refuse"},
    {Fault::kReject, "reject"},
    {Fault::kFail, "fail"},
    {Fault::kNullRecord, "null_record"},
    {Fault::kSresLength, "sres_length"},
    {Fault::kKcLength, "kc_length"},
    {Fault::kResLength, "res_length"},
    {Fault::kCkLength, "ck_length"},
    {Fault::kIkLength, "ik_length"},
    {Fault::kAutsLength, "auts_length"},
    {Fault::kUnknownTag, "unknown_tag"},
    {Fault::kMissingKc, "missing_kc"},
    {Fault::kLate, "late"},
    {Fault::kNever, "never"},
    {Fault::kTwice, "twice"},
    {Fault::kEarly, "early"},
    {Fault::kCnfType, "cnf_type"},
    {Fault::kFileLength, "file_length"},
    {Fault::kDataLength, "data_length"},
    {Fault::kNullData, "null_data"},
    {Fault::kProbeFails, "probe_fails"},
    {Fault::kSpurious, "spurious_wakeup"},
    {Fault::kClientRef, "client_ref"},
};

struct OpName {
    Op op;
    const char* name;
};
// The names accepted after "on" in a fault line. kAny is a switch's default, and write_card_file
// leaves it out.
constexpr OpName kOpNames[] = {
    {Op::kAny, "any"},
    {Op::kGsmAlgorithm, "gsm_algorithm"},
    {Op::kUsimAuthentication, "usim_authentication"},
    {Op::kSimRead, "sim_read"},
    {Op::kReadTransparent, "read_transparent"},
    {Op::kClientReg, "client_reg"},
    {Op::kGsdiProbe, "gsdi_exp_null"},
    {Op::kMmgsdiProbe, "mmgsdilib_null"},
    {Op::kWmsProbe, "wms_null"},
    {Op::kNvProbe, "nv_null"},
};

// Gives "?" for an Op with no entry.
const char* op_name(Op op) {
    for (const auto& o : kOpNames)
        if (o.op == op) return o.name;
    return "?";
}

// A number as n bytes, most significant first, and back.
void to_bytes(uint64_t v, uint8_t* out, size_t n) {
    // i counts down from n-1 while v shifts right, so the low byte lands last. For example,
    // 0x010203 with n = 6 gives 00 00 00 01 02 03; bytes above n are dropped.
    for (size_t i = n; i-- > 0; v >>= 8) out[i] = static_cast<uint8_t>(v);
}
uint64_t from_bytes(const uint8_t* in, size_t n) {
    uint64_t v = 0;
    // Reads n bytes, most significant first; n is at most 8 in kHexSettings, so the value fits.
    for (size_t i = 0; i < n; ++i) v = (v << 8) | in[i];
    return v;
}

// The card's settings written as a fixed number of hex digits: where each
// one's bytes come from and go to.
struct HexSetting {
    const char* name;
    // The exact byte count, which is half the number of hex digits the setting takes.
    size_t bytes;
    // get writes exactly `bytes` bytes; set reads exactly that many.
    void (*get)(const Card&, uint8_t*);
    void (*set)(Card&, const uint8_t*);
};
// Both the parser, through hex_setting, and the writer, in this order, use this table. No entry
// may exceed 16 bytes, the size of write_card_file's buffer.
constexpr HexSetting kHexSettings[] = {
    {"k", 16, [](const Card& c, uint8_t* o) { std::copy(c.k.begin(), c.k.end(), o); },
     [](Card& c, const uint8_t* i) { std::copy(i, i + 16, c.k.begin()); }},
    {"opc", 16, [](const Card& c, uint8_t* o) { std::copy(c.opc.begin(), c.opc.end(), o); },
     [](Card& c, const uint8_t* i) { std::copy(i, i + 16, c.opc.begin()); }},
    {"amf", 2, [](const Card& c, uint8_t* o) { std::copy(c.amf.begin(), c.amf.end(), o); },
     [](Card& c, const uint8_t* i) { std::copy(i, i + 2, c.amf.begin()); }},
    {"sqn", 6, [](const Card& c, uint8_t* o) { to_bytes(c.sqn, o, 6); },
     [](Card& c, const uint8_t* i) { c.sqn = from_bytes(i, 6); }},
    {"client_id", 8, [](const Card& c, uint8_t* o) { to_bytes(c.client_id, o, 8); },
     [](Card& c, const uint8_t* i) { c.client_id = from_bytes(i, 8); }},
};

const HexSetting* hex_setting(const std::string& name) {
    for (const HexSetting& h : kHexSettings)
        if (name == h.name) return &h;
    return nullptr;
}

// strtoll with base 0 takes decimal, 0x hex and leading-zero octal. The text must be used up and
// in range, so "12abc", "" and overflowing numbers fail.
bool integer(const std::string& text, long long* out) {
    if (text.empty()) return false;
    char* end = nullptr;
    errno = 0;
    *out = std::strtoll(text.c_str(), &end, 0);
    return errno == 0 && *end == '\0';
}

bool on_off(const std::string& text, bool* out) {
    // Either pair works for either setting, although the error messages name only one pair.
    if (text == "on" || text == "yes") return *out = true, true;
    if (text == "off" || text == "no") return *out = false, true;
    return false;
}

}  // namespace

const char* fault_name(Fault f) {
    for (const auto& n : kFaultNames)
        if (n.fault == f) return n.name;
    return "?";
}

std::optional<Fault> fault_from_name(const std::string& name) {
    for (const auto& n : kFaultNames)
        if (name == n.name) return n.fault;
    return std::nullopt;
}

std::optional<CardFile> parse_card_file(const std::string& text, std::string* error) {
    // Settings absent from the text keep default_card's values, and a later line overrides an
    // earlier one. Faults add up in order. The first bad line ends parsing with "line N: why" in
    // *error.
    CardFile cf{default_card(), {}};
    std::istringstream in(text);
    std::string line;
    int number = 0;
    auto fail = [&](const std::string& why) {
        if (error) *error = "line " + std::to_string(number) + ": " + why;
        return std::nullopt;
    };
    while (std::getline(in, line)) {
        ++number;
        // Everything from the first '#' is dropped, so no value can contain '#'.
        if (const auto hash = line.find('#'); hash != std::string::npos) line.resize(hash);
        std::istringstream words(line);
        std::string key;
        // Blank and comment-only lines are skipped but still count toward the line number.
        if (!(words >> key)) continue;
        std::vector<std::string> args;
        for (std::string w; words >> w;) args.push_back(w);
        Card& c = cf.card;
        long long n = 0;
        if (key == "fault") {
            if (args.empty()) return fail("fault needs a name");
            const auto f = fault_from_name(args[0]);
            if (!f) return fail("unknown fault \"" + args[0] + "\"");
            FaultSwitch sw{*f};
            // After the name, "times N" and "on OP" may come in any order, and a repeat overrides
            // the earlier one. A bare integer is a value only directly after the name. "fault late
            // 300 times 2 on sim_read" parses, but "fault late times 2 300" fails at "300".
            for (size_t i = 1; i < args.size(); ++i) {
                if (args[i] == "times" || args[i] == "on") {
                    if (i + 1 >= args.size()) return fail(args[i] + " needs a value");
                    const std::string& v = args[++i];
                    if (args[i - 1] == "times") {
                        // take removes a switch only when its times counts down from above zero,
                        // so times 0 keeps the switch armed for good.
                        if (!integer(v, &n) || n < 0 || n > 1000000)
                            return fail("bad count \"" + v + "\"");
                        sw.times = static_cast<int>(n);
                    } else {
                        bool found = false;
                        for (const auto& o : kOpNames)
                            if (v == o.name) sw.op = o.op, found = true;
                        if (!found) return fail("unknown request \"" + v + "\"");
                    }
                } else if (i == 1 && integer(args[i], &n) && n >= -2147483647LL - 1 &&
                           n <= 2147483647LL) {
                    sw.value = static_cast<int>(n);
                } else {
                    return fail("unexpected \"" + args[i] + "\"");
                }
            }
            cf.faults.push_back(sw);
            continue;
        }
        // Every setting other than fault takes exactly one word.
        if (args.size() != 1) return fail(key + " takes one value");
        const std::string& v = args[0];
        if (key == "kind") {
            if (v == "usim")
                c.kind = CardKind::kUsim;
            else if (v == "sim")
                c.kind = CardKind::kGsmSim;
            else
                return fail("kind is usim or sim");
        } else if (key == "ready") {
            if (!on_off(v, &c.ready)) return fail("ready is yes or no");
        } else if (key == "service27") {
            if (!on_off(v, &c.service27)) return fail("service27 is on or off");
        } else if (key == "imsi") {
            if (v.size() < 6 || v.size() > 15 ||
                v.find_first_not_of("0123456789") != std::string::npos)
                return fail("imsi is 6 to 15 digits");
            c.imsi = v;
        } else if (const HexSetting* h = hex_setting(key)) {
            // from_hex must give exactly h->bytes bytes; k, for example, needs 32 hex digits.
            const auto bytes = milenage::from_hex(v);
            if (!bytes || bytes->size() != h->bytes)
                return fail(key + " is " + std::to_string(2 * h->bytes) + " hex digits");
            h->set(c, bytes->data());
        } else if (key == "mode") {
            // Mode 0 means no override: get_card_mode then reports by kind, and the writer leaves
            // the line out.
            if (!integer(v, &n) || n < 0 || n > 255) return fail("mode is a number 0 to 255");
            c.reported_mode = static_cast<int>(n);
        } else {
            return fail("unknown setting \"" + key + "\"");
        }
    }
    return cf;
}

std::string write_card_file(const CardFile& cf) {
    const Card& c = cf.card;
    // Writes kind, ready, mode, imsi, the hex settings, service27 and then the faults, each in the
    // syntax the parser reads.
    std::string t = std::string("kind ") + (c.kind == CardKind::kUsim ? "usim" : "sim") + "\n";
    t += std::string("ready ") + (c.ready ? "yes" : "no") + "\n";
    // Appended piece by piece: gcc 12 at -O3 takes "text" + std::to_string(n)
    // for an overlapping copy (-Wrestrict) and stops the optimised build.
    if (c.reported_mode != 0) {
        t += "mode ";
        t += std::to_string(c.reported_mode);
        t += "\n";
    }
    t += "imsi " + c.imsi + "\n";
    for (const HexSetting& h : kHexSettings) {
        // 16 is the largest byte count in kHexSettings.
        uint8_t bytes[16];
        h.get(c, bytes);
        t += std::string(h.name) + " " + milenage::to_hex(bytes, h.bytes) + "\n";
    }
    t += std::string("service27 ") + (c.service27 ? "on" : "off") + "\n";
    for (const FaultSwitch& f : cf.faults) {
        t += std::string("fault ") + fault_name(f.fault);
        // A value of 0, times of 0 and op kAny are the parser's defaults, so they are left out.
        if (f.value != 0) {
            t += " ";
            t += std::to_string(f.value);
        }
        if (f.times != 0) {
            t += " times ";
            t += std::to_string(f.times);
        }
        if (f.op != Op::kAny) t += std::string(" on ") + op_name(f.op);
        t += "\n";
    }
    return t;
}

// card_text_from_environment turns each variable that is set into a card-file line, in this order.
const std::array<EnvironmentSetting, 6> kEnvironmentSettings = {{{"SIM_KIND", "kind"},
                                                                 {"SIM_IMSI", "imsi"},
                                                                 {"SIM_K", "k"},
                                                                 {"SIM_OPC", "opc"},
                                                                 {"SIM_AMF", "amf"},
                                                                 {"SIM_SQN", "sqn"}}};

namespace detail {

std::optional<std::string> read_text(const std::string& path) {
    FILE* f = std::fopen(path.c_str(), "r");
    if (!f) return std::nullopt;
    std::string text;
    char buf[512];
    // Reads in 512-byte chunks until fread returns 0, so a read error part way ends with the text
    // read so far. Only a failed fopen gives nullopt.
    for (size_t n; (n = std::fread(buf, 1, sizeof buf, f)) > 0;) text.append(buf, n);
    std::fclose(f);
    return text;
}

}  // namespace detail

std::string card_text_from_environment() {
    std::string text;
    for (const EnvironmentSetting& s : kEnvironmentSettings) {
        const char* v = std::getenv(s.variable);
        // Unset and empty variables are skipped. A value is copied word for word, so one with
        // spaces fails as "takes one value".
        if (v != nullptr && *v != '\0') text += std::string(s.setting) + " " + v + "\n";
    }
    return text;
}

bool load_card_file(const std::string& path, std::string* error) {
    const auto text = detail::read_text(path);
    if (!text) {
        if (error) *error = "cannot read " + path;
        return false;
    }
    // Parsing happens before anything is touched, so a bad file leaves the modem as it was.
    auto cf = parse_card_file(*text, error);
    if (!cf) return false;
    // reset clears the faults and the queue along with the card, so the file's faults are added
    // after it, in file order.
    reset(cf->card);
    for (const auto& sw : cf->faults) add_fault(sw);
    return true;
}

}  // namespace modem
