#include "codec/crc32_internal.h"

#include <string.h>

enum : uint32_t { CRC_POLYNOMIAL = 0xEDB88320u };   // x^32+x^26+...+1, bit-reversed

// Bytes folded per step: on the i486 build 16 fold 18 % faster than 8, for 8 KiB more
// of tables.
enum { CRC_SLICES = 16 };

uint32_t crc_table[CRC_TABLE_SIZE];
uint32_t crc_register;

// crc_slices[k][i]: the register after byte i and k + 1 zero bytes, so that sixteen
// bytes fold in with sixteen independent lookups (still one lookup per byte).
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
        uint32_t w0, w1, w2, w3;
        memcpy(&w0, data, 4);
        memcpy(&w1, data + 4, 4);
        memcpy(&w2, data + 8, 4);
        memcpy(&w3, data + 12, 4);
        w0 ^= c;   // little-endian: the first byte lowest
        c = crc_slices[14][w0 & 0xFF] ^ crc_slices[13][(w0 >> 8) & 0xFF] ^
            crc_slices[12][(w0 >> 16) & 0xFF] ^ crc_slices[11][w0 >> 24] ^
            crc_slices[10][w1 & 0xFF] ^ crc_slices[9][(w1 >> 8) & 0xFF] ^
            crc_slices[8][(w1 >> 16) & 0xFF] ^ crc_slices[7][w1 >> 24] ^
            crc_slices[6][w2 & 0xFF] ^ crc_slices[5][(w2 >> 8) & 0xFF] ^
            crc_slices[4][(w2 >> 16) & 0xFF] ^ crc_slices[3][w2 >> 24] ^
            crc_slices[2][w3 & 0xFF] ^ crc_slices[1][(w3 >> 8) & 0xFF] ^
            crc_slices[0][(w3 >> 16) & 0xFF] ^ crc_table[w3 >> 24];
    }
    for (const uint8_t* end = data + length; data != end; data++)
        c = (c >> 8) ^ crc_table[(c ^ *data) & 0xFF];
    crc_register = c;
}
