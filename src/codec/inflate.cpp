// Raw deflate decoder. Layout of this file: constant tables, bit reading, table building,
// symbol decoding, the three block kinds, and the stream entry point inflate_entry last.
// The code that runs for every output byte (the window hand-over, the match copies and
// the symbol loop that decodes nearly every symbol) is in inflate_fast.cpp, built for
// speed; this file is built for size.
//
// Outcomes that the format leaves open, as this decoder settles them:
// - Past the end of its source the decoder reads zero bytes and counts them in
//   bytes_past_end. A well-formed stream asks for at most one such byte (a root lookup
//   at its final end-of-block code). The bit buffer never holds 24 bits, so a third
//   byte past the end means bits that were never delivered have been decoded: the stream
//   fails with INFLATE_BAD_DATA at that request. A stream that ends inside those zero
//   bits without a third request (a final end-of-block code made of them) fails the same
//   way at its end. Decoding therefore always ends, with bounded output.
// - Decoding a symbol from an empty code set (all lengths 0, no table) is
//   INFLATE_BAD_DATA; a block without distance codes decodes while it uses only literals.
// - The unused pattern of a code-length code made of a single one-bit code is
//   INFLATE_BAD_DATA.
// - A distance beyond the output of this stream so far is INFLATE_BAD_DATA, found when
//   its extra bits have been read: the window never shows another stream's output or
//   memory that was never written.
#include "codec/inflate.h"

#include <string.h>

#include "codec/codec_io.h"
#include "codec/deflate_format.h"
#include "codec/inflate_internal.h"

// Bit reader and window position of the stream being decoded; reset for every stream.
struct DecoderState {
    uint32_t bit_buffer;      // bits not yet used, the next one lowest
    uint16_t bit_count;       // valid bits in bit_buffer
    uint16_t bytes_past_end;  // bytes asked for after the source reported its end
    uint32_t window_pos;      // where the next output byte goes, WINDOW_OUTPUT..WINDOW_END - 1
    DecodeEntry* literal_table;    // tables of the block being decoded, while its symbols are;
    DecodeEntry* distance_table;   // an abort out of the sink leaves them to inflate_release
};

static DecoderState decoder_state;
uint8_t* inflate_window;

enum : uint32_t {
    MAX_SYMBOLS = DEFLATE_FIXED_LITLEN_CODES,     // literal/length alphabet with 286 and 287
    MAX_LITLEN_CODES = DEFLATE_MAX_LITLEN_CODES,
    MAX_DIST_CODES = DEFLATE_MAX_DIST_CODES,
    FIXED_DIST_CODES = DEFLATE_FIXED_DIST_CODES,
    CODE_LENGTH_CODES = DEFLATE_CODE_LENGTH_CODES,
    CODE_LENGTH_LOOKUP_BITS = 7,  // code-length codes are at most 7 bits long
    FIRST_LENGTH_SYMBOL = DEFLATE_FIRST_LENGTH,
    END_OF_BLOCK_SYMBOL = 256,
    // Zero bytes past the end that may still stand unused in the bit buffer, which never
    // holds more than 16 + 7 bits.
    PAST_END_LIMIT = 2,
};
static_assert((PAST_END_LIMIT + 1) * 8 > 16 + 7, "one byte more cannot all stand unused");
static_assert(LITLEN_LOOKUP_BITS <= 16 && DIST_LOOKUP_BITS <= 16, "need() takes at most 16");
static_assert(FIXED_LITLEN_LOOKUP_BITS <= 16 && FIXED_DIST_LOOKUP_BITS <= 16, "ditto");
static_assert(TAG_LINK + MAX_CODE_BITS < TAG_INVALID, "link tags stay below the invalid tag");

// The decoder's base and extra-bit tables of the literal/length symbols 257..287 and of the
// distance codes 0..31, from the format's: the symbols 286 and 287 and the distance codes
// 30 and 31, which exist only in the fixed codes, carry TAG_INVALID as extra bits so that
// they decode as invalid codes.
struct BaseAndExtra {
    uint16_t base[FIXED_DIST_CODES];
    uint16_t extra[FIXED_DIST_CODES];
};
static constexpr BaseAndExtra base_and_extra(const uint16_t* base, const uint8_t* extra, uint32_t codes) {
    BaseAndExtra t{};
    for (uint32_t i = 0; i < FIXED_DIST_CODES; i++) {
        t.base[i] = i < codes ? base[i] : 0;
        t.extra[i] = i < codes ? extra[i] : uint16_t{TAG_INVALID};
    }
    return t;
}
static constexpr BaseAndExtra LENGTHS =
    base_and_extra(DEFLATE_LENGTH_BASE, DEFLATE_LENGTH_EXTRA, DEFLATE_LENGTH_CODES);
