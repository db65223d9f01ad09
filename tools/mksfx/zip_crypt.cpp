/*
 * Encrypts entries with the traditional PKWARE cipher. zip_crypt_init gives the keys of the
 * password, zip_crypt_header encrypts an entry's 12-byte header with them, and zip_crypt_encrypt
 * carries the same keys on through the entry's data.
 */
#include "zip_crypt.h"

#include <random>

#include "zip_records.h"

ZipCryptKeys zip_crypt_init(const std::string& password) {
    // A function-local static is initialized once, even with several threads, so the table is
    // built on the first call only.
    static const bool table_built = (crc32_build_table(), true);
    (void)table_built;
    ZipCryptKeys keys;
    zip_keys_init(keys, password.c_str());
    return keys;
}

void zip_crypt_encrypt(ZipCryptKeys& keys, uint8_t* data, size_t size) {
    for (size_t i = 0; i < size; ++i) {
        const uint8_t plain = data[i];
        // The byte is XORed before the keys take in its plain value, the order the decrypting side
        // repeats.
        data[i] = plain ^ zip_keystream_byte(keys);
        zip_keys_update(keys, plain);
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
