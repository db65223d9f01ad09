// The deflate decoder's code that runs for every output byte, built for speed: the
// chunk hand-over to the sink, the match copies and the symbol loop that decodes while
// the input buffer holds enough bytes for a whole symbol and the window room for it.
#include "codec/inflate_internal.h"

#include <string.h>

#include "codec/codec_io.h"

const uint16_t BIT_MASK[MAX_CODE_BITS + 1] = {
    0x0000, 0x0001, 0x0003, 0x0007, 0x000F, 0x001F, 0x003F, 0x007F, 0x00FF,
    0x01FF, 0x03FF, 0x07FF, 0x0FFF, 0x1FFF, 0x3FFF, 0x7FFF, 0xFFFF};

// ---- Window and output -------------------------------------------------------------------
bool window_filled;

void window_to_sink(uint32_t n) {
    const uint8_t* from = inflate_window + WINDOW_OUTPUT;
    while (n > 0) {
        uint32_t piece = IO_BLOCK_SIZE - output_sink.count;
        if (piece > n) piece = n;
        memcpy(output_sink.cursor, from, piece);
        output_sink.cursor += piece;
        output_sink.count += piece;
        from += piece;
        n -= piece;
        if (output_sink.count == IO_BLOCK_SIZE) sink_flush();
    }
}

static_assert(uint32_t{INFLATE_CHUNK_SIZE} == uint32_t{IO_BLOCK_SIZE}, "a chunk is the sink's block");

// A chunk goes to an empty sink as it is, else through its buffer (memory mode, where
// the count runs on from where the target block needs it).
uint32_t window_next_chunk() {
    if (output_sink.count == 0 && !output_sink.memory_mode)
        sink_write_block(inflate_window + WINDOW_OUTPUT);
    else
        window_to_sink(INFLATE_CHUNK_SIZE);
    memcpy(inflate_window, inflate_window + INFLATE_CHUNK_SIZE, INFLATE_WINDOW_SIZE);
    window_filled = true;
    return WINDOW_OUTPUT;
}

// Copies `length` bytes from `in` to `out` as a forward byte copy would: a source that
// starts fewer than `length` bytes behind the destination repeats its own first bytes.
// When the two are at least 8 bytes apart, each 8-byte step reads bytes that are already
// final; the last step ends exactly at the copy's end, rewriting some bytes with the
// values they have.
static inline void copy_bytes(uint8_t* out, const uint8_t* in, uint32_t length) {
    if (out - in >= 8) {
        if (length >= 8) {
            uint32_t i = 0;
            for (; i + 8 <= length; i += 8) memcpy(out + i, in + i, 8);
            if (i < length) memcpy(out + length - 8, in + length - 8, 8);
        } else if (length >= 4) {
            memcpy(out, in, 4);
            memcpy(out + length - 4, in + length - 4, 4);
        } else {
            for (uint32_t i = 0; i < length; i++) out[i] = in[i];
        }
    } else if (in + 1 == out && length > 16) {   // shorter runs: the loop beats a call
        memset(out, *in, length);
    } else {
        for (uint32_t i = 0; i < length; i++) out[i] = in[i];
    }
}

// Pieces end where the chunk is full; the source lies in the history or the chunk, at
// the same distance after the history has moved.
uint32_t copy_match(uint8_t* window, uint32_t pos, uint32_t distance, uint32_t length) {
    while (length > 0) {
        uint32_t piece = WINDOW_END - pos;
        if (piece > length) piece = length;
        copy_bytes(window + pos, window + pos - distance, piece);
        pos += piece;
        length -= piece;
        if (pos == WINDOW_END) pos = window_next_chunk();
    }
    return pos;
}

// ---- Symbols -----------------------------------------------------------------------------

