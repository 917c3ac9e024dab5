/*
 * Computes what a simulated card answers to authentication and service-table reads from its K and
 * OPc, using the milenage functions. authenticate_3g recovers the SQN from AUTN with the anonymity
 * key and checks AUTN's MAC. It then answers with RES, CK, IK (and Kc), or with an AUTS for
 * resynchronisation, and raises card.sqn only in the first case. The two GSM answers take SRES and
 * Kc from the same f2345 vector through c2 and c3, with and without length bytes. default_card and
 * imsi_file build a starting card and the IMSI file that read_transparent returns.
 */
#include "card.h"

#include <algorithm>
#include <cstring>

#include "milenage/milenage.h"
#include "modem/vendor/gsdi.h"

namespace modem::detail {
namespace {

using milenage::Block;

// Copies exactly 16 bytes, so every caller must pass at least 16 readable bytes.
Block block(const uint8_t* p) {
    Block b;
    std::copy(p, p + 16, b.begin());
    return b;
}

milenage::Subscriber subscriber(const Card& card) {
    return milenage::make_subscriber(card.k.data(), card.opc.data());
}

// Writes a one-byte length, then the bytes; a field longer than 255 bytes would get a truncated
// length. For example, an 8-byte field becomes 08 followed by its eight bytes.
template <typename Bytes>
void append_field(std::vector<uint8_t>& out, const Bytes& field) {
    out.push_back(static_cast<uint8_t>(field.size()));
    out.insert(out.end(), field.begin(), field.end());
}

}  // namespace

CardAnswer authenticate_3g(Card& card, const uint8_t rand_bytes[16], const uint8_t autn[16]) {
    const milenage::Subscriber s = subscriber(card);
    const Block rand = block(rand_bytes);
    const milenage::Vector v = milenage::f2345(s, rand);
    milenage::Sqn sqn;
    // AUTN starts with SQN XOR AK, so XORing with the AK from f2345 gives back the sequence
    // number.
    for (size_t i = 0; i < 6; ++i) sqn[i] = static_cast<uint8_t>(autn[i] ^ v.ak[i]);
    const milenage::Amf amf{autn[6], autn[7]};
    const milenage::Mac xmac = milenage::f1(s, rand, sqn, amf);
    // The MAC is AUTN bytes 8 to 15; a wrong MAC answers with no response bytes and leaves
    // card.sqn unchanged.
    if (!std::equal(xmac.begin(), xmac.end(), autn + 8)) return {GSDI_AUTH_REJECT, {}};

    // An SQN equal to the highest accepted one counts as stale, so replaying the same AUTN gets
    // DC, and the AUTS is built from the card's own SQN.
    if (milenage::sqn_value(sqn) <= card.sqn) {
        const auto auts = milenage::make_auts(s, rand, milenage::sqn_from_value(card.sqn));
        std::vector<uint8_t> r{0xDC};
        append_field(r, auts);
        return {GSDI_SUCCESS, r};
    }
    // Only a fresh SQN with a correct MAC moves the record up.
    card.sqn = milenage::sqn_value(sqn);
    std::vector<uint8_t> r{0xDB};
    append_field(r, v.res);
    append_field(r, v.ck);
    append_field(r, v.ik);
    // Kc comes fourth, after IK; shape in requests.cpp walks the fields in this order.
    if (card.service27) append_field(r, milenage::c3(v.ck, v.ik));
    return {GSDI_SUCCESS, r};
}

CardAnswer authenticate_gsm(const Card& card, const uint8_t rand[16]) {
    const milenage::Vector v = milenage::f2345(subscriber(card), block(rand));
    std::vector<uint8_t> r;
    append_field(r, milenage::c2(v.res.data(), v.res.size()));
    append_field(r, milenage::c3(v.ck, v.ik));
    return {GSDI_SUCCESS, r};
}

CardAnswer run_gsm_algorithm(const Card& card, const uint8_t rand[16]) {
    const milenage::Vector v = milenage::f2345(subscriber(card), block(rand));
    const auto sres = milenage::c2(v.res.data(), v.res.size());
    const auto kc = milenage::c3(v.ck, v.ik);
    // Unlike authenticate_gsm, there are no length bytes: SRES at 0 to 3 and Kc at 4 to 11.
    // queue_gsdi copies them into the requester's buffers from these offsets.
    std::vector<uint8_t> r(sres.begin(), sres.end());
    r.insert(r.end(), kc.begin(), kc.end());
    return {GSDI_SUCCESS, r};
}

std::array<uint8_t, 4> service_table(const Card& card) {
    // Service n is bit (n-1) % 8 of byte (n-1) / 8; a few common services on.
    std::array<uint8_t, 4> t{0x9E, 0x73, 0x1C, 0x00};
    // Service 27 is byte (27-1)/8 = 3, bit (27-1)%8 = 2, hence 0x04 in t[3].
    if (card.service27) t[3] |= 0x04;
    return t;
}

}  // namespace modem::detail

namespace modem {

Card default_card() {
    // TS 35.208 test set 1.
    static const uint8_t k[16] = {0x46, 0x5b, 0x5c, 0xe8, 0xb1, 0x99, 0xb4, 0x9f,
                                  0xaa, 0x5f, 0x0a, 0x2e, 0xe2, 0x38, 0xa6, 0xbc};
    static const uint8_t opc[16] = {0xcd, 0x63, 0xcb, 0x71, 0x95, 0x4a, 0x9f, 0x4e,
                                    0x48, 0xa5, 0x99, 0x4e, 0x37, 0xa0, 0x2b, 0xaf};
    // Fields other than k, opc and amf keep Card's own defaults.
    Card c;
    std::memcpy(c.k.data(), k, 16);
    std::memcpy(c.opc.data(), opc, 16);
    c.amf = {0xb9, 0xb9};
    return c;
}

std::vector<uint8_t> imsi_file(const std::string& digits) {
    // Byte 0: bytes that follow; byte 1: digit 1 in the high nibble over
    // the identity type (1, IMSI) with the parity bit 8 for an odd count;
    // then two digits a byte, low nibble first, 0xF filling the last.
    std::vector<uint8_t> nibbles;
    // Each character is taken as a decimal digit; the card-file parser accepts only digits for
    // imsi.
    for (char c : digits) nibbles.push_back(static_cast<uint8_t>(c - '0'));
    const uint8_t type = static_cast<uint8_t>(0x1 | (digits.size() % 2 ? 0x8 : 0));
    nibbles.insert(nibbles.begin(), type);
    // With 15 digits the type nibble is 0x9 and there are 16 nibbles, so there is no fill and 8
    // bytes follow. With 6 digits it is 0x1 and 7 nibbles, padded with 0xF to 8, so 4 bytes
    // follow.
    if (nibbles.size() % 2) nibbles.push_back(0xF);
    std::vector<uint8_t> file{static_cast<uint8_t>(nibbles.size() / 2)};
    for (size_t i = 0; i < nibbles.size(); i += 2)
        file.push_back(static_cast<uint8_t>(nibbles[i] | (nibbles[i + 1] << 4)));
    return file;
}

}  // namespace modem
