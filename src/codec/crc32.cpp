#include "codec/crc32_internal.h"

#include <string.h>

enum : uint32_t { CRC_POLYNOMIAL = 0xEDB88320u };   // x^32+x^26+...+1, bit-reversed

enum { CRC_SLICES = 8 };   // bytes folded per step

uint32_t crc_table[CRC_TABLE_SIZE];
uint32_t crc_register;

// crc_slices[k][i]: the register after byte i and k + 1 zero bytes, so that eight bytes
// fold in with eight independent lookups (still one lookup per byte).
static uint32_t crc_slices[CRC_SLICES - 1][CRC_TABLE_SIZE];

void crc32_build_table() {
    for (uint32_t i = 0; i < CRC_TABLE_SIZE; i++) {
        uint32_t r = i;
        for (int bit = 0; bit < 8; bit++) r = (r & 1) ? (r >> 1) ^ CRC_POLYNOMIAL : r >> 1;
        crc_table[i] = r;
    }
    for (uint32_t i = 0; i < CRC_TABLE_SIZE; i++) {
        uint32_t r = crc_table[i];
        for (int k = 0; k < CRC_SLICES - 1; k++) crc_slices[k][i] = r = (r >> 8) ^ crc_table[r & 0xFF];
    }
}

void crc32_update(const uint8_t* data, uint32_t length) {
    uint32_t c = crc_register;
    for (; length >= CRC_SLICES; data += CRC_SLICES, length -= CRC_SLICES) {
        uint32_t low, high;
        memcpy(&low, data, 4);
        memcpy(&high, data + 4, 4);
        low ^= c;   // little-endian: the first byte lowest
        c = crc_slices[6][low & 0xFF] ^ crc_slices[5][(low >> 8) & 0xFF] ^
            crc_slices[4][(low >> 16) & 0xFF] ^ crc_slices[3][low >> 24] ^
            crc_slices[2][high & 0xFF] ^ crc_slices[1][(high >> 8) & 0xFF] ^
            crc_slices[0][(high >> 16) & 0xFF] ^ crc_table[high >> 24];
    }
    for (const uint8_t* end = data + length; data != end; data++)
        c = (c >> 8) ^ crc_table[(c ^ *data) & 0xFF];
    crc_register = c;
}
