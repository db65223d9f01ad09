// The deflate format's fixed facts (RFC 1951, 3.2.5 to 3.2.7), one definition for the
// stub's decoder (codec/inflate.cpp) and the builder's walk over the blocks it compressed
// (tools/mksfx/compress.cpp).
#pragma once
#include <stdint.h>

enum {
    DEFLATE_CODE_LENGTH_CODES = 19,   // code-length alphabet 0..18
    DEFLATE_FIRST_LENGTH = 257,       // literal/length symbols 257..285 are lengths
    DEFLATE_LENGTH_CODES = 29,
    DEFLATE_MAX_LITLEN_CODES = 286,   // HLIT limit: symbols 0..285
    DEFLATE_MAX_DIST_CODES = 30,      // HDIST limit: distance codes 0..29
    // The fixed codes: 288 literal/length codes (286 and 287 never occur in valid data)
    // and 32 distance codes of 5 bits (30 and 31 never occur), so both are complete.
    DEFLATE_FIXED_LITLEN_CODES = 288,
    DEFLATE_FIXED_DIST_CODES = 32,
    DEFLATE_FIXED_DIST_LENGTH = 5,
};

// Order in which a dynamic block lists the code-length code lengths.
inline constexpr uint8_t DEFLATE_CODE_LENGTH_ORDER[DEFLATE_CODE_LENGTH_CODES] = {
    16, 17, 18, 0, 8, 7, 9, 6, 10, 5, 11, 4, 12, 3, 13, 2, 14, 1, 15};

// Base and extra bits of the lengths 257..285 (285 is 258 without extra bits) and of the
// distance codes 0..29.
inline constexpr uint16_t DEFLATE_LENGTH_BASE[DEFLATE_LENGTH_CODES] = {
    3, 4, 5, 6, 7, 8, 9, 10, 11, 13, 15, 17, 19, 23, 27, 31,
    35, 43, 51, 59, 67, 83, 99, 115, 131, 163, 195, 227, 258};
inline constexpr uint8_t DEFLATE_LENGTH_EXTRA[DEFLATE_LENGTH_CODES] = {
    0, 0, 0, 0, 0, 0, 0, 0, 1, 1, 1, 1, 2, 2, 2, 2,
    3, 3, 3, 3, 4, 4, 4, 4, 5, 5, 5, 5, 0};
inline constexpr uint16_t DEFLATE_DIST_BASE[DEFLATE_MAX_DIST_CODES] = {
    1, 2, 3, 4, 5, 7, 9, 13, 17, 25, 33, 49, 65, 97, 129, 193,
    257, 385, 513, 769, 1025, 1537, 2049, 3073, 4097, 6145, 8193, 12289, 16385, 24577};
inline constexpr uint8_t DEFLATE_DIST_EXTRA[DEFLATE_MAX_DIST_CODES] = {
    0, 0, 0, 0, 1, 1, 2, 2, 3, 3, 4, 4, 5, 5, 6, 6,
    7, 7, 8, 8, 9, 9, 10, 10, 11, 11, 12, 12, 13, 13};

// The length of the fixed literal/length code of a symbol: 8 bits for 0..143, 9 for
// 144..255, 7 for 256..279, 8 for 280..287.
constexpr uint8_t deflate_fixed_litlen_length(int symbol) {
    return symbol < 144 ? 8 : symbol < 256 ? 9 : symbol < 280 ? 7 : 8;
}