static constexpr BaseAndExtra DISTANCES =
    base_and_extra(DEFLATE_DIST_BASE, DEFLATE_DIST_EXTRA, DEFLATE_MAX_DIST_CODES);
static_assert(MAX_SYMBOLS - FIRST_LENGTH_SYMBOL <= FIXED_DIST_CODES, "31 length symbols fit");

// ---- Bit reading on decoder_state --------------------------------------------------------

// The next input byte into *byte; past the end of the source a zero byte, counted.
// Returns false once more bytes past the end were asked for than any step can use.
static inline bool next_input_byte(uint32_t* byte) {
    uint16_t cell = 0;
    if (stream_next_byte(&cell) == 0 && ++decoder_state.bytes_past_end > PAST_END_LIMIT)
        return false;
    *byte = cell;
    return true;
}

// need(n): makes the bit buffer hold at least n bits, pulling whole bytes one at a time.
static bool need(uint32_t n) {
    while (decoder_state.bit_count < n) {
        uint32_t byte;
        if (!next_input_byte(&byte)) return false;
        decoder_state.bit_buffer |= byte << decoder_state.bit_count;
        decoder_state.bit_count += 8;
    }
    return true;
}

static inline uint32_t low_bits(uint32_t n) { return decoder_state.bit_buffer & BIT_MASK[n]; }

static inline void drop(uint32_t n) {
    decoder_state.bit_buffer >>= n;
    decoder_state.bit_count -= n;
}

// need(n), then the low n bits, dropped. Returns false when the input ran out.
static bool take_bits(uint32_t n, uint32_t* value) {
    if (!need(n)) return false;
    *value = low_bits(n);
    drop(n);
    return true;
}

// ---- Decoding tables ---------------------------------------------------------------------

void free_decode_table(DecodeEntry* table) {
    while (table) {
        DecodeEntry* block = table - 1;   // the leading link record
        table = block->link;
        decoder_free(block);
    }
}

// Width of the root table: the requested width, raised to the shortest code (a narrower
// root would hold links only) and lowered to the longest (no code needs more).
static constexpr int32_t root_width(int32_t requested, int32_t shortest, int32_t longest) {
    return requested < shortest ? shortest : requested > longest ? longest : requested;
}

// What fill_tables must hold for codes of at most `longest_allowed` bits, found by trying
// every requested root width and every shortest and longest code length: the widest table
// (a sub-table is never wider than the root) and the most levels of tables below one
// another (a level takes `root` bits of a code).
struct TableBounds {
    int32_t widest_bits;
    int32_t levels;
};
static constexpr TableBounds table_bounds(int32_t longest_allowed) {
    TableBounds bounds = {0, 0};
    for (int32_t requested = 1; requested <= longest_allowed; requested++) {
        for (int32_t longest = 1; longest <= longest_allowed; longest++) {
            for (int32_t shortest = 1; shortest <= longest; shortest++) {
                const int32_t root = root_width(requested, shortest, longest);
                const int32_t levels = (longest + root - 1) / root;
                if (root > bounds.widest_bits) bounds.widest_bits = root;
                if (levels > bounds.levels) bounds.levels = levels;
            }
        }
    }
    return bounds;
}

// The widest table: a lone code of the longest length would get a root table that wide.
// From a stream (codes of at most 15 bits) that is 32768 entries, 256 KiB in the stub's
// 8-byte entries; the builder takes codes of up to 16 bits. Only an incomplete code has so
// long a shortest code, and those are refused before any table is built. One allocation
// holds a table and its leading link record; its size is computed in decoder_alloc's
// uint32_t.
enum : int32_t {
    MAX_TABLE_BITS = MAX_CODE_BITS,
    MAX_TABLE_ENTRIES = 1 << MAX_TABLE_BITS,
    MAX_TABLE_LEVELS = MAX_CODE_BITS,   // with a root of one bit
};
static_assert(table_bounds(DEFLATE_CODE_BITS).widest_bits == 15, "32768 entries from a stream");
static_assert(table_bounds(MAX_CODE_BITS).widest_bits <= MAX_TABLE_BITS, "widest table");
static_assert((uint64_t(MAX_TABLE_ENTRIES) + 1) * sizeof(DecodeEntry) <= UINT32_MAX,
              "one allocation's size fits decoder_alloc's argument");
