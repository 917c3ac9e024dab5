// The card file: one setting per line, "name value...", '#' starts a comment.
#include <cerrno>
#include <cstdio>
#include <cstdlib>
#include <sstream>

#include "milenage/hex.h"
#include "modem/sim.h"
#include "requests.h"

namespace modem {
namespace {

struct FaultName {
    Fault fault;
    const char* name;
};

constexpr FaultName kFaultNames[] = {
    {Fault::Refuse, "refuse"},
    {Fault::Reject, "reject"},
    {Fault::Fail, "fail"},
    {Fault::NullRecord, "null_record"},
    {Fault::SresLength, "sres_length"},
    {Fault::KcLength, "kc_length"},
    {Fault::ResLength, "res_length"},
    {Fault::CkLength, "ck_length"},
    {Fault::IkLength, "ik_length"},
    {Fault::AutsLength, "auts_length"},
    {Fault::UnknownTag, "unknown_tag"},
    {Fault::MissingKc, "missing_kc"},
    {Fault::Late, "late"},
    {Fault::Never, "never"},
    {Fault::Twice, "twice"},
    {Fault::Early, "early"},
    {Fault::CnfType, "cnf_type"},
    {Fault::FileLength, "file_length"},
    {Fault::DataLength, "data_length"},
    {Fault::NullData, "null_data"},
    {Fault::ProbeFails, "probe_fails"},
    {Fault::Spurious, "spurious_wakeup"},
    {Fault::ClientRef, "client_ref"},
};

struct OpName {
    Op op;
    const char* name;
};
constexpr OpName kOpNames[] = {
    {Op::Any, "any"},
    {Op::GsmAlgorithm, "gsm_algorithm"},
    {Op::UsimAuthentication, "usim_authentication"},
    {Op::SimRead, "sim_read"},
    {Op::ReadTransparent, "read_transparent"},
    {Op::ClientReg, "client_reg"},
    {Op::GsdiProbe, "gsdi_exp_null"},
    {Op::MmgsdiProbe, "mmgsdilib_null"},
    {Op::WmsProbe, "wms_null"},
    {Op::NvProbe, "nv_null"},
};

template <size_t N>
bool hex_field(const std::string& text, std::array<uint8_t, N>* out) {
    const auto v = milenage::from_hex(text);
    if (!v || v->size() != N) return false;
    std::copy(v->begin(), v->end(), out->begin());
    return true;
}

bool integer(const std::string& text, long long* out) {
    if (text.empty()) return false;
    char* end = nullptr;
    errno = 0;
    *out = std::strtoll(text.c_str(), &end, 0);
    return errno == 0 && *end == '\0';
}

bool on_off(const std::string& text, bool* out) {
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
        if (const auto hash = line.find('#'); hash != std::string::npos) line.resize(hash);
        std::istringstream words(line);
        std::string key;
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
            for (size_t i = 1; i < args.size(); ++i) {
                if (args[i] == "times" || args[i] == "on") {
                    if (i + 1 >= args.size()) return fail(args[i] + " needs a value");
                    const std::string& v = args[++i];
                    if (args[i - 1] == "times") {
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
        if (args.size() != 1) return fail(key + " takes one value");
        const std::string& v = args[0];
        if (key == "kind") {
            if (v == "usim")
                c.kind = CardKind::Usim;
            else if (v == "sim")
                c.kind = CardKind::GsmSim;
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
        } else if (key == "k") {
            if (!hex_field(v, &c.k)) return fail("k is 32 hex digits");
        } else if (key == "opc") {
            if (!hex_field(v, &c.opc)) return fail("opc is 32 hex digits");
        } else if (key == "amf") {
            if (!hex_field(v, &c.amf)) return fail("amf is 4 hex digits");
        } else if (key == "sqn") {
            std::array<uint8_t, 6> sqn{};
            if (!hex_field(v, &sqn)) return fail("sqn is 12 hex digits");
            c.sqn = 0;
            for (uint8_t b : sqn) c.sqn = (c.sqn << 8) | b;
        } else if (key == "mode") {
            if (!integer(v, &n) || n < 0 || n > 255) return fail("mode is a number 0 to 255");
            c.reported_mode = static_cast<int>(n);
        } else if (key == "client_id") {
            std::array<uint8_t, 8> id{};
            if (!hex_field(v, &id)) return fail("client_id is 16 hex digits");
            c.client_id = 0;
            for (uint8_t b : id) c.client_id = (c.client_id << 8) | b;
        } else {
            return fail("unknown setting \"" + key + "\"");
        }
    }
    return cf;
}

namespace detail {

std::optional<std::string> read_text(const std::string& path) {
    FILE* f = std::fopen(path.c_str(), "r");
    if (!f) return std::nullopt;
    std::string text;
    char buf[512];
    for (size_t n; (n = std::fread(buf, 1, sizeof buf, f)) > 0;) text.append(buf, n);
    std::fclose(f);
    return text;
}

}  // namespace detail

std::string card_text_from_environment() {
    static const char* const kSettings[][2] = {{"SIM_KIND", "kind"}, {"SIM_IMSI", "imsi"},
                                               {"SIM_K", "k"},       {"SIM_OPC", "opc"},
                                               {"SIM_AMF", "amf"},   {"SIM_SQN", "sqn"}};
    std::string text;
    for (const auto& s : kSettings) {
        const char* v = std::getenv(s[0]);
        if (v != nullptr && *v != '\0') text += std::string(s[1]) + " " + v + "\n";
    }
    return text;
}

bool load_card_file(const std::string& path, std::string* error) {
    const auto text = detail::read_text(path);
    if (!text) {
        if (error) *error = "cannot read " + path;
        return false;
    }
    auto cf = parse_card_file(*text, error);
    if (!cf) return false;
    reset(cf->card);
    for (const auto& sw : cf->faults) add_fault(sw);
    return true;
}

}  // namespace modem
