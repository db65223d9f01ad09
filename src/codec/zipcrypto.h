// Traditional PKWARE ZIP encryption: three 32-bit keys driven by the password and by
// every plain byte, a key stream byte per data byte, and a 12-byte encryption header in
// front of each encrypted entry's data whose last decrypted byte checks the password.
//
// The keys use the CRC-32 table, which crc32_build_table must have filled; crc_register is
// never touched.
#pragma once
#include <stdint.h>

enum { ZIP_CRYPT_HEADER_SIZE = 12 };   // bytes of the encryption header, check byte last

struct ZipCryptoKeys {
    uint32_t key0;
    uint32_t key1;
    uint32_t key2;
};

extern ZipCryptoKeys zip_keys;   // state of the entry being decrypted

// Decrypts `length` bytes at `data` in place, in order.
void decrypt_block(uint8_t* data, uint32_t length);
// Sets the keys from `password`, decrypts a copy of the 12 header bytes and compares the
// last plain byte with `check_value`. Returns 0 when they match, -1 when not. Either way
// the keys stay as they are after the 12th byte, ready for the entry's data.
int check_crypt_header(const uint8_t header[ZIP_CRYPT_HEADER_SIZE], const char* password,
                       uint8_t check_value);
