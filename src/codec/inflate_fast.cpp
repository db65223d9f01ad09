// The deflate decoder's code that runs for every output byte, built for speed: the
// window hand-over to the sink, the match copies and the symbol loop that decodes while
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
    if (n == INFLATE_WINDOW_SIZE) window_filled = true;
    const uint8_t* from = inflate_window;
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

// Copies `length` bytes from `in` to `out` as a forward byte copy would: a source that
// starts fewer than `length` bytes behind the destination repeats its own first bytes.
// When the two are at least 8 bytes apart, each 8-byte step reads bytes that no step has
// written yet, or (source behind) that are already final; the last step ends exactly at
// the copy's end, rewriting some bytes with the values they have.
static inline void copy_bytes(uint8_t* out, const uint8_t* in, uint32_t length) {
    const uint32_t gap = static_cast<uint32_t>(in < out ? out - in : in - out);
    if (gap >= 8) {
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

// Pieces end where the source or the destination reaches the window's end. Within a
// piece the result is that of a forward byte-by-byte copy, so a copy that overlaps its
// own output repeats its source.
uint32_t copy_match(uint8_t* window, uint32_t pos, uint32_t distance, uint32_t length) {
    uint32_t from = (pos - distance) & WINDOW_MASK;
    while (length > 0) {
        uint32_t piece = INFLATE_WINDOW_SIZE - (from > pos ? from : pos);
        if (piece > length) piece = length;
        length -= piece;
        // A source ahead of the destination was written in the window's last round; a
        // distance of 32768 (from == pos) copies every byte onto itself.
        if (from != pos) copy_bytes(window + pos, window + from, piece);
        pos += piece;
        from = (from + piece) & WINDOW_MASK;
        if (pos == INFLATE_WINDOW_SIZE) {
            window_to_sink(INFLATE_WINDOW_SIZE);
            pos = 0;
        }
    }
    return pos;
}

// ---- Symbols -----------------------------------------------------------------------------

// The bit buffer is topped up with two bytes at a time, and only when it holds fewer bits
// than the next step needs: a code (at most 15 bits, also through sub-tables, whose
// levels split the same code) or the extra bits that follow it. Fewer than 15 bits plus
// 16 stay within the 32-bit buffer.
//
// The input taken must not depend on where the loops change over (that is, on how the
// input was cut into blocks): the other loop pulls a byte only when a step needs more
// bits than it holds, and so takes input as far as the lookups of the codes reach (the
// table's root width, or a link's width after the root bits) and the extra bits. The
// bytes taken beyond that go back when the loop ends. Root lookups reach further with
// every symbol, so only the last one of each table counts; links are rare and noted as
// they come.
int fast_symbols(SymbolReader& r, const uint8_t* in_last, const DecodeEntry* literals,
                 const DecodeEntry* distances, uint32_t literal_bits, uint32_t distance_bits) {
    uint8_t* const window = inflate_window;
    uint8_t* const out_last = window + FAST_WINDOW_LAST;
    const uint32_t literal_mask = BIT_MASK[literal_bits];
    const uint32_t distance_mask = BIT_MASK[distance_bits];
    uint32_t buffer = r.buffer;
    uint32_t count = r.count;
    uint8_t* out = window + r.pos;
    const uint8_t* in = r.in;
    const uint8_t* reach = in;          // as far as the links and the entry state reach
    const uint8_t* literal_reach = in;    // how far the last root lookup of each table
    const uint8_t* distance_reach = in;   // reached (none yet: nothing beyond `in`)
    int result = SYMBOLS_OTHER_LOOP;

    auto top_up = [&](uint32_t n) {
        if (count < n) {
            buffer |= static_cast<uint32_t>(in[0] | in[1] << 8) << count;
            in += 2;
            count += 16;
        }
    };
    // The entry of the code at the bottom of the buffer, following links to sub-tables,
    // its bits dropped; null for an invalid code.
    auto decode = [&](const DecodeEntry* e) -> const DecodeEntry* {
        while (e->tag > TAG_LITERAL) {
            if (e->tag == TAG_INVALID) return nullptr;
            buffer >>= e->nbits;
            count -= e->nbits;
            const uint32_t width = e->tag - TAG_LINK;
            const uint8_t* end = in - ((count - width) >> 3);
            if (end > reach) reach = end;
            e = e->link + (buffer & BIT_MASK[width]);
        }
        buffer >>= e->nbits;
        count -= e->nbits;
        return e;
    };
    // A length or distance: the entry's base plus its `tag` extra bits, which are taken.
    auto base_plus_extra = [&](const DecodeEntry* e) -> uint32_t {
        top_up(e->tag);
        const uint32_t value = e->value + (buffer & BIT_MASK[e->tag]);
        buffer >>= e->tag;
        count -= e->tag;
        return value;
    };

    while (in <= in_last && out <= out_last) {
        top_up(DEFLATE_CODE_BITS);
        literal_reach = in - ((count - literal_bits) >> 3);
        const DecodeEntry* e = decode(literals + (buffer & literal_mask));
        if (!e) {
            result = INFLATE_BAD_DATA;
            break;
        }
        if (e->tag == TAG_LITERAL) {
            *out++ = static_cast<uint8_t>(e->value);
            continue;
        }
        if (e->tag == TAG_END_OF_BLOCK) {
            result = INFLATE_OK;
            break;
        }
        // Length: base plus `tag` extra bits; then the distance code and its extra bits.
        // Extra bits are taken as soon as they are looked at: where they end, the input
        // taken reaches at least as far as either reader's.
        const uint32_t length = base_plus_extra(e);
        if (!distances) {   // block without distance codes
            result = INFLATE_BAD_DATA;
            break;
        }
        top_up(DEFLATE_CODE_BITS);
        distance_reach = in - ((count - distance_bits) >> 3);
        e = decode(distances + (buffer & distance_mask));
        if (!e) {
            result = INFLATE_BAD_DATA;
            break;
        }
        const uint32_t distance = base_plus_extra(e);
        const uint32_t pos = static_cast<uint32_t>(out - window);
        if (distance <= pos) {
            // Neither the source nor the destination reaches the window's end.
            copy_bytes(out, out - distance, length);
            out += length;
        } else if (window_filled) {
            out = window + copy_match(window, pos, distance, length);
        } else {   // before the stream's first byte
            result = INFLATE_BAD_DATA;
            break;
        }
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