static_assert(table_bounds(MAX_CODE_BITS).levels <= MAX_TABLE_LEVELS, "open tables fit");
static_assert(2 * MAX_TABLE_ENTRIES <= INT32_MAX, "code space and table indexes fit int32_t");

// Canonical codes (RFC 1951 3.2.2) are handed out in order of length and, within a
// length, of symbol, then the unused codes that fill the code space. Tables are indexed
// by code bits in arrival order, so codes are counted with their bits reversed. The root
// table covers `root` bits; longer codes go to sub-tables at levels of `root` bits each,
// every sub-table as narrow as the codes below its link allow. Three steps build them:
// count_codes, sort_symbols and fill_tables.

// What count_codes finds out about a code from its lengths.
struct CodeCounts {
    int32_t count[MAX_CODE_BITS + 1];   // codes of each length; the longest length also
                                        // counts the unused codes that fill the code space
    int32_t shortest;                   // lengths of the shortest and the longest code
    int32_t longest;
    int32_t root;                       // width of the root table; 0 for an empty code
};

// Counts the codes of each length, chooses the root width and checks that the codes fill
// the code space. Returns BUILD_COMPLETE (root 0: no code at all), BUILD_INCOMPLETE or
// BUILD_OVERSUBSCRIBED.
static inline int count_codes(const uint16_t* lengths, int32_t n, int32_t requested_bits,
                              CodeCounts* c) {
    int32_t* const count = c->count;
    memset(count, 0, sizeof c->count);
    for (int32_t i = 0; i < n; i++) count[lengths[i]]++;
    c->root = 0;
    if (count[0] == n) return BUILD_COMPLETE;

    int32_t shortest = 1;
    while (count[shortest] == 0) shortest++;
    int32_t longest = MAX_CODE_BITS;
    while (count[longest] == 0) longest--;
    c->shortest = shortest;
    c->longest = longest;
    c->root = root_width(requested_bits, shortest, longest);

    // Code space left after each length; what the longest leaves is filled with unused
    // codes of that length.
    int32_t unused = 1 << shortest;
    for (int32_t len = shortest; len < longest; len++, unused <<= 1)
        if ((unused -= count[len]) < 0) return BUILD_OVERSUBSCRIBED;
    if ((unused -= count[longest]) < 0) return BUILD_OVERSUBSCRIBED;
    count[longest] += unused;
    return unused != 0 && longest != 1 ? BUILD_INCOMPLETE : BUILD_COMPLETE;
}

// Lists the symbols that have a code in the order of their codes: by length, and by
// symbol within a length. Returns how many there are.
static inline int32_t sort_symbols(const uint16_t* lengths, int32_t n, const CodeCounts& c,
                                   uint16_t* sorted) {
    int32_t offset[MAX_CODE_BITS + 1];
    offset[1] = 0;
    for (int32_t len = 1; len < c.longest; len++) offset[len + 1] = offset[len] + c.count[len];
    for (int32_t i = 0; i < n; i++)
        if (lengths[i] != 0) sorted[offset[lengths[i]]++] = static_cast<uint16_t>(i);
    return offset[c.longest];
}

