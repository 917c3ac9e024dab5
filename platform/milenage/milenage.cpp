/*
 * Computes the Milenage outputs from a Subscriber's expanded AES key and OPc. Every output starts
 * from TEMP = E_K(RAND xor OPc). f1 and f1* split one OUT1 block built from SQN and AMF, while
 * f2-f5 and f5* come from out_n with different rotations and constants. make_autn, make_auts and
 * open_auts frame a masked SQN with a MAC. There is no shared state: each call recomputes TEMP, so
 * make_autn runs several AES encryptions.
 */
#include "milenage/milenage.h"

#include <algorithm>

namespace milenage {
namespace {

// Rotation and constant of each output (TS 35.206: r1..r5 in bits, c1..c5
// with the bit set in the last byte).
constexpr int kR1 = 64, kR2 = 0, kR3 = 32, kR4 = 64, kR5 = 96;
// The constant is xored into byte 15 only, so kC1 = 0 leaves OUT1's input unchanged.
constexpr uint8_t kC1 = 0, kC2 = 1, kC3 = 2, kC4 = 4, kC5 = 8;

Block xor_block(const Block& a, const Block& b) {
    Block r;
    for (size_t i = 0; i < 16; ++i) r[i] = static_cast<uint8_t>(a[i] ^ b[i]);
    return r;
}

// Cyclic rotation towards the most significant end by r bits (a multiple of 8).
Block rotate(const Block& x, int r_bits) {
    // Byte 0 is most significant, so out takes bytes from r further on. For r_bits 32, r = 4 gives
    // out[0] = x[4] and out[12] = x[0]; r_bits 0 copies x.
    const size_t r = static_cast<size_t>(r_bits / 8);
    Block out;
    for (size_t i = 0; i < 16; ++i) out[i] = x[(i + r) % 16];
    return out;
}

// TEMP depends only on RAND and the subscriber, and every output function is built on it.
Block temp_of(const Subscriber& s, const Block& rand) {
    return aes128_encrypt(s.k, xor_block(rand, s.opc));
}

// OUT_n = E_K(rot(TEMP xor OPc, r) xor c) xor OPc, for n = 2..5.
Block out_n(const Subscriber& s, const Block& temp, int r, uint8_t c) {
    Block x = rotate(xor_block(temp, s.opc), r);
    x[15] ^= c;
    return xor_block(aes128_encrypt(s.k, x), s.opc);
}

Block out1(const Subscriber& s, const Block& rand, const Sqn& sqn, const Amf& amf) {
    const Block temp = temp_of(s, rand);
    Block in1;
    // IN1 is SQN || AMF || SQN || AMF: SQN in bytes 0-5 and 8-13, AMF in bytes 6-7 and 14-15.
    for (size_t i = 0; i < 6; ++i) in1[i] = in1[i + 8] = sqn[i];
    for (size_t i = 0; i < 2; ++i) in1[i + 6] = in1[i + 14] = amf[i];
    Block x = rotate(xor_block(in1, s.opc), kR1);
    x[15] ^= kC1;
    // TEMP is mixed in after the rotation and constant, which is the reverse of out_n's order.
    x = xor_block(x, temp);
    return xor_block(aes128_encrypt(s.k, x), s.opc);
}

}  // namespace

Block opc_from_op(const uint8_t k[16], const uint8_t op[16]) {
    Block opb;
    std::copy(op, op + 16, opb.begin());
    // The key is expanded just for this one encryption; make_subscriber expands it again.
    return xor_block(aes128_encrypt(aes128_expand(k), opb), opb);
}

Subscriber make_subscriber(const uint8_t k[16], const uint8_t opc[16]) {
    Subscriber s{aes128_expand(k), {}};
    std::copy(opc, opc + 16, s.opc.begin());
    return s;
}

Mac f1(const Subscriber& s, const Block& rand, const Sqn& sqn, const Amf& amf) {
    const Block o = out1(s, rand, sqn, amf);
    Mac m;
    // MAC-A is the first half of OUT1; f1_star takes the second half of the same block.
    std::copy(o.begin(), o.begin() + 8, m.begin());
    return m;
}

Mac f1_star(const Subscriber& s, const Block& rand, const Sqn& sqn, const Amf& amf) {
    const Block o = out1(s, rand, sqn, amf);
    Mac m;
    std::copy(o.begin() + 8, o.end(), m.begin());
    return m;
}

Vector f2345(const Subscriber& s, const Block& rand) {
    const Block temp = temp_of(s, rand);
    const Block o2 = out_n(s, temp, kR2, kC2);
    Vector v;
    // RES is OUT2's last 8 bytes and AK its first 6, so one encryption yields both.
    std::copy(o2.begin() + 8, o2.end(), v.res.begin());
    std::copy(o2.begin(), o2.begin() + 6, v.ak.begin());
    v.ck = out_n(s, temp, kR3, kC3);
    v.ik = out_n(s, temp, kR4, kC4);
    return v;
}

Ak f5_star(const Subscriber& s, const Block& rand) {
    // Only the first 6 of OUT5's 16 bytes are used.
    const Block o5 = out_n(s, temp_of(s, rand), kR5, kC5);
    Ak ak;
    std::copy(o5.begin(), o5.begin() + 6, ak.begin());
    return ak;
}

std::array<uint8_t, 4> c2(const uint8_t* res, size_t res_len) {
    Block padded{};
    // The rest of padded stays zero. For the 4-byte RES 01020304, words 2-4 are zero and SRES is
    // 01020304; res_len 0 gives an all-zero SRES.
    std::copy(res, res + std::min<size_t>(res_len, 16), padded.begin());
    std::array<uint8_t, 4> sres{};
    for (size_t i = 0; i < 4; ++i)
        sres[i] = static_cast<uint8_t>(padded[i] ^ padded[i + 4] ^ padded[i + 8] ^ padded[i + 12]);
    return sres;
}

std::array<uint8_t, 8> c3(const Block& ck, const Block& ik) {
    std::array<uint8_t, 8> kc;
    for (size_t i = 0; i < 8; ++i)
        kc[i] = static_cast<uint8_t>(ck[i] ^ ck[i + 8] ^ ik[i] ^ ik[i + 8]);
    return kc;
}

Block make_autn(const Subscriber& s, const Block& rand, const Sqn& sqn, const Amf& amf) {
    // Only AK is used from the vector, but f2345 still computes RES, CK and IK.
    const Vector v = f2345(s, rand);
    const Mac mac = f1(s, rand, sqn, amf);
    Block autn;
    for (size_t i = 0; i < 6; ++i) autn[i] = static_cast<uint8_t>(sqn[i] ^ v.ak[i]);
    autn[6] = amf[0];
    autn[7] = amf[1];
    std::copy(mac.begin(), mac.end(), autn.begin() + 8);
    return autn;
}

Auts make_auts(const Subscriber& s, const Block& rand, const Sqn& sqn_ms) {
    const Ak ak = f5_star(s, rand);
    // The resynchronisation MAC always uses AMF 0000, whatever AMF the AUTN carried.
    const Mac mac = f1_star(s, rand, sqn_ms, Amf{0, 0});
    Auts auts;
    for (size_t i = 0; i < 6; ++i) auts[i] = static_cast<uint8_t>(sqn_ms[i] ^ ak[i]);
    std::copy(mac.begin(), mac.end(), auts.begin() + 6);
    return auts;
}

bool open_auts(const Subscriber& s, const Block& rand, const Auts& auts, Sqn* sqn_ms) {
    const Ak ak = f5_star(s, rand);
    // SQN_MS is written before the check, so the caller receives it even on a mismatch; sqn_ms
    // must not be null.
    for (size_t i = 0; i < 6; ++i) (*sqn_ms)[i] = static_cast<uint8_t>(auts[i] ^ ak[i]);
    const Mac mac = f1_star(s, rand, *sqn_ms, Amf{0, 0});
    // MAC-S sits in AUTS bytes 6-13.
    return std::equal(mac.begin(), mac.end(), auts.begin() + 6);
}

uint64_t sqn_value(const Sqn& sqn) {
    uint64_t v = 0;
    // The first byte is the most significant; the top 16 bits of the result are always zero.
    for (uint8_t b : sqn) v = (v << 8) | b;
    return v;
}

Sqn sqn_from_value(uint64_t value) {
    Sqn s;
    // Counts i from 5 down to 0, storing the lowest byte last; bits above 48 are dropped.
    for (size_t i = 6; i-- > 0;) {
        s[i] = static_cast<uint8_t>(value & 0xFF);
        value >>= 8;
    }
    return s;
}

}  // namespace milenage
