#include "codec/crc32_internal.h"

#include <string.h>

enum : uint32_t { CRC_POLYNOMIAL = 0xEDB88320u };   // x^32+x^26+...+1, bit-reversed

uint32_t crc_table[CRC_TABLE_SIZE];
uint32_t crc_register;

// crc_slices[k][i]: the register after byte i and k + 1 zero bytes, so that four bytes
// fold in with four independent lookups (still one lookup per byte).
static uint32_t crc_slices[3][CRC_TABLE_SIZE];

void crc32_build_table() {
    for (uint32_t i = 0; i < CRC_TABLE_SIZE; i++) {
        uint32_t r = i;
        for (int bit = 0; bit < 8; bit++) r = (r & 1) ? (r >> 1) ^ CRC_POLYNOMIAL : r >> 1;
        crc_table[i] = r;
    }
    for (uint32_t i = 0; i < CRC_TABLE_SIZE; i++) {
        uint32_t r = crc_table[i];
        for (int k = 0; k < 3; k++) crc_slices[k][i] = r = (r >> 8) ^ crc_table[r & 0xFF];
    }
}

void crc32_update(const uint8_t* data, uint32_t length) {
    uint32_t c = crc_register;
    for (; length >= 4; data += 4, length -= 4) {
        uint32_t word;
        memcpy(&word, data, 4);
        c ^= word;   // little-endian: the first byte lowest
        c = crc_slices[2][c & 0xFF] ^ crc_slices[1][(c >> 8) & 0xFF] ^
            crc_slices[0][(c >> 16) & 0xFF] ^ crc_table[c >> 24];
    }
    for (const uint8_t* end = data + length; data != end; data++)
        c = (c >> 8) ^ crc_table[(c ^ *data) & 0xFF];
    crc_register = c;
}
