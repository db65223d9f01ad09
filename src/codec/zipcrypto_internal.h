// Inside the traditional decryption: the single steps that check_crypt_header and
// decrypt_block are made of, which the tests check one by one.
#pragma once
#include <stdint.h>

#include "codec/zipcrypto.h"

// Sets the start keys and folds in each byte of the NUL-terminated password.
void keys_init(const char* password);
// The next key stream byte; the keys are left unchanged.
uint8_t keystream_byte();
// Decrypts one byte and advances the keys with the plain byte it returns.
uint8_t decrypt_byte(uint8_t cipher);
