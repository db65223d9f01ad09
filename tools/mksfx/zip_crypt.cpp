#include "zip_crypt.h"

#include <random>

#include "zip_records.h"

ZipCryptKeys zip_crypt_init(const std::string& password) {
    ZipCryptKeys keys = {0x12345678, 0x23456789, 0x34567890};
    for (const char c : password) zip_crypt_update(keys, uint8_t(c));
    return keys;
}

void zip_crypt_update(ZipCryptKeys& keys, uint8_t plain) {
    const uint32_t* table = crc32_table;
    keys.key0 = (keys.key0 >> 8) ^ table[(keys.key0 ^ plain) & 0xFF];
    keys.key1 = (keys.key1 + (keys.key0 & 0xFF)) * 134775813u + 1;
    keys.key2 = (keys.key2 >> 8) ^ table[(keys.key2 ^ (keys.key1 >> 24)) & 0xFF];
}

uint8_t zip_crypt_keystream(const ZipCryptKeys& keys) {
    const uint32_t t = (keys.key2 | 2) & 0xFFFF;  // only the low 16 bits matter
    return uint8_t((t * (t ^ 1)) >> 8);
}

void zip_crypt_encrypt(ZipCryptKeys& keys, uint8_t* data, size_t size) {
    for (size_t i = 0; i < size; ++i) {
        const uint8_t plain = data[i];
        data[i] = plain ^ zip_crypt_keystream(keys);
        zip_crypt_update(keys, plain);
    }
}

// std::random_device throws when the system gives it no random source.
static void fill_random(uint8_t* out, size_t size) {
    try {
        static std::random_device source;
        for (size_t i = 0; i < size; ++i) out[i] = uint8_t(source());
    } catch (const std::exception& e) {
        fail(std::string("no random bytes for the encryption headers (") + e.what() + ")");
    }
}

Bytes zip_crypt_header(ZipCryptKeys& keys, uint32_t crc) {
    Bytes header(ZIP_CRYPT_HEADER_SIZE);
    fill_random(header.data(), header.size() - 1);
    header.back() = uint8_t(crc >> 24);
    zip_crypt_encrypt(keys, header.data(), header.size());
    return header;
}
