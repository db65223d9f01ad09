// Inside the deflate decoder: what its size-built part (inflate.cpp) and its speed-built
// part (inflate_fast.cpp: the window hand-over, the match copies and the symbol loop that
// decodes nearly every symbol) share, and the steps the codec tests call one by one (the
// table builder and the window hand-over). The engine uses inflate.h.
#pragma once
#include <stdint.h>

#include "codec/inflate.h"

// Results of build_decode_table.
enum {
    BUILD_COMPLETE = 0,        // complete code, or a single code of one bit: tables built
    BUILD_INCOMPLETE = 1,      // codes left unused (other than a single code's): nothing built
    BUILD_OVERSUBSCRIBED = 2,  // more codes than the code space holds: nothing built
    BUILD_NO_MEMORY = 3,       // decoder_alloc failed: what was built is released again
};

// Kinds of decoding table entries (DecodeEntry::tag).
enum : uint8_t {
    TAG_MAX_EXTRA = 13,        // 0..13: length or distance base with that many extra bits
    TAG_END_OF_BLOCK = 15,     // symbol 256
    TAG_LITERAL = 16,          // literal byte, or a code-length symbol
    TAG_LINK = 16,             // 17..32: sub-table indexed by (tag - TAG_LINK) more bits
    TAG_INVALID = 99,          // unused code
};

// Root lookup widths requested for the tables of dynamic blocks, and those of the fixed
// codes: as wide as their longest codes, so that each is one table without sub-tables.
constexpr int32_t LITLEN_LOOKUP_BITS = 10;
constexpr int32_t DIST_LOOKUP_BITS = 8;
constexpr int32_t FIXED_LITLEN_LOOKUP_BITS = 9;
constexpr int32_t FIXED_DIST_LOOKUP_BITS = 5;

// One entry of a decoding table.
struct DecodeEntry {
    uint8_t tag;     // kind of entry, see TAG_*
    uint8_t nbits;   // code bits this entry uses at its level (link: width of its table)
    union {
        uint16_t value;       // literal byte, symbol, or length or distance base
        DecodeEntry* link;    // sub-table (tag 17..32); in a table's leading record: next table
    };
};

enum : uint32_t {
    WINDOW_OUTPUT = INFLATE_WINDOW_SIZE,   // window position of a chunk's first byte
    WINDOW_END = INFLATE_WINDOW_SIZE + INFLATE_CHUNK_SIZE,   // where a chunk is full
    MAX_CODE_BITS = 16,           // longest code a table accepts (deflate uses up to 15)
    DEFLATE_CODE_BITS = 15,       // longest code in a stream: what one lookup may need
    // Bytes behind the fast loop's position that a symbol may read: four 32-bit top-ups,
    // each moving on at most three bytes (see inflate_fast.cpp).
    FAST_INPUT_MARGIN = 3 * 3 + 4,
    // Last window position at which the fast loop tops its bit buffer up: neither the
    // literals of one top-up (at most 31) nor a match of 258 bytes behind them fill the
    // chunk, so the fast loop never hands it over.
    FAST_WINDOW_LAST = WINDOW_END - 1 - 258 - 31,
    SYMBOLS_OTHER_LOOP = 3,       // internal: the other symbol loop is to go on
};
static_assert(INFLATE_CHUNK_SIZE >= INFLATE_WINDOW_SIZE, "the history moves without overlap");
static_assert(WINDOW_END + 8 <= INFLATE_WINDOW_ALLOC, "a copy's 8-byte steps stay in the window");

// BIT_MASK[n] keeps the low n bits.
extern const uint16_t BIT_MASK[MAX_CODE_BITS + 1];

// Builds the decoding tables of one code. `lengths` holds the code length (0 = unused,
// at most 16) of each of the n symbols (n at most 288); symbols below s are literals,
// end of block or code-length symbols, symbol v >= s takes its value from base[v - s]
// and its tag from extra[v - s]. `lookup_bits` gives the requested root width and
// receives the width used. `table` receives the root table, or null when none is built
// (an empty code or a refused one). Returns BUILD_*.
int build_decode_table(const uint16_t* lengths, int32_t n, int32_t s, const uint16_t* base,
                       const uint16_t* extra, DecodeEntry** table, int32_t* lookup_bits);
// Releases every table of a set built by build_decode_table; null does nothing.
void free_decode_table(DecodeEntry* table);
// Hands the n bytes of output at window position WINDOW_OUTPUT to output_sink, flushing
// every full sink buffer.
void window_to_sink(uint32_t n);
// Hands a full chunk over, moves the last INFLATE_WINDOW_SIZE bytes of output to the
// front as the history, sets window_filled and returns the new position, WINDOW_OUTPUT.
uint32_t window_next_chunk();
// Set once a chunk has been handed over: from then on the history holds output of this
// stream, and any distance up to INFLATE_WINDOW_SIZE may be copied. Before that, a
// distance beyond the output since WINDOW_OUTPUT reaches before the stream's first byte
// (into another stream's output or memory never written) and is refused. Cleared by
// inflate_entry.
extern bool window_filled;

// The bit reader and window position of decoder_state, carried between the two symbol
// loops.
struct SymbolReader {
    uint32_t buffer;
    uint32_t count;
    uint32_t pos;
    const uint8_t* in;   // fast loop: next byte at archive_stream's cursor
};

// Copies `length` bytes from `distance` back to window position `pos` and returns the
// new position, handing each chunk over as it fills. The distance must lie within the
// stream's output.
uint32_t copy_match(uint8_t* window, uint32_t pos, uint32_t distance, uint32_t length);

// Decodes symbols straight from the input at r.in while `in_last` is not passed and the
// window has room for a whole match; never hands the window over. Returns INFLATE_OK at
// the end-of-block code, INFLATE_BAD_DATA for an invalid code or a length without
// distance codes, else SYMBOLS_OTHER_LOOP. It takes the same input as the byte-wise
// slow loop would.
int fast_symbols(SymbolReader& r, const uint8_t* in_last, const DecodeEntry* literals,
                 const DecodeEntry* distances, uint32_t literal_bits, uint32_t distance_bits);
