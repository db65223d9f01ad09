// Traditional PKWARE encryption, writing side: the stub's own key schedule
// (codec/zipcrypto_keys.h), each plain byte XORed with a keystream byte and then folded
// into the keys.
#pragma once
#include "codec/zipcrypto_keys.h"
#include "common.h"

typedef ZipCryptoKeys ZipCryptKeys;

// The start keys with every password byte folded in. Fills the CRC-32 table the key
// schedule uses on first use; call it once before starting threads that encrypt.
ZipCryptKeys zip_crypt_init(const std::string& password);
// Encrypts in place.
void zip_crypt_encrypt(ZipCryptKeys& keys, uint8_t* data, size_t size);

// The 12-byte encryption header of an entry: 11 random bytes and the check byte, here the
// high byte of the entry's CRC-32 (entries without a data descriptor), all encrypted with
// fresh keys; `keys` is left in the state in which the entry's data continues.
Bytes zip_crypt_header(ZipCryptKeys& keys, uint32_t crc);
