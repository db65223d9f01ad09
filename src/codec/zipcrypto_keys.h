// The key schedule of traditional encryption, one step at a time, on a set of keys the
// caller holds: the stub decrypts with its process-wide zip_keys, the builder encrypts
// with keys of its own per entry. The CRC-32 table must be filled (crc32_build_table).
#pragma once
#include <stdint.h>

#include "codec/crc32_internal.h"
#include "codec/zipcrypto.h"

// Start keys and the multiplier of the key schedule, as the ZIP format defines them.
enum : uint32_t {
    KEY0_START = 0x12345678u,
    KEY1_START = 0x23456789u,
    KEY2_START = 0x34567890u,
    KEY1_MULTIPLIER = 134775813u,
};

// One CRC-32 step of `byte` applied to `key`.
inline uint32_t zip_crc_step(uint32_t key, uint32_t byte) {
    return (key >> 8) ^ crc_table[(key ^ byte) & 0xFF];
}

// Advances the keys by one plain byte.
inline void zip_keys_update(ZipCryptoKeys& keys, uint8_t plain) {
    keys.key0 = zip_crc_step(keys.key0, plain);
    keys.key1 = (keys.key1 + (keys.key0 & 0xFF)) * KEY1_MULTIPLIER + 1;
    keys.key2 = zip_crc_step(keys.key2, keys.key1 >> 24);
}

// The start keys with each byte of the NUL-terminated password folded in.
inline void zip_keys_init(ZipCryptoKeys& keys, const char* password) {
    keys.key0 = KEY0_START;
    keys.key1 = KEY1_START;
    keys.key2 = KEY2_START;
    for (const char* p = password; *p; p++) zip_keys_update(keys, static_cast<uint8_t>(*p));
}

// The next key stream byte; the keys are left unchanged. Only the low 16 bits of t take
// part, so the product of two 16-bit values fits 32 bits.
inline uint8_t zip_keystream_byte(const ZipCryptoKeys& keys) {
    uint32_t t = (keys.key2 | 2) & 0xFFFF;
    return static_cast<uint8_t>((t * (t ^ 1)) >> 8);
}