// Allocates the tables and fills in an entry for every code: the `used` symbols of
// `sorted` in order, then the unused codes. Symbols below s are literals, end of block or
// code-length symbols; symbol v >= s takes its value from base[v - s] and its tag from
// extra[v - s]. Returns false when decoder_alloc failed; what was built is released then.
// With `storage`, the root table goes there instead (its leading record included); only
// for a code whose root is as wide as its longest code, which needs no sub-table.
static inline bool fill_tables(const CodeCounts& c, const uint16_t* sorted, int32_t used,
                               int32_t s, const uint16_t* base, const uint16_t* extra,
                               DecodeEntry** table, DecodeEntry* storage) {
    const int32_t root = c.root;
    DecodeEntry* open[MAX_TABLE_LEVELS];      // the open table of each level
    int32_t open_size[MAX_TABLE_LEVELS];      // and its number of entries
    uint32_t level_code[MAX_TABLE_LEVELS];    // code bits in front of each level's table
    DecodeEntry** chain = table;              // where the next allocated table is linked
    DecodeEntry* current = nullptr;           // table that takes the next entries
    int32_t current_size = 0;
    uint32_t code = 0;                        // next code, bits reversed
    int32_t level = -1;
    int32_t skipped = -root;                  // code bits in front of `current`
    const uint16_t* next_symbol = sorted;
    const uint16_t* const symbols_end = sorted + used;
    level_code[0] = 0;

    for (int32_t len = c.shortest; len <= c.longest; len++) {
        for (int32_t left = c.count[len]; left-- > 0;) {
            // Open the tables down to the level that holds codes of this length.
            while (len > skipped + root) {
                level++;
                skipped += root;
                // A table is at most `root` bits wide and reaches no further than the
                // longest code. It can only be narrower than that when the codes of this
                // length and the longer ones behind them fill it completely.
                int32_t limit = c.longest - skipped;
                if (limit > root) limit = root;
                int32_t width = len - skipped;
                if (width > limit) width = limit;   // a level holding only links
                int32_t free_slots = 1 << width;
                if (free_slots > left + 1) {
                    free_slots -= left + 1;
                    int32_t next_len = len;
                    while (width < limit) {
                        width++;
                        free_slots <<= 1;
                        if (free_slots <= c.count[++next_len]) break;
                        free_slots -= c.count[next_len];
                    }
                }
                current_size = 1 << width;

                DecodeEntry* block = storage ? storage : static_cast<DecodeEntry*>(decoder_alloc(
                    static_cast<uint32_t>(current_size + 1) * sizeof(DecodeEntry)));
                if (!block) {
                    free_decode_table(*table);
                    *table = nullptr;
                    return false;
                }
                block->link = nullptr;
                *chain = block + 1;
                chain = &block->link;
                current = block + 1;
                open[level] = current;
                open_size[level] = current_size;
                if (level > 0) {
                    level_code[level] = code;
                    DecodeEntry link_entry;
                    link_entry.tag = static_cast<uint8_t>(TAG_LINK + width);
                    link_entry.nbits = static_cast<uint8_t>(root);
                    link_entry.link = current;
                    uint32_t index = code >> (skipped - root);
                    open[level - 1][index & static_cast<uint32_t>(open_size[level - 1] - 1)] =
                        link_entry;
                }
            }

            DecodeEntry entry;
            entry.nbits = static_cast<uint8_t>(len - skipped);
            entry.link = nullptr;
            if (next_symbol >= symbols_end) {
                entry.tag = TAG_INVALID;
            } else if (*next_symbol < s) {
                entry.tag = *next_symbol < END_OF_BLOCK_SYMBOL ? TAG_LITERAL : TAG_END_OF_BLOCK;
                entry.value = *next_symbol++;
            } else {
                entry.tag = static_cast<uint8_t>(extra[*next_symbol - s]);
                entry.value = base[*next_symbol - s];
                next_symbol++;
            }
            // The entry stands at every index whose low bits are the code's own bits here.
            const int32_t step = 1 << entry.nbits;
            for (int32_t i = static_cast<int32_t>(code >> skipped); i < current_size; i += step)
                current[i] = entry;

            // Next code of this length, counting with reversed bits.
            uint32_t bit = 1u << (len - 1);
            while (code & bit) {
                code ^= bit;
                bit >>= 1;
            }
            code ^= bit;
            // Leave the tables that are full.
            while ((code & ((1u << skipped) - 1)) != level_code[level]) {
                level--;
                skipped -= root;
            }
        }
    }
    return true;
}

static int build_tables(const uint16_t* lengths, int32_t n, int32_t s, const uint16_t* base,
                        const uint16_t* extra, DecodeEntry** table, int32_t* lookup_bits,
                        DecodeEntry* storage) {
    *table = nullptr;
    CodeCounts counts;
    const int result = count_codes(lengths, n, *lookup_bits, &counts);
    *lookup_bits = counts.root;
    if (result != BUILD_COMPLETE || counts.root == 0) return result;
    uint16_t sorted[MAX_SYMBOLS];
    const int32_t used = sort_symbols(lengths, n, counts, sorted);
    if (!fill_tables(counts, sorted, used, s, base, extra, table, storage)) return BUILD_NO_MEMORY;
    return BUILD_COMPLETE;
}

int build_decode_table(const uint16_t* lengths, int32_t n, int32_t s, const uint16_t* base,
                       const uint16_t* extra, DecodeEntry** table, int32_t* lookup_bits) {
    return build_tables(lengths, n, s, base, extra, table, lookup_bits, nullptr);
}

