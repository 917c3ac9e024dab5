// AES-128 block encryption (FIPS-197), the kernel of the Milenage functions.
// Only encryption is needed: Milenage never decrypts.
#pragma once

#include <array>
#include <cstdint>

namespace milenage {

using Block = std::array<uint8_t, 16>;

// The eleven round keys of one 128-bit key, expanded once.
struct Aes128 {
    std::array<std::array<uint8_t, 16>, 11> round_keys;
};

// Expands a 16-byte key.
Aes128 aes128_expand(const uint8_t key[16]);

// Encrypts one 16-byte block with an expanded key.
Block aes128_encrypt(const Aes128& aes, const Block& in);

}  // namespace milenage
