/*
 * Implements the helpers the library's tests share: hex fields of a test set become fixed-size
 * byte arrays and a modem card, and each library call is wrapped so that its output buffers are
 * first filled with kFill, then returned as hex with the time taken on the steady clock.
 * Subscred::start resets the modem with a card, runs UwCard_init and waits for the modem to go
 * idle before clearing the log, so a test sees only its own calls' lines. A file-level flag
 * records whether any case has started the library, which module_untouched reports.
 */
#include "fixture.h"

#include <algorithm>
#include <cstring>

#include "milenage/hex.h"
#include "milenage/milenage.h"

namespace subscred_test {
namespace {

// Set by the first start in the process and never cleared again.
bool g_started = false;

template <size_t N>
std::array<uint8_t, N> from_hex_n(const char* text) {
    const auto v = milenage::from_hex(text);
    std::array<uint8_t, N> a{};
    // Unparsable or wrong-length hex records a non-fatal failure and yields all zeros, so the case
    // goes on.
    if (v && v->size() == N)
        std::copy(v->begin(), v->end(), a.begin());
    else
        ADD_FAILURE() << "bad test hex " << text;
    return a;
}

// Measured on the steady clock, so a step of the wall clock changes no elapsed time.
std::chrono::milliseconds since(std::chrono::steady_clock::time_point t0) {
    return std::chrono::duration_cast<std::chrono::milliseconds>(std::chrono::steady_clock::now() -
                                                                 t0);
}

}  // namespace

std::array<uint8_t, 16> bytes16(const char* text) {
    return from_hex_n<16>(text);
}
std::string hex(const uint8_t* p, size_t n) {
    return milenage::to_hex(p, n);
}
uint64_t sqn_of(const TestSet& t) {
    const auto v = from_hex_n<6>(t.sqn);
    uint64_t sqn = 0;
    // Big-endian: the first byte is the most significant, so bytes 00 00 00 00 01 02 give 258.
    for (uint8_t b : v) sqn = (sqn << 8) | b;
    return sqn;
}

std::string fill_hex(size_t n) {
    // Two hex digits per untouched kFill byte: 4 SRES bytes give eight 'e's.
    return std::string(n * 2, 'e');
}

modem::Card card_of(const TestSet& t, modem::CardKind kind, uint64_t sqn) {
    modem::Card c = modem::default_card();
    c.kind = kind;
    c.k = from_hex_n<16>(t.k);
    c.opc = from_hex_n<16>(t.opc);
    c.amf = from_hex_n<2>(t.amf);
    c.sqn = sqn;
    return c;
}

SimResult sim_auth(const std::array<uint8_t, 16>& rand) {
    uint8_t sres[4], kc[8];
    // Pre-filled so a test can tell outputs the library left alone from outputs it wrote.
    std::memset(sres, kFill, sizeof sres);
    std::memset(kc, kFill, sizeof kc);
    const auto t0 = std::chrono::steady_clock::now();
    const int32_t rc = SIMAuth(rand.data(), kc, sres);
    return {rc, hex(sres, 4), hex(kc, 8), since(t0)};
}

AkaResult usim_auth(const std::array<uint8_t, 16>& rand, const std::array<uint8_t, 16>& autn) {
    uint8_t res[16], ck[16], ik[16], auts[14], kc[8];
    for (auto* b : {res, ck, ik}) std::memset(b, kFill, 16);
    std::memset(auts, kFill, sizeof auts);
    std::memset(kc, kFill, sizeof kc);
    // A sentinel; a value the library never set shows up as 0xEEEE.
    uint16_t res_len = 0xEEEE;
    uint8_t kc_valid = kFill;
    const auto t0 = std::chrono::steady_clock::now();
    const int32_t rc =
        USIMAuth(rand.data(), autn.data(), ik, ck, res, auts, kc, &res_len, &kc_valid);
    const auto elapsed = since(t0);
    return {rc,
            hex(res, std::min<size_t>(res_len, 16)),
            hex(ck, 16),
            hex(ik, 16),
            hex(auts, 14),
            hex(kc, 8),
            res_len,
            kc_valid,
            elapsed};
}

ImsiResult get_imsi() {
    char imsi[20];
    std::memset(imsi, '#', sizeof imsi);
    int32_t len = -7;
    const int32_t rc = eap_get_imsi(imsi, &len);
    // The length is clamped to 0..20 before building the string: the initial -7 or any negative
    // length gives an empty string, and a length above 20 stays within the buffer.
    return {rc, std::string(imsi, static_cast<size_t>(std::clamp(len, 0, 20))), len};
}

std::pair<std::string, std::string> gsm_values(const std::array<uint8_t, 16>& rand) {
    // Uses the card now in the modem's slot, so the values follow whatever card the last reset put
    // there.
    const auto card = modem::card();
    const auto v = milenage::f2345(milenage::make_subscriber(card.k.data(), card.opc.data()), rand);
    return {milenage::to_hex(milenage::c2(v.res.data(), v.res.size())),
            milenage::to_hex(milenage::c3(v.ck, v.ik))};
}

modem::Request last_request(modem::Op op) {
    const auto reqs = modem::requests();
    // Searched newest first, so a repeated op gives its latest request.
    for (auto it = reqs.rbegin(); it != reqs.rend(); ++it)
        if (it->op == op) return *it;
    ADD_FAILURE() << "no such request";
    // After the recorded failure, a request with only its op set is returned so the caller can
    // continue.
    return modem::Request{op};
}

void Subscred::start(const modem::Card& card) {
    g_started = true;
    modem::reset(card);
    UwCard_init();
    // A failed ASSERT here returns only from start, not from the test body that called it.
    ASSERT_TRUE(modem::wait_idle(5000));
    // Cleared after the wait so the lines logged during registration are dropped.
    log_.clear();
}

bool Subscred::logged(const std::string& text) const {
    const auto t = log_texts();
    return std::find(t.begin(), t.end(), text) != t.end();
}

bool Subscred::module_untouched() {
    // fresh_ captures this when the fixture is constructed, before the case's own start sets the
    // flag.
    return !g_started;
}

}  // namespace subscred_test