// ---- Symbols -----------------------------------------------------------------------------

// Decodes symbols until the end-of-block code (INFLATE_OK), a fault (INFLATE_BAD_DATA), or
// until the fast loop can take over again (SYMBOLS_OTHER_LOOP): it takes the symbols near
// the end of an input block, where it pulls bytes one at a time through stream_next_byte,
// and near the end of the window, which it hands over when it fills.
static int slow_symbols(SymbolReader& r, const DecodeEntry* literals,
                        const DecodeEntry* distances, uint32_t literal_bits,
                        uint32_t distance_bits) {
    uint8_t* const window = inflate_window;
    uint32_t buffer = r.buffer;
    uint32_t count = r.count;
    uint32_t pos = r.pos;

    auto need = [&](uint32_t n) -> bool {
        while (count < n) {
            uint32_t byte;
            if (!next_input_byte(&byte)) return false;
            buffer |= byte << count;
            count += 8;
        }
        return true;
    };
    auto take = [&](uint32_t n) -> uint32_t {
        uint32_t value = buffer & BIT_MASK[n];
        buffer >>= n;
        count -= n;
        return value;
    };
    // The entry of the next code, following links to sub-tables, its bits dropped; null
    // for an invalid code or input that ran out.
    auto decode = [&](const DecodeEntry* table, uint32_t bits) -> const DecodeEntry* {
        if (!need(bits)) return nullptr;
        const DecodeEntry* e = table + (buffer & BIT_MASK[bits]);
        while (e->tag > TAG_LITERAL) {
            if (e->tag == TAG_INVALID) return nullptr;
            take(e->nbits);
            uint32_t width = e->tag - TAG_LINK;
            if (!need(width)) return nullptr;
            e = e->link + (buffer & BIT_MASK[width]);
        }
        take(e->nbits);
        return e;
    };

    int result = SYMBOLS_OTHER_LOOP;
    while (archive_stream.available < int32_t(FAST_INPUT_MARGIN) || pos > FAST_WINDOW_LAST) {
        const DecodeEntry* e = decode(literals, literal_bits);
        if (!e) {
            result = INFLATE_BAD_DATA;
            break;
        }
        if (e->tag == TAG_LITERAL) {
            window[pos++] = static_cast<uint8_t>(e->value);
            if (pos == WINDOW_END) pos = window_next_chunk();
            continue;
        }
        if (e->tag == TAG_END_OF_BLOCK) {
            result = INFLATE_OK;
            break;
        }
        // Length: base plus `tag` extra bits; then the distance code and its extra bits.
        if (!need(e->tag) || !distances) {   // distances: none in this block
            result = INFLATE_BAD_DATA;
            break;
        }
        const uint32_t length = e->value + take(e->tag);
        e = decode(distances, distance_bits);
        if (!e || !need(e->tag)) {
            result = INFLATE_BAD_DATA;
            break;
        }
        const uint32_t distance = e->value + take(e->tag);
        if (!window_filled && distance > pos - WINDOW_OUTPUT) {   // before the stream's first byte
            result = INFLATE_BAD_DATA;
            break;
        }
        pos = copy_match(window, pos, distance, length);
    }
    r.buffer = buffer;
    r.count = count;
    r.pos = pos;
    return result;
}

// Decodes the symbols of one block up to its end-of-block code. Returns INFLATE_OK, or
// INFLATE_BAD_DATA for an invalid code, a code from an empty set, or input that ran out.
static int decode_symbols(const DecodeEntry* literal_table, const DecodeEntry* distance_table,
                          int32_t literal_bits, int32_t distance_bits) {
    if (!literal_table) return INFLATE_BAD_DATA;   // empty code: no symbol can be decoded
    SymbolReader r = {decoder_state.bit_buffer, decoder_state.bit_count,
                      decoder_state.window_pos, nullptr};
    const uint32_t lbits = static_cast<uint32_t>(literal_bits);
    const uint32_t dbits = static_cast<uint32_t>(distance_bits);
    int result;
    do {
        // The fast loop makes two root lookups from one top-up, which needs a literal
        // root of at most LITLEN_LOOKUP_BITS. None is wider (a complete code of at most
        // 288 symbols has a code of 8 bits or fewer); one would go to the other loop.
        if (archive_stream.available >= int32_t(FAST_INPUT_MARGIN) && r.pos <= FAST_WINDOW_LAST &&
            lbits <= LITLEN_LOOKUP_BITS) {
            r.in = archive_stream.cursor;
            const uint8_t* in_last = r.in + (archive_stream.available - FAST_INPUT_MARGIN);
            result = fast_symbols(r, in_last, literal_table, distance_table, lbits, dbits);
            archive_stream.available -= static_cast<int32_t>(r.in - archive_stream.cursor);
            archive_stream.cursor = r.in;
        } else {
            result = slow_symbols(r, literal_table, distance_table, lbits, dbits);
        }
    } while (result == SYMBOLS_OTHER_LOOP);
    decoder_state.bit_buffer = r.buffer;
    decoder_state.bit_count = static_cast<uint16_t>(r.count);
    decoder_state.window_pos = r.pos;
    return result;
}

