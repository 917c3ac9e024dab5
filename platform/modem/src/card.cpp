#include "card.h"

#include <algorithm>

#include "milenage/milenage.h"
#include "modem/vendor/gsdi.h"

namespace modem::detail {
namespace {

using milenage::Block;

Block block(const uint8_t* p) {
    Block b;
    std::copy(p, p + 16, b.begin());
    return b;
}

milenage::Subscriber subscriber(const Card& card) {
    return milenage::make_subscriber(card.k.data(), card.opc.data());
}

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
    for (size_t i = 0; i < 6; ++i) sqn[i] = static_cast<uint8_t>(autn[i] ^ v.ak[i]);
    const milenage::Amf amf{autn[6], autn[7]};
    const milenage::Mac xmac = milenage::f1(s, rand, sqn, amf);
    if (!std::equal(xmac.begin(), xmac.end(), autn + 8)) return {GSDI_AUTH_REJECT, {}};

    if (milenage::sqn_value(sqn) <= card.sqn) {
        const auto auts = milenage::make_auts(s, rand, milenage::sqn_from_value(card.sqn));
        std::vector<uint8_t> r{0xDC};
        append_field(r, auts);
        return {GSDI_SUCCESS, r};
    }
    card.sqn = milenage::sqn_value(sqn);
    std::vector<uint8_t> r{0xDB};
    append_field(r, v.res);
    append_field(r, v.ck);
    append_field(r, v.ik);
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
    std::vector<uint8_t> r(sres.begin(), sres.end());
    r.insert(r.end(), kc.begin(), kc.end());
    return {GSDI_SUCCESS, r};
}

std::array<uint8_t, 4> service_table(const Card& card) {
    // Service n is bit (n-1) % 8 of byte (n-1) / 8; a few common services on.
    std::array<uint8_t, 4> t{0x9E, 0x73, 0x1C, 0x00};
    if (card.service27) t[3] |= 0x04;
    return t;
}

}  // namespace modem::detail
