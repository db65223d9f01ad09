#include "codec/crc32.h"

enum : uint32_t { CRC_POLYNOMIAL = 0xEDB88320u };   // x^32+x^26+...+1, bit-reversed

uint32_t crc_table[CRC_TABLE_SIZE];
uint32_t crc_register;

void crc32_build_table() {
    for (uint32_t i = 0; i < CRC_TABLE_SIZE; i++) {
        uint32_t r = i;
        for (int bit = 0; bit < 8; bit++) r = (r & 1) ? (r >> 1) ^ CRC_POLYNOMIAL : r >> 1;
        crc_table[i] = r;
    }
}

void crc32_update(const uint8_t* data, uint32_t length) {
    uint32_t c = crc_register;
    for (const uint8_t* end = data + length; data != end; data++)
        c = (c >> 8) ^ crc_table[(c ^ *data) & 0xFF];
    crc_register = c;
}