// ---- Blocks ------------------------------------------------------------------------------

// Stored block: up to the next byte boundary, LEN (16 bits), NLEN (16 bits, ones'
// complement of LEN), then LEN bytes as they are.
static int decode_stored_block() {
    drop(decoder_state.bit_count & 7);
    uint32_t len, nlen;
    if (!take_bits(16, &len)) return INFLATE_BAD_DATA;
    if (!need(16)) return INFLATE_BAD_DATA;
    nlen = low_bits(16);
    if (len != (~nlen & 0xFFFF)) return INFLATE_BAD_DATA;
    drop(16);

    // The bit buffer is empty now: it held whole bytes after the alignment, at most two
    // of them (it never holds 24 bits), and LEN and NLEN took 32 bits. The data comes
    // straight from the stream's buffer, through stream_next_byte when that is empty.
    uint8_t* const window = inflate_window;
    uint32_t pos = decoder_state.window_pos;
    while (len > 0) {
        uint32_t piece;
        if (archive_stream.available <= 0) {
            uint32_t byte;
            if (!take_bits(8, &byte)) return INFLATE_BAD_DATA;
            window[pos] = static_cast<uint8_t>(byte);
            piece = 1;
        } else {
            piece = static_cast<uint32_t>(archive_stream.available);
            if (piece > len) piece = len;
            if (piece > WINDOW_END - pos) piece = WINDOW_END - pos;
            memcpy(window + pos, archive_stream.cursor, piece);
            archive_stream.cursor += piece;
            archive_stream.available -= static_cast<int32_t>(piece);
        }
        len -= piece;
        pos += piece;
        if (pos == WINDOW_END) pos = window_next_chunk();
    }
    decoder_state.window_pos = pos;
    return INFLATE_OK;
}

// The decoder's result for a code that build_decode_table refused: an over-subscribed
// code set is INFLATE_BAD_CODE, an incomplete one damaged data.
static int refused_code_result(int built) {
    return built == BUILD_OVERSUBSCRIBED ? INFLATE_BAD_CODE : INFLATE_BAD_DATA;
}

// Builds the two tables of a block from their code lengths, decodes its symbols and
// releases the tables. A refused code ends the block (refused_code_result).
static int decode_with_codes(const uint16_t* litlen_lengths, uint32_t litlen_count,
                             const uint16_t* dist_lengths, uint32_t dist_count,
                             int32_t litlen_bits, int32_t dist_bits) {
    DecodeEntry* literals;
    int result = build_decode_table(litlen_lengths, litlen_count, FIRST_LENGTH_SYMBOL,
                                    LENGTHS.base, LENGTHS.extra, &literals, &litlen_bits);
    if (result == BUILD_NO_MEMORY) decoder_out_of_memory();
    if (result != BUILD_COMPLETE) return refused_code_result(result);
    DecodeEntry* distances;
    result = build_decode_table(dist_lengths, dist_count, 0, DISTANCES.base, DISTANCES.extra, &distances,
                                &dist_bits);
    if (result == BUILD_NO_MEMORY) {
        free_decode_table(literals);
        decoder_out_of_memory();
    }
    if (result != BUILD_COMPLETE) {
        free_decode_table(literals);
        return refused_code_result(result);
    }
    // Handing output to the sink may abort the run: the tables are noted for release.
    decoder_state.literal_table = literals;
    decoder_state.distance_table = distances;
    result = decode_symbols(literals, distances, litlen_bits, dist_bits);
    inflate_release();
    return result == INFLATE_OK ? INFLATE_OK : INFLATE_BAD_DATA;
}

