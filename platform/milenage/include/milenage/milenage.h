// The Milenage authentication and key generation functions f1, f1*, f2-f5,
// f5* (3GPP TS 35.206) on AES-128, the GSM conversion functions c2 and c3
// (3GPP TS 33.102, 6.8.1.2), and the AUTN/AUTS framing built from them.
// Shared by the simulated USIM and any network-side stand-in.
#pragma once

#include <array>
#include <cstddef>
#include <cstdint>

#include "milenage/aes128.h"

namespace milenage {

using Sqn = std::array<uint8_t, 6>;
using Amf = std::array<uint8_t, 2>;
using Mac = std::array<uint8_t, 8>;
using Ak = std::array<uint8_t, 6>;

// A subscriber's key K (expanded) and OPc.
struct Subscriber {
    Aes128 k;
    Block opc;
};

// OPc = E_K(OP) xor OP.
Block opc_from_op(const uint8_t k[16], const uint8_t op[16]);
Subscriber make_subscriber(const uint8_t k[16], const uint8_t opc[16]);

// f1 (MAC-A) and f1* (MAC-S) of RAND, SQN and AMF.
Mac f1(const Subscriber& s, const Block& rand, const Sqn& sqn, const Amf& amf);
Mac f1_star(const Subscriber& s, const Block& rand, const Sqn& sqn, const Amf& amf);

// f2 (RES, 64 bits), f3 (CK), f4 (IK), f5 (AK) of one RAND.
struct Vector {
    std::array<uint8_t, 8> res;
    Block ck;
    Block ik;
    Ak ak;
};
Vector f2345(const Subscriber& s, const Block& rand);
// f5* (the anonymity key of a resynchronisation).
Ak f5_star(const Subscriber& s, const Block& rand);

// c2: SRES from a RES of up to 16 bytes (zero-padded to 128 bits, the four
// 32-bit words xored). Lengths above 16 are cut to 16.
std::array<uint8_t, 4> c2(const uint8_t* res, size_t res_len);
// c3: Kc = CK1 xor CK2 xor IK1 xor IK2 (64-bit halves).
std::array<uint8_t, 8> c3(const Block& ck, const Block& ik);

// AUTN = (SQN xor AK) || AMF || MAC-A.
Block make_autn(const Subscriber& s, const Block& rand, const Sqn& sqn, const Amf& amf);

// AUTS = (SQN_MS xor AK*) || MAC-S, MAC-S = f1*(SQN_MS, RAND, AMF 0000).
using Auts = std::array<uint8_t, 14>;
Auts make_auts(const Subscriber& s, const Block& rand, const Sqn& sqn_ms);

// Recovers SQN_MS from an AUTS through f5* and checks its MAC-S with f1*.
// Returns false (sqn_ms still written) when MAC-S does not match.
bool open_auts(const Subscriber& s, const Block& rand, const Auts& auts, Sqn* sqn_ms);

// A 48-bit SQN as a number and back (most significant byte first).
uint64_t sqn_value(const Sqn& sqn);
Sqn sqn_from_value(uint64_t value);

}  // namespace milenage
