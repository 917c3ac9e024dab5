/*
 * Encrypts single 16-byte blocks with AES-128. aes128_expand turns the key into eleven round keys
 * once, and aes128_encrypt then runs the ten rounds over a copy of the input block. The S-box is
 * computed at compile time from GF(2^8) arithmetic, and gf_mul is shared by table building, key
 * expansion and column mixing. The state is handled column-major throughout.
 */
#include "milenage/aes128.h"

#include <cstddef>

namespace milenage {
namespace {

// The S-box built from its definition: the multiplicative inverse in
// GF(2^8) followed by the affine map, so no table is typed in by hand.
constexpr uint8_t gf_mul(uint8_t a, uint8_t b) {
    // Shift-and-add multiplication in GF(2^8): a is added whenever the low bit of b is set, then a
    // is doubled modulo the field polynomial.
    uint8_t p = 0;
    for (int i = 0; i < 8; ++i) {
        if (b & 1) p ^= a;
        const bool carry = (a & 0x80) != 0;
        a = static_cast<uint8_t>(a << 1);
        // Reduces by x^8+x^4+x^3+x+1 after a carry out of bit 7. For example, doubling 0x80 gives
        // 0x00 plus the carry, which becomes 0x1B.
        if (carry) a ^= 0x1B;
        b >>= 1;
    }
    return p;
}

constexpr uint8_t rotl8(uint8_t x, int n) {
    // Valid only for n from 1 to 7; n = 0 would shift by 8.
    return static_cast<uint8_t>((x << n) | (x >> (8 - n)));
}

constexpr std::array<uint8_t, 256> make_sbox() {
    std::array<uint8_t, 256> s{};
    for (int x = 0; x < 256; ++x) {
        // The inverse is x^254 (0 for 0), by square and multiply: few enough
        // steps for every compiler's constant-evaluation limit.
        uint8_t inv = 1;
        uint8_t power = static_cast<uint8_t>(x);
        // 254 is 0b11111110, so the loop squares eight times and multiplies seven times. For x = 0
        // the product becomes 0, which is the required value for zero.
        for (int e = 254; e != 0; e >>= 1) {
            if ((e & 1) != 0) inv = gf_mul(inv, power);
            power = gf_mul(power, power);
        }
        // The affine map XORs the inverse with its rotations by 1 to 4 and with 0x63; for 0 this
        // gives 0x63.
        s[static_cast<size_t>(x)] = static_cast<uint8_t>(inv ^ rotl8(inv, 1) ^ rotl8(inv, 2) ^
                                                         rotl8(inv, 3) ^ rotl8(inv, 4) ^ 0x63);
    }
    return s;
}

constexpr std::array<uint8_t, 256> kSbox = make_sbox();
// Checks a few known S-box entries at compile time, so a mistake in the derivation stops the
// build.
static_assert(kSbox[0x00] == 0x63 && kSbox[0x01] == 0x7C && kSbox[0x53] == 0xED);

uint8_t xtime(uint8_t a) {
    return gf_mul(a, 2);
}

void sub_bytes(Block& s) {
    for (auto& b : s) b = kSbox[b];
}

// The state is column-major: byte r + 4c is row r of column c.
void shift_rows(Block& s) {
    // Works from a copy because every row reads bytes that are being overwritten. Row r takes
    // column (c + r) % 4, which rotates it left by r; row 0 is never touched.
    Block t = s;
    for (int r = 1; r < 4; ++r)
        for (int c = 0; c < 4; ++c)
            s[static_cast<size_t>(r + 4 * c)] = t[static_cast<size_t>(r + 4 * ((c + r) % 4))];
}

void mix_columns(Block& s) {
    for (size_t c = 0; c < 4; ++c) {
        uint8_t* col = &s[4 * c];
        const uint8_t a0 = col[0], a1 = col[1], a2 = col[2], a3 = col[3];
        // Each output byte is 2·a + 3·b + c + d, in turn for each row, with 3·b written as
        // xtime(b) ^ b.
        col[0] = static_cast<uint8_t>(xtime(a0) ^ xtime(a1) ^ a1 ^ a2 ^ a3);
        col[1] = static_cast<uint8_t>(a0 ^ xtime(a1) ^ xtime(a2) ^ a2 ^ a3);
        col[2] = static_cast<uint8_t>(a0 ^ a1 ^ xtime(a2) ^ xtime(a3) ^ a3);
        col[3] = static_cast<uint8_t>(xtime(a0) ^ a0 ^ a1 ^ a2 ^ xtime(a3));
    }
}

void add_round_key(Block& s, const std::array<uint8_t, 16>& k) {
    for (size_t i = 0; i < 16; ++i) s[i] ^= k[i];
}

}  // namespace

// Produces 176 bytes, which are eleven 16-byte round keys. Each new 4-byte word is the word 16
// bytes back XORed with the previous word.
Aes128 aes128_expand(const uint8_t key[16]) {
    Aes128 a{};
    uint8_t w[176];
    for (int i = 0; i < 16; ++i) w[i] = key[i];
    uint8_t rcon = 1;
    for (int i = 16; i < 176; i += 4) {
        uint8_t t[4] = {w[i - 4], w[i - 3], w[i - 2], w[i - 1]};
        if (i % 16 == 0) {
            const uint8_t first = t[0];
            // Every fourth word is rotated left by one byte, passed through the S-box and XORed
            // with rcon. rcon doubles each time: 1, 2, 4 and so on up to 0x80, then 0x1B and 0x36,
            // for ten uses in all.
            t[0] = static_cast<uint8_t>(kSbox[t[1]] ^ rcon);
            t[1] = kSbox[t[2]];
            t[2] = kSbox[t[3]];
            t[3] = kSbox[first];
            rcon = xtime(rcon);
        }
        for (int j = 0; j < 4; ++j) w[i + j] = static_cast<uint8_t>(w[i - 16 + j] ^ t[j]);
    }
    for (size_t r = 0; r < 11; ++r)
        for (size_t j = 0; j < 16; ++j) a.round_keys[r][j] = w[16 * r + j];
    return a;
}

Block aes128_encrypt(const Aes128& aes, const Block& in) {
    Block s = in;
    add_round_key(s, aes.round_keys[0]);
    // Rounds 1 to 9 are full. The tenth round after the loop leaves out mix_columns.
    for (size_t round = 1; round < 10; ++round) {
        sub_bytes(s);
        shift_rows(s);
        mix_columns(s);
        add_round_key(s, aes.round_keys[round]);
    }
    sub_bytes(s);
    shift_rows(s);
    add_round_key(s, aes.round_keys[10]);
    return s;
}

}  // namespace milenage