void inflate_release() {
    free_decode_table(decoder_state.distance_table);
    free_decode_table(decoder_state.literal_table);
    decoder_state.distance_table = nullptr;
    decoder_state.literal_table = nullptr;
}

// Fixed codes: literal/length code lengths 8 (0..143), 9 (144..255), 7 (256..279),
// 8 (280..287); distance codes 0..31 of 5 bits. Both codes are complete; symbols 286 and
// 287 and distance codes 30 and 31 decode as invalid through their extra bits. Their
// tables are built once, on first use, into static storage: with root lookups as wide as
// the longest codes each is a single table, and it is never released.
enum : int32_t { FIXED_LONGEST_LITLEN = deflate_fixed_litlen_length(144),
                 FIXED_LONGEST_DIST = DEFLATE_FIXED_DIST_LENGTH };
static_assert(FIXED_LITLEN_LOOKUP_BITS == FIXED_LONGEST_LITLEN, "one table, no sub-table");
static_assert(FIXED_DIST_LOOKUP_BITS == FIXED_LONGEST_DIST, "one table, no sub-table");
static DecodeEntry fixed_literal_block[(1 << FIXED_LITLEN_LOOKUP_BITS) + 1];
static DecodeEntry fixed_distance_block[(1 << FIXED_DIST_LOOKUP_BITS) + 1];
static bool fixed_tables_built;

static void build_fixed_tables() {
    uint16_t litlen[MAX_SYMBOLS];
    uint32_t i = 0;
    for (; i < MAX_SYMBOLS; i++) litlen[i] = deflate_fixed_litlen_length(static_cast<int>(i));
    uint16_t dist[FIXED_DIST_CODES];
    for (i = 0; i < FIXED_DIST_CODES; i++) dist[i] = DEFLATE_FIXED_DIST_LENGTH;
    DecodeEntry* table;
    int32_t bits = FIXED_LITLEN_LOOKUP_BITS;
    build_tables(litlen, MAX_SYMBOLS, FIRST_LENGTH_SYMBOL, LENGTHS.base, LENGTHS.extra, &table,
                 &bits, fixed_literal_block);
    bits = FIXED_DIST_LOOKUP_BITS;
    build_tables(dist, FIXED_DIST_CODES, 0, DISTANCES.base, DISTANCES.extra, &table, &bits,
                 fixed_distance_block);
    fixed_tables_built = true;
}

static int decode_fixed_block() {
    if (!fixed_tables_built) build_fixed_tables();
    return decode_symbols(fixed_literal_block + 1, fixed_distance_block + 1,
                          FIXED_LITLEN_LOOKUP_BITS, FIXED_DIST_LOOKUP_BITS);
}

// Reads `total` code lengths with the code-length code: symbols 0..15 are lengths,
// 16 repeats the previous length 3..6 times (2 extra bits), 17 gives 3..10 zeros (3 extra
// bits), 18 gives 11..138 zeros (7 extra bits). A repeat may cross from the literal/length
// lengths into the distance lengths but not past the last one.
static int read_code_lengths(const DecodeEntry* table, uint32_t bits, uint16_t* lengths,
                             uint32_t total) {
    if (!table) return INFLATE_BAD_DATA;   // empty code-length code
    uint32_t previous = 0;
    uint32_t i = 0;
    while (i < total) {
        if (!need(bits)) return INFLATE_BAD_DATA;
        const DecodeEntry* e = table + low_bits(bits);
        if (e->tag == TAG_INVALID) return INFLATE_BAD_DATA;   // unused one-bit pattern
        drop(e->nbits);
        uint32_t symbol = e->value;
        if (symbol < 16) {
            lengths[i++] = static_cast<uint16_t>(symbol);
            previous = symbol;
            continue;
        }
        uint32_t repeat, value;
        if (symbol == 16) {
            if (!take_bits(2, &repeat)) return INFLATE_BAD_DATA;
            repeat += 3;
            value = previous;
        } else if (symbol == 17) {
            if (!take_bits(3, &repeat)) return INFLATE_BAD_DATA;
            repeat += 3;
            value = previous = 0;
        } else {
            if (!take_bits(7, &repeat)) return INFLATE_BAD_DATA;
            repeat += 11;
            value = previous = 0;
        }
        if (repeat > total - i) return INFLATE_BAD_DATA;
        while (repeat-- > 0) lengths[i++] = static_cast<uint16_t>(value);
    }
    return INFLATE_OK;
}

