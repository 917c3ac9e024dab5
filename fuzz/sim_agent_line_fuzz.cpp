// sim-agent's two text inputs: a request payload as one --stdio line, and an
// event of the peer's control interface. The whole input is both.
//
// The line is answered against a card played here, whose outputs are fixed
// functions of RAND and AUTN, once for every way the card can behave (below)
// that the request reaches. The oracle reads the line format on its own:
//   GSM-AUTH:<RAND1>:<RAND2>[:<RAND3>]  ->  GSM-AUTH:<Kc1>:<SRES1>:...
//   UMTS-AUTH:<RAND>:<AUTN>             ->  UMTS-AUTH:<IK>:<CK>:<RES> | UMTS-AUTS:<AUTS>
// (32 hex digits each, either case; answers in lower-case hex; a RES of 4
// to 16 bytes, an AUTS of 14). Anything else, and any failed card call, is
// answered exactly "FAILURE" with a reason; a malformed line reaches the
// card not at all, a GSM request calls SIMAuth once per RAND in order and
// stops at the first failure.
//
// The event is a request when it reads "[<N>]CTRL-REQ-SIM-<digits>:<payload>"
// (payload up to " needed for SSID", trailing blanks and newlines dropped);
// its payload is answered as a line would be, and the control command is
// "CTRL-RSP-SIM-<id>:<answer>".
#include <array>
#include <cstdint>
#include <cstdio>
#include <cstdlib>
#include <optional>
#include <string>
#include <vector>

#include "requests.h"

