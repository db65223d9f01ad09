/*
 * Decrypts with the process-wide zip_keys. keys_init resets them from the password, and each
 * decrypted byte advances them, so an entry's header goes through check_crypt_header before
 * decrypt_block takes its data.
 */
#include "codec/zipcrypto_internal.h"

#include "codec/zipcrypto_keys.h"

ZipCryptoKeys zip_keys;

void keys_init(const char* password) { zip_keys_init(zip_keys, password); }

uint8_t keystream_byte() { return zip_keystream_byte(zip_keys); }

uint8_t decrypt_byte(uint8_t cipher) {
    uint8_t plain = cipher ^ zip_keystream_byte(zip_keys);
    zip_keys_update(zip_keys, plain);
    return plain;
}

void decrypt_block(uint8_t* data, uint32_t length) {
    for (uint8_t* end = data + length; data != end; data++) *data = decrypt_byte(*data);
}

int check_crypt_header(const uint8_t header[ZIP_CRYPT_HEADER_SIZE], const char* password,
                       uint8_t check_value) {
    keys_init(password);
    uint8_t plain = 0;
    // Every header byte advances the keys, but only the last one is compared.
    for (int i = 0; i < ZIP_CRYPT_HEADER_SIZE; i++) plain = decrypt_byte(header[i]);
    return plain == check_value ? 0 : -1;
}
