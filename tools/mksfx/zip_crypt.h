// Traditional PKWARE encryption, writing side: three 32-bit keys set from the password,
// each plain byte XORed with a keystream byte and then folded into the keys.
#pragma once
#include "common.h"

struct ZipCryptKeys {
    uint32_t key0;
    uint32_t key1;
    uint32_t key2;
};

// key0 = 0x12345678, key1 = 0x23456789, key2 = 0x34567890, then every password byte.
ZipCryptKeys zip_crypt_init(const std::string& password);
// key0 and key2 take one CRC-32 table step, key1 = (key1 + low byte of key0) * 134775813 + 1.
void zip_crypt_update(ZipCryptKeys& keys, uint8_t plain);
// t = key2 | 2; bits 8..15 of t * (t ^ 1).
uint8_t zip_crypt_keystream(const ZipCryptKeys& keys);
// Encrypts in place.
void zip_crypt_encrypt(ZipCryptKeys& keys, uint8_t* data, size_t size);

// The 12-byte encryption header of an entry: 11 random bytes and the check byte, here the
// high byte of the entry's CRC-32 (entries without a data descriptor), all encrypted with
// fresh keys; `keys` is left in the state in which the entry's data continues.
Bytes zip_crypt_header(ZipCryptKeys& keys, uint32_t crc);
