// Raw deflate decoder (RFC 1951 bit stream without zlib or gzip framing).
//
// Input is taken from archive_stream as if pulled one byte at a time, only when the bit
// buffer holds fewer bits than the step at hand needs (inside a full input buffer the
// symbol loop reads ahead and gives back what that would not have taken). Output goes
// into the 32 KiB circular window inflate_window, which is handed to output_sink
// (codec_io.h) each time it fills and once more, partly filled, at the end of the
// stream. Decoding tables are built with decoder_alloc for every block and released
// when the block ends.
#pragma once
#include <stdint.h>

enum {
    INFLATE_WINDOW_SIZE = 32768,   // the largest deflate distance
    INFLATE_WINDOW_ALLOC = 32776,  // bytes to allocate for the window: 8 bytes of slack
};

// Results of inflate_entry and of the block decoders.
enum {
    INFLATE_OK = 0,          // the final block was decoded and all output handed over
    INFLATE_BAD_DATA = 1,    // damaged or truncated data
    INFLATE_BAD_CODE = 2,    // over-subscribed code set, or block type 3
};

// Results of build_decode_table.
enum {
    BUILD_COMPLETE = 0,        // complete code, or a single code of one bit
    BUILD_INCOMPLETE = 1,      // incomplete code: the tables exist and must be released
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

// Root lookup widths requested for the tables of dynamic and of fixed blocks.
constexpr int32_t LITLEN_LOOKUP_BITS = 9;
constexpr int32_t DIST_LOOKUP_BITS = 6;
constexpr int32_t FIXED_LITLEN_LOOKUP_BITS = 7;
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

// Bit reader and window position of the stream being decoded; reset for every stream.
struct DecoderState {
    uint32_t bit_buffer;      // bits not yet used, the next one lowest
    uint16_t bit_count;       // valid bits in bit_buffer
    uint16_t window_pos;      // where the next output byte goes, 0..32767
    uint16_t bytes_past_end;  // bytes asked for after the source reported its end
    DecodeEntry* literal_table;    // tables of the block being decoded, while its symbols are;
    DecodeEntry* distance_table;   // an abort out of the sink leaves them to inflate_release
};

extern DecoderState decoder_state;
// INFLATE_WINDOW_ALLOC bytes, allocated by the owner of the decoder before the first stream.
extern uint8_t* inflate_window;

// Builds the decoding tables of one code. `lengths` holds the code length (0 = unused,
// at most 16) of each of the n symbols (n at most 288); symbols below s are literals,
// end of block or code-length symbols, symbol v >= s takes its value from base[v - s]
// and its tag from extra[v - s]. `lookup_bits` gives the requested root width and
// receives the width used. `table` receives the root table, or null for an empty code.
// Returns BUILD_*.
int build_decode_table(const uint16_t* lengths, uint32_t n, uint32_t s, const uint16_t* base,
                       const uint16_t* extra, DecodeEntry** table, int32_t* lookup_bits);
// Releases every table of a set built by build_decode_table; null does nothing.
void free_decode_table(DecodeEntry* table);
// Decodes the symbols of one block up to its end-of-block code. Returns 0, or 1 for an
// invalid code, a code from an empty set, or input that ran out.
int decode_symbols(const DecodeEntry* literal_table, const DecodeEntry* distance_table,
                   int32_t literal_bits, int32_t distance_bits);
int decode_stored_block();
int decode_fixed_block();
int decode_dynamic_block();
// Reads a block header and decodes the block; *last receives the last-block flag.
int decode_block(int* last);
// Hands bytes 0..n-1 of inflate_window to output_sink, flushing every full sink buffer.
void window_to_sink(uint32_t n);
// Decodes one whole raw deflate stream from archive_stream into output_sink.
int inflate_entry();
// Releases the tables of a block whose decoding was left through an abort (none: nothing).
void inflate_release();
