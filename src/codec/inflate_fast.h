// Inside the deflate decoder: what its size-built part (inflate.cpp) and its speed-built
// part (inflate_fast.cpp: the window hand-over, the match copies and the symbol loop that
// decodes nearly every symbol) share.
#pragma once
#include <stdint.h>

#include "codec/inflate.h"

enum : uint32_t {
    WINDOW_MASK = INFLATE_WINDOW_SIZE - 1,
    MAX_CODE_BITS = 16,           // longest code a table accepts (deflate uses up to 15)
    DEFLATE_CODE_BITS = 15,       // longest code in a stream: what one lookup may need
    // Bytes one symbol of the fast loop can take: it tops the bit buffer up by two bytes
    // whenever it holds fewer bits than the next step needs, at most four times a symbol
    // (literal/length code, its extra bits, distance code, its extra bits).
    FAST_INPUT_MARGIN = 4 * 2,
    // Last window position at which the fast loop starts a symbol: no symbol, a match of
    // 258 bytes included, then fills the window, so the fast loop never hands it over.
    FAST_WINDOW_LAST = INFLATE_WINDOW_SIZE - 258 - 1,
    SYMBOLS_OTHER_LOOP = 3,       // internal: the other symbol loop is to go on
};
static_assert(INFLATE_WINDOW_SIZE == 1 << 15, "window position wraps by masking");
static_assert(DEFLATE_CODE_BITS - 1 + 16 <= 32, "a top-up of two bytes fits the bit buffer");

// BIT_MASK[n] keeps the low n bits.
extern const uint16_t BIT_MASK[MAX_CODE_BITS + 1];

// The bit reader and window position of decoder_state, carried between the two symbol
// loops.
struct SymbolReader {
    uint32_t buffer;
    uint32_t count;
    uint32_t pos;
    const uint8_t* in;   // fast loop: next byte at archive_stream's cursor
};

// Copies `length` bytes from `distance` back to window position `pos` and returns the
// new position, handing the window over each time it fills.
uint32_t copy_match(uint8_t* window, uint32_t pos, uint32_t distance, uint32_t length);

// Decodes symbols straight from the input at r.in while `in_last` is not passed and the
// window has room for a whole match; never hands the window over. Returns INFLATE_OK at
// the end-of-block code, INFLATE_BAD_DATA for an invalid code or a length without
// distance codes, else SYMBOLS_OTHER_LOOP. It takes the same input as the byte-wise
// slow loop would.
int fast_symbols(SymbolReader& r, const uint8_t* in_last, const DecodeEntry* literals,
                 const DecodeEntry* distances, uint32_t literal_bits, uint32_t distance_bits);