// The bit buffer is topped up a 32-bit word at a time: the word's bytes that fit go in
// whole, so that it holds 24 to 31 bits afterwards, and bits above the count repeat the
// next input bytes (the next top-up ORs the same values in). That covers a literal/length
// code (at most 15 bits, also through sub-tables, whose levels split the same code) with
// its extra bits (at most 5), or a distance code; a distance's extra bits (at most 13)
// get a top-up of their own when fewer bits are left, and so does a length or long code
// met after literals. Each top-up moves on at most three bytes and reads four from where
// it starts; four of them a symbol.
//
// The input taken must not depend on where the loops change over (that is, on how the
// input was cut into blocks): the other loop pulls a byte only when a step needs more
// bits than it holds, and so takes input as far as the lookups of the codes reach (the
// table's root width, or a link's width after the root bits) and the extra bits. The
// bytes taken beyond that go back when the loop ends. Root lookups reach further with
// every symbol, so only the last one of each table counts; links are rare and noted as
// they come.
static_assert(FAST_INPUT_MARGIN >= 3 * 3 + 4, "the fourth top-up of a symbol reads in bounds");
static_assert(DEFLATE_CODE_BITS + 5 <= 24, "a top-up covers a length code and its extra bits");
static_assert(FAST_WINDOW_LAST + 31 + 258 + 7 < INFLATE_WINDOW_ALLOC, "a match's steps fit behind it");
static_assert(2 * LITLEN_LOOKUP_BITS <= 24 && 2 * FIXED_LITLEN_LOOKUP_BITS <= 24,
              "a top-up holds two root lookups");