namespace {

[[noreturn]] void Fail(const std::string& what, const std::string& input) {
    std::fprintf(stderr, "%s\ninput: \"%s\"\n", what.c_str(), input.c_str());
    std::abort();
}

// --- the card ---------------------------------------------------------------

// How the card behaves.
//   sim:  0 ok; 1 result -1; 2 result -1 for a RAND whose first byte is odd,
//         else ok (a failure after a first RAND answered); 3 result 5
//   usim: own_length: ok with a RES of 4 + RAND[0] % 13 bytes; otherwise the
//         given result with the given length, every pair of the tables
//         below (both edges of each length rule, and lengths that are
//         right only in their low byte)
struct CardMode {
    int sim = 0;
    bool own_length = true;
    int32_t result = 0;
    uint16_t length = 0;
};
CardMode g_mode;

constexpr int kSimModes = 4;
constexpr int32_t kResults[] = {0, -2, -1, 1, 7};
constexpr uint16_t kLengths[] = {0, 3, 4, 5, 8, 13, 14, 15, 16, 17, 255, 256 + 4, 256 + 14, 65535};

// Every USIMAuth behaviour: the card's own length, then each result/length pair.
std::vector<CardMode> UsimModes() {
    std::vector<CardMode> modes{CardMode{}};
    for (int32_t r : kResults) {
        for (uint16_t l : kLengths) modes.push_back({0, false, r, l});
    }
    return modes;
}

struct Call {
    bool umts;
    std::array<uint8_t, 16> rand, autn;
};
std::vector<Call> g_calls;

uint8_t KcByte(const uint8_t* r, int i) {
    return static_cast<uint8_t>(r[(i * 5 + 3) % 16] ^ (0x3c + 17 * i));
}
uint8_t SresByte(const uint8_t* r, int i) {
    return static_cast<uint8_t>(r[15 - i] + r[i] + 0x21);
}
uint8_t IkByte(const uint8_t* r, const uint8_t* a, int i) {
    return static_cast<uint8_t>(r[i] ^ a[15 - i] ^ 0x5a);
}
uint8_t CkByte(const uint8_t* r, const uint8_t* a, int i) {
    return static_cast<uint8_t>(r[15 - i] + a[i]);
}
uint8_t ResByte(const uint8_t* r, const uint8_t* a, int i) {
    return static_cast<uint8_t>(r[i] ^ a[i] ^ 0xc3);
}
uint8_t AutsByte(const uint8_t* r, const uint8_t* a, int i) {
    return static_cast<uint8_t>(a[i] ^ r[i + 2]);
}

int32_t SimResult(const uint8_t* rand) {
    switch (g_mode.sim) {
        case 0:
            return 0;
        case 1:
            return -1;
        case 2:
            return (rand[0] & 1) != 0 ? -1 : 0;
        default:
            return 5;
    }
}

// What USIMAuth returns for this RAND, and the length it reports.
int32_t UsimResult(const uint8_t* rand, uint16_t* len) {
    if (g_mode.own_length) {
        *len = static_cast<uint16_t>(4 + rand[0] % 13);
        return 0;
    }
    *len = g_mode.length;
    return g_mode.result;
}

void Init() {}

int32_t SimAuth(const uint8_t* rand, uint8_t* kc, uint8_t* sres) {
    Call c{false, {}, {}};
    std::copy(rand, rand + 16, c.rand.begin());
    g_calls.push_back(c);
    const int32_t rc = SimResult(rand);
    // Every output is written, failed or not: whatever a failure leaves
    // must not reach an answer.
    for (int i = 0; i < 8; ++i) kc[i] = rc == 0 ? KcByte(rand, i) : 0xAA;
    for (int i = 0; i < 4; ++i) sres[i] = rc == 0 ? SresByte(rand, i) : 0xAA;
    return rc;
}

int32_t UsimAuth(const uint8_t* rand, const uint8_t* autn, uint8_t* ik, uint8_t* ck, uint8_t* res,
                 uint8_t* auts, uint8_t* kc, uint16_t* res_len, uint8_t* kc_valid) {
    Call c{true, {}, {}};
    std::copy(rand, rand + 16, c.rand.begin());
    std::copy(autn, autn + 16, c.autn.begin());
    g_calls.push_back(c);
    const int32_t rc = UsimResult(rand, res_len);
    for (int i = 0; i < 16; ++i) {
        ik[i] = IkByte(rand, autn, i);
        ck[i] = CkByte(rand, autn, i);
        res[i] = ResByte(rand, autn, i);
    }
    for (int i = 0; i < 14; ++i) auts[i] = AutsByte(rand, autn, i);
    for (int i = 0; i < 8; ++i) kc[i] = 0x77;
    *kc_valid = 1;
    return rc;
}

int32_t GetImsi(char* imsi, int32_t* len) {
    for (int i = 0; i < 15; ++i) imsi[i] = "001010123456789"[i];
    *len = 15;
    return 0;
}

const simagent::CardCalls kCard{Init, SimAuth, UsimAuth, GetImsi};

// --- the oracle's own reading of the formats --------------------------------

std::vector<std::string> SplitColons(const std::string& s) {
    std::vector<std::string> out(1);
    for (char c : s) {
        if (c == ':') {
            out.emplace_back();
        } else {
            out.back() += c;
        }
    }
    return out;
}

int HexDigit(char c) {
    if (c >= '0' && c <= '9') return c - '0';
    if (c >= 'a' && c <= 'f') return c - 'a' + 10;
    if (c >= 'A' && c <= 'F') return c - 'A' + 10;
    return -1;
}

std::optional<std::array<uint8_t, 16>> Block(const std::string& s) {
    if (s.size() != 32) return std::nullopt;
    std::array<uint8_t, 16> b{};
    for (size_t i = 0; i < 16; ++i) {
        const int hi = HexDigit(s[2 * i]), lo = HexDigit(s[2 * i + 1]);
        if (hi < 0 || lo < 0) return std::nullopt;
        b[i] = static_cast<uint8_t>(hi << 4 | lo);
    }
    return b;
}

std::string Hex(const std::vector<uint8_t>& bytes) {
    std::string s;
    for (uint8_t b : bytes) {
        s += "0123456789abcdef"[b >> 4];
        s += "0123456789abcdef"[b & 15];
    }
    return s;
}

template <typename F>
std::string HexOf(int n, F byte) {
    std::vector<uint8_t> v;
    for (int i = 0; i < n; ++i) v.push_back(byte(i));
    return Hex(v);
}

struct Expected {
    std::string answer;
    std::vector<Call> calls;  // the card calls the answer takes
};

// The answer a line must get from this card, and the calls it must make.
Expected Expect(const std::string& line) {
    const Expected failure{"FAILURE", {}};
    const auto parts = SplitColons(line);
    if (parts[0] == "GSM-AUTH" && (parts.size() == 3 || parts.size() == 4)) {
        std::vector<std::array<uint8_t, 16>> rands;
        for (size_t i = 1; i < parts.size(); ++i) {
            const auto b = Block(parts[i]);
            if (!b) return failure;
            rands.push_back(*b);
        }
        Expected e{"GSM-AUTH", {}};
        for (const auto& r : rands) {
            e.calls.push_back({false, r, {}});
            if (SimResult(r.data()) != 0) return {"FAILURE", e.calls};
            e.answer += ":" + HexOf(8, [&](int i) { return KcByte(r.data(), i); });
            e.answer += ":" + HexOf(4, [&](int i) { return SresByte(r.data(), i); });
        }
        return e;
    }
    if (parts[0] == "UMTS-AUTH" && parts.size() == 3) {
        const auto r = Block(parts[1]), a = Block(parts[2]);
        if (!r || !a) return failure;
        Expected e{"FAILURE", {{true, *r, *a}}};
        uint16_t len = 0;
        const int32_t rc = UsimResult(r->data(), &len);
        const uint8_t* rp = r->data();
        const uint8_t* ap = a->data();
        if (rc == 0 && len >= 4 && len <= 16) {
            e.answer = "UMTS-AUTH:" + HexOf(16, [&](int i) { return IkByte(rp, ap, i); }) + ":" +
                       HexOf(16, [&](int i) { return CkByte(rp, ap, i); }) + ":" +
                       HexOf(len, [&](int i) { return ResByte(rp, ap, i); });
        } else if (rc == -2 && len == 14) {
            e.answer = "UMTS-AUTS:" + HexOf(14, [&](int i) { return AutsByte(rp, ap, i); });
        }
        return e;
    }
    return failure;
}

bool SameCalls(const std::vector<Call>& a, const std::vector<Call>& b) {
    if (a.size() != b.size()) return false;
    for (size_t i = 0; i < a.size(); ++i) {
        if (a[i].umts != b[i].umts || a[i].rand != b[i].rand) return false;
        if (a[i].umts && a[i].autn != b[i].autn) return false;
    }
    return true;
}

// The line against the card as it stands.
void CheckLineOnce(const std::string& line) {
    g_calls.clear();
    const simagent::Answer got = simagent::answer_payload(kCard, line);
    const Expected want = Expect(line);
    if (got.payload != want.answer)
        Fail("answered \"" + got.payload + "\", expected \"" + want.answer + "\"", line);
    if (got.error.empty() != (got.payload != "FAILURE"))
        Fail("a reason \"" + got.error + "\" beside the answer \"" + got.payload + "\"", line);
    if (!SameCalls(g_calls, want.calls))
        Fail(std::to_string(g_calls.size()) + " card calls instead of " +
                 std::to_string(want.calls.size()) + " (or not the request's values)",
             line);
}

// The line against every card behaviour its request reaches.
void CheckLine(const std::string& line) {
    static const std::vector<CardMode> usim_modes = UsimModes();
    g_mode = CardMode{};
    const Expected want = Expect(line);
    if (want.calls.empty()) {  // the card is not reached: its behaviour cannot matter
        CheckLineOnce(line);
    } else if (!want.calls[0].umts) {
        for (int sim = 0; sim < kSimModes; ++sim) {
            g_mode.sim = sim;
            CheckLineOnce(line);
        }
    } else {
        for (const CardMode& m : usim_modes) {
            g_mode = m;
            CheckLineOnce(line);
        }
    }
}

struct Event {
    std::string id, payload;
};

std::optional<Event> ReadEvent(std::string e) {
    if (!e.empty() && e[0] == '<') {
        const size_t close = e.find('>');
        if (close == std::string::npos) return std::nullopt;
        e.erase(0, close + 1);
    }
    const std::string head = "CTRL-REQ-SIM-";
    if (e.compare(0, head.size(), head) != 0) return std::nullopt;
    size_t i = head.size();
    Event ev;
    while (i < e.size() && e[i] >= '0' && e[i] <= '9') ev.id += e[i++];
    if (ev.id.empty() || i == e.size() || e[i] != ':') return std::nullopt;
    ev.payload = e.substr(i + 1);
    const size_t tail = ev.payload.find(" needed for SSID");
    if (tail != std::string::npos) ev.payload.resize(tail);
    while (!ev.payload.empty() && (ev.payload.back() == ' ' || ev.payload.back() == '\n'))
        ev.payload.pop_back();
    return ev;
}

void CheckEvent(const std::string& text) {
    const auto got = simagent::parse_control_event(text);
    const auto want = ReadEvent(text);
    if (got.has_value() != want.has_value())
        Fail(got ? "an event taken for a request" : "a request not recognised", text);
    if (!got) return;
    if (got->netid != want->id || got->payload != want->payload)
        Fail("request of network \"" + got->netid + "\" payload \"" + got->payload + "\"", text);
    CheckLine(got->payload);
    g_mode = CardMode{};
    const simagent::Answer a = simagent::answer_payload(kCard, got->payload);
    const std::string command = simagent::control_answer(got->netid, a.payload);
    if (command != "CTRL-RSP-SIM-" + want->id + ":" + a.payload) Fail("command " + command, text);
}

}  // namespace

extern "C" int LLVMFuzzerTestOneInput(const uint8_t* data, size_t size) {
    const std::string text(reinterpret_cast<const char*>(data), size);
    CheckLine(text);
    CheckEvent(text);
    return 0;
}