// Dynamic block header: HLIT (5 bits, literal/length codes - 257), HDIST (5 bits,
// distance codes - 1), HCLEN (4 bits, code-length codes - 4), then HCLEN + 4 code-length
// code lengths of 3 bits each in CODE_LENGTH_ORDER, then the literal/length and distance
// code lengths written with the code-length code.
static int decode_dynamic_block() {
    uint32_t hlit, hdist, hclen;
    if (!take_bits(5, &hlit) || !take_bits(5, &hdist) || !take_bits(4, &hclen))
        return INFLATE_BAD_DATA;
    const uint32_t litlen_count = hlit + 257;
    const uint32_t dist_count = hdist + 1;
    if (litlen_count > MAX_LITLEN_CODES || dist_count > MAX_DIST_CODES) return INFLATE_BAD_DATA;

    uint16_t cl_lengths[CODE_LENGTH_CODES];
    memset(cl_lengths, 0, sizeof cl_lengths);
    for (uint32_t i = 0; i < hclen + 4; i++) {
        uint32_t len;
        if (!take_bits(3, &len)) return INFLATE_BAD_DATA;
        cl_lengths[DEFLATE_CODE_LENGTH_ORDER[i]] = static_cast<uint16_t>(len);
    }
    DecodeEntry* cl_table;
    int32_t cl_bits = CODE_LENGTH_LOOKUP_BITS;
    int result = build_decode_table(cl_lengths, CODE_LENGTH_CODES, CODE_LENGTH_CODES, nullptr,
                                    nullptr, &cl_table, &cl_bits);
    if (result == BUILD_NO_MEMORY) decoder_out_of_memory();
    if (result != BUILD_COMPLETE) return refused_code_result(result);
    uint16_t lengths[MAX_LITLEN_CODES + MAX_DIST_CODES];
    result = read_code_lengths(cl_table, static_cast<uint32_t>(cl_bits), lengths,
                               litlen_count + dist_count);
    free_decode_table(cl_table);
    if (result != INFLATE_OK) return result;
    return decode_with_codes(lengths, litlen_count, lengths + litlen_count, dist_count,
                             LITLEN_LOOKUP_BITS, DIST_LOOKUP_BITS);
}

// Block header: BFINAL (1 bit), BTYPE (2 bits: 0 stored, 1 fixed, 2 dynamic, 3 reserved).
// Reads it and decodes the block; *last receives BFINAL.
static int decode_block(int* last) {
    uint32_t final_flag, type;
    if (!take_bits(1, &final_flag)) return INFLATE_BAD_DATA;
    *last = static_cast<int>(final_flag);
    if (!take_bits(2, &type)) return INFLATE_BAD_DATA;
    switch (type) {
        case 0: return decode_stored_block();
        case 1: return decode_fixed_block();
        case 2: return decode_dynamic_block();
        default: return INFLATE_BAD_CODE;
    }
}

// Decodes one raw deflate stream from archive_stream into output_sink. The caller has set
// up both, and inflate_window exists. Results:
//   INFLATE_OK (0)        the final block was decoded and all output handed over;
//   INFLATE_BAD_DATA (1)  an invalid code, a stored block whose NLEN does not match LEN,
//                         more than 286 literal/length or 30 distance codes, a code-length
//                         repeat past the end, an incomplete code in a dynamic block (other
//                         than a single one-bit code), a symbol from an empty code, a
//                         distance beyond the stream's output so far, or input that ran
//                         out before the stream's end;
//   INFLATE_BAD_CODE (2)  an over-subscribed code, or block type 3.
// On a non-zero result decoding stops at once: later blocks are not read and the bytes
// decoded since the last full-window hand-over are not handed over. When decoder_alloc
// fails, the block's tables are released and decoder_out_of_memory does not return.
int inflate_entry() {
    decoder_state.bit_buffer = 0;
    decoder_state.bit_count = 0;
    decoder_state.window_pos = WINDOW_OUTPUT;
    decoder_state.bytes_past_end = 0;
    window_filled = false;
    int last;
    do {
        int result = decode_block(&last);
        if (result != INFLATE_OK) return result;
    } while (!last);
    // The zero bytes read past the end stand on top of the bit buffer; if fewer bits are
    // left than they brought, the stream ended inside them.
    if (decoder_state.bit_count < decoder_state.bytes_past_end * 8u) return INFLATE_BAD_DATA;
    window_to_sink(decoder_state.window_pos - WINDOW_OUTPUT);
    return INFLATE_OK;
}