// LITERAL_BITS and DISTANCE_BITS: the root widths when known at compile time, else 0 (the
// arguments give them).
template <uint32_t LITERAL_BITS, uint32_t DISTANCE_BITS>
static inline __attribute__((always_inline)) int symbols_loop(
    SymbolReader& r, const uint8_t* in_last, const DecodeEntry* literals,
    const DecodeEntry* distances, uint32_t literal_bits_given, uint32_t distance_bits_given) {
    const uint32_t literal_bits = LITERAL_BITS ? LITERAL_BITS : literal_bits_given;
    const uint32_t distance_bits = DISTANCE_BITS ? DISTANCE_BITS : distance_bits_given;
    uint8_t* const window = inflate_window;
    uint8_t* const out_last = window + FAST_WINDOW_LAST;
    // Matches reach back to the stream's first byte, or anywhere in the history once a
    // chunk has been handed over (a distance is at most the history's size).
    const uint8_t* const output_start = window_filled ? window : window + WINDOW_OUTPUT;
    const uint32_t literal_mask = LITERAL_BITS ? (1u << LITERAL_BITS) - 1 : BIT_MASK[literal_bits];
    const uint32_t distance_mask = DISTANCE_BITS ? (1u << DISTANCE_BITS) - 1 : BIT_MASK[distance_bits];
    uint32_t buffer = r.buffer;
    uint32_t count = r.count;
    uint8_t* out = window + r.pos;
    const uint8_t* in = r.in;
    const uint8_t* reach = in;          // as far as the links and the entry state reach
    const uint8_t* literal_reach = in;    // how far the last root lookup of each table
    const uint8_t* distance_reach = in;   // reached (none yet: nothing beyond `in`)
    int result = SYMBOLS_OTHER_LOOP;

    auto top_up = [&]() {
        uint32_t word;
        memcpy(&word, in, 4);   // little-endian: the first byte lowest
        buffer |= word << count;
        in += (31 - count) >> 3;
        count |= 24;
    };
    auto drop = [&](uint32_t n) {
        buffer >>= n;
        count -= n;
    };
    // The entry of the code at the bottom of the buffer, following links to sub-tables,
    // its bits dropped; null for an invalid code.
    auto decode = [&](const DecodeEntry* e) -> const DecodeEntry* {
        while (e->tag > TAG_LITERAL) {
            if (e->tag == TAG_INVALID) return nullptr;
            drop(e->nbits);
            const uint32_t width = e->tag - TAG_LINK;
            const uint8_t* end = in - ((count - width) >> 3);
            if (end > reach) reach = end;
            e = e->link + (buffer & BIT_MASK[width]);
        }
        drop(e->nbits);
        return e;
    };
    // A length or distance: the entry's base plus its `tag` extra bits, which are taken.
    auto base_plus_extra = [&](const DecodeEntry* e) -> uint32_t {
        const uint32_t value = e->value + (buffer & BIT_MASK[e->tag]);
        drop(e->tag);
        return value;
    };

    while (in <= in_last && out <= out_last) {
        top_up();
        const DecodeEntry* e = literals + (buffer & literal_mask);
        // Literals straight from the root table, while the buffer holds a lookup's bits:
        // most symbols of most data. The room they take is not checked: with codes of at
        // least one bit, the at most 31 bits of a top-up make at most 31 literals, for
        // which the window has room beyond out_last. The first after a top-up needs no
        // check of the bits either: a top-up leaves at least 24 bits and a root code takes
        // at most literal_bits, so the next lookup has its bits.
        if (e->tag == TAG_LITERAL) {
            drop(e->nbits);
            *out++ = static_cast<uint8_t>(e->value);
            e = literals + (buffer & literal_mask);
            while (e->tag == TAG_LITERAL) {
                drop(e->nbits);
                *out++ = static_cast<uint8_t>(e->value);
                if (count < literal_bits) break;
                e = literals + (buffer & literal_mask);
            }
        }
        // The last root lookup was made with the bits held now, or, when its literal has
        // been taken, with that literal's bits more.
        const uint32_t lookup_count = e->tag == TAG_LITERAL ? count + e->nbits : count;
        literal_reach = in - ((lookup_count - literal_bits) >> 3);
        if (e->tag == TAG_LITERAL) continue;
        // The bits looked up stay as they are. Topped up whether needed or not: that costs
        // less than a branch that goes either way, and with 24 bits held it takes no byte.
        top_up();
        if (e->tag <= TAG_MAX_EXTRA) {   // a length from the root table: most of them
            drop(e->nbits);
        } else {
            e = decode(e);
            if (!e) {
                result = INFLATE_BAD_DATA;
                break;
            }
            if (e->tag == TAG_LITERAL) {   // a long code, from a sub-table
                *out++ = static_cast<uint8_t>(e->value);
                continue;
            }
            if (e->tag == TAG_END_OF_BLOCK) {
                result = INFLATE_OK;
                break;
            }
        }
        // Length: base plus `tag` extra bits; then the distance code and its extra bits.
        // Extra bits are taken as soon as they are looked at: where they end, the input
        // taken reaches at least as far as either reader's.
        const uint32_t length = base_plus_extra(e);
        top_up();
        distance_reach = in - ((count - distance_bits) >> 3);
        e = distances + (buffer & distance_mask);
        if (e->tag <= TAG_MAX_EXTRA) {   // a distance from the root table
            drop(e->nbits);
        } else if (!(e = decode(e))) {
            result = INFLATE_BAD_DATA;
            break;
        }
        if (count < e->tag) top_up();
        const uint32_t distance = base_plus_extra(e);
        if (distance > static_cast<uint32_t>(out - output_start)) {
            result = INFLATE_BAD_DATA;   // before the stream's first byte
            break;
        }
        // Copied in steps of 8 or 4 bytes, each reading only bytes already final, up to 7
        // bytes beyond the match: those lie ahead of the output, not in the history, and
        // the window has slack for them.
        const uint8_t* from = out - distance;
        uint8_t* const end = out + length;
        if (distance >= 8) {
            do {
                memcpy(out, from, 8);
                out += 8;
                from += 8;
            } while (out < end);
        } else if (distance >= 4) {
            do {
                memcpy(out, from, 4);
                out += 4;
                from += 4;
            } while (out < end);
        } else if (distance == 1) {
            const uint32_t run = *from * 0x01010101u;
            do {
                memcpy(out, &run, 4);
                out += 4;
            } while (out < end);
        } else {
            do *out++ = *from++; while (out < end);
        }
        out = end;
    }
    // Give back what the byte-wise reader would not have taken; bits already used were
    // taken by both.
    const uint8_t* ends[3] = {in - (count >> 3), literal_reach, distance_reach};
    for (const uint8_t* end : ends)
        if (end > reach) reach = end;
    count -= static_cast<uint32_t>(in - reach) * 8;
    r.buffer = count < 32 ? buffer & ((1u << count) - 1) : buffer;
    r.count = count;
    r.pos = static_cast<uint32_t>(out - window);
    r.in = reach;
    return result;
}

// Dynamic blocks' codes nearly always reach the requested root widths: their loop has the
// widths as constants, which frees registers on the i486.
int fast_symbols(SymbolReader& r, const uint8_t* in_last, const DecodeEntry* literals,
                 const DecodeEntry* distances, uint32_t literal_bits, uint32_t distance_bits) {
    // A block without distance codes gets a table whose one entry is an invalid code.
    static const DecodeEntry no_distances[1] = {{TAG_INVALID, 0, {0}}};
    if (!distances) {
        distances = no_distances;
        distance_bits = 0;
    }
    if (literal_bits == LITLEN_LOOKUP_BITS && distance_bits == DIST_LOOKUP_BITS)
        return symbols_loop<LITLEN_LOOKUP_BITS, DIST_LOOKUP_BITS>(r, in_last, literals, distances,
                                                                  literal_bits, distance_bits);
    return symbols_loop<0, 0>(r, in_last, literals, distances, literal_bits, distance_bits);
}
