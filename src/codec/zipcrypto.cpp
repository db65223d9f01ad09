#include "codec/zipcrypto_internal.h"

#include "codec/crc32_internal.h"

// Start keys and the multiplier of the key schedule, as the ZIP format defines them.
enum : uint32_t {
    KEY0_START = 0x12345678u,
    KEY1_START = 0x23456789u,
    KEY2_START = 0x34567890u,
    KEY1_MULTIPLIER = 134775813u,
};

ZipCryptoKeys zip_keys;

// One CRC-32 step of `byte` applied to `key`.
static inline uint32_t crc_step(uint32_t key, uint32_t byte) {
    return (key >> 8) ^ crc_table[(key ^ byte) & 0xFF];
}

// Advances the keys by one plain byte.
static void keys_update(uint8_t plain) {
    zip_keys.key0 = crc_step(zip_keys.key0, plain);
    zip_keys.key1 = (zip_keys.key1 + (zip_keys.key0 & 0xFF)) * KEY1_MULTIPLIER + 1;
    zip_keys.key2 = crc_step(zip_keys.key2, zip_keys.key1 >> 24);
}

void keys_init(const char* password) {
    zip_keys.key0 = KEY0_START;
    zip_keys.key1 = KEY1_START;
    zip_keys.key2 = KEY2_START;
    for (const char* p = password; *p; p++) keys_update(static_cast<uint8_t>(*p));
}

uint8_t keystream_byte() {
    // Only the low 16 bits of t take part; the product of two 16-bit values fits 32 bits.
    uint32_t t = (zip_keys.key2 | 2) & 0xFFFF;
    return static_cast<uint8_t>((t * (t ^ 1)) >> 8);
}

uint8_t decrypt_byte(uint8_t cipher) {
    uint8_t plain = cipher ^ keystream_byte();
    keys_update(plain);
    return plain;
}

void decrypt_block(uint8_t* data, uint32_t length) {
    for (uint8_t* end = data + length; data != end; data++) *data = decrypt_byte(*data);
}

int check_crypt_header(const uint8_t header[ZIP_CRYPT_HEADER_SIZE], const char* password,
                       uint8_t check_value) {
    keys_init(password);
    uint8_t plain = 0;
    for (int i = 0; i < ZIP_CRYPT_HEADER_SIZE; i++) plain = decrypt_byte(header[i]);
    return plain == check_value ? 0 : -1;
}
