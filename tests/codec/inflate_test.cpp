// The deflate decoder against zlib and against hand-made bit streams.
#include "codec/inflate.h"

#include <gtest/gtest.h>
#include <stdint.h>
#include <zlib.h>

#include <algorithm>
#include <string>
#include <vector>

#include "bit_writer.h"
#include "codec/codec_io.h"
#include "harness.h"

namespace {

const size_t SLICES[] = {0, 1, 2, 7};   // 0 = the whole input in one refill

Bytes text(size_t n, uint32_t seed) {
    static const char* const words[] = {"the ", "archive ", "folder ", "unzip ", "data ",
                                        "of ", "a ", "self-extracting ", "window ", "\n",
                                        "password ", "entry ", "CRC ", "block ", ", "};
    Bytes out;
    uint32_t x = seed;
    while (out.size() < n) {
        x = x * 1103515245u + 12345u;
        const char* w = words[(x >> 16) % 15];
        out.insert(out.end(), w, w + strlen(w));
    }
    out.resize(n);
    return out;
}

Bytes noise(size_t n, uint32_t seed) {
    Bytes out(n);
    uint32_t x = seed;
    for (uint8_t& b : out) {
        x = x * 1664525u + 1013904223u;
        b = static_cast<uint8_t>(x >> 24);
    }
    return out;
}

// Records of small integers with runs of zeros, like program data.
Bytes records(size_t n, uint32_t seed) {
    Bytes out;
    uint32_t x = seed;
    while (out.size() < n) {
        x = x * 1103515245u + 12345u;
        uint32_t v = (x >> 16) & 0x3FF;
        const uint8_t rec[8] = {static_cast<uint8_t>(v), static_cast<uint8_t>(v >> 8), 0, 0,
                                0x8B, static_cast<uint8_t>(0x40 + (v & 7)), 0, 0};
        out.insert(out.end(), rec, rec + ((x >> 8) & 1 ? 8 : 4));
    }
    out.resize(n);
    return out;
}

// Runs of 100 to 400 equal bytes between short stretches of noise: long matches that
// start anywhere in the window, many of them crossing its end.
Bytes runs(size_t n, uint32_t seed) {
    Bytes out;
    uint32_t x = seed;
    while (out.size() < n) {
        x = x * 1664525u + 1013904223u;
        out.insert(out.end(), 100 + (x >> 8) % 301, static_cast<uint8_t>(x >> 24));
        for (uint32_t i = (x >> 4) % 9; i > 0; i--) out.push_back(static_cast<uint8_t>(x >> (i + 2)));
    }
    out.resize(n);
    return out;
}

Bytes concat(Bytes a, const Bytes& b) {
    a.insert(a.end(), b.begin(), b.end());
    return a;
}

Bytes str(const char* s) { return Bytes(s, s + strlen(s)); }

// ---- Differential test against zlib ---------------------------------------------------

struct Sample {
    std::string name;
    Bytes data;
    int level, strategy, window_bits, mem_level;
    bool all_slices;
};

std::vector<Sample> samples() {
    std::vector<Sample> s;
    const Bytes mixed = concat(concat(text(40000, 1), records(40000, 2)), noise(20000, 3));
    for (int level = 0; level <= 9; level++)
        s.push_back({"mixed level " + std::to_string(level), mixed, level, Z_DEFAULT_STRATEGY, 15, 8, true});
    s.push_back({"text filtered", text(60000, 4), 6, Z_FILTERED, 15, 8, true});
    s.push_back({"text huffman only", text(60000, 5), 9, Z_HUFFMAN_ONLY, 15, 8, true});
    s.push_back({"records rle", records(60000, 6), 9, Z_RLE, 15, 8, true});
    s.push_back({"text fixed blocks", text(60000, 7), 9, Z_FIXED, 15, 8, true});
    s.push_back({"records fixed blocks", records(60000, 8), 9, Z_FIXED, 15, 8, true});
    s.push_back({"text small blocks", text(50000, 9), 9, Z_DEFAULT_STRATEGY, 15, 1, true});
    s.push_back({"text small window", text(50000, 10), 9, Z_DEFAULT_STRATEGY, 9, 8, true});
    s.push_back({"noise", noise(70000, 11), 9, Z_DEFAULT_STRATEGY, 15, 8, true});
    s.push_back({"long runs", runs(300000, 19), 6, Z_DEFAULT_STRATEGY, 15, 8, true});
    s.push_back({"long runs fixed blocks", runs(100000, 20), 6, Z_FIXED, 15, 8, true});
    s.push_back({"empty", Bytes(), 6, Z_DEFAULT_STRATEGY, 15, 8, true});
    s.push_back({"one byte", str("x"), 6, Z_DEFAULT_STRATEGY, 15, 8, true});
    s.push_back({"one byte stored", str("x"), 0, Z_DEFAULT_STRATEGY, 15, 8, true});
    s.push_back({"32767 bytes", text(32767, 12), 6, Z_DEFAULT_STRATEGY, 15, 8, true});
    s.push_back({"32768 bytes", text(32768, 13), 6, Z_DEFAULT_STRATEGY, 15, 8, true});
    s.push_back({"32769 bytes", text(32769, 14), 6, Z_DEFAULT_STRATEGY, 15, 8, true});
    s.push_back({"32768 zeros", Bytes(32768, 0), 9, Z_DEFAULT_STRATEGY, 15, 8, true});
    s.push_back({"65536 bytes stored", noise(65536, 15), 0, Z_DEFAULT_STRATEGY, 15, 8, true});
    const Bytes large = concat(concat(text(600000, 16), records(500000, 17)), noise(100000, 18));
    s.push_back({"1.2 MiB level 1", large, 1, Z_DEFAULT_STRATEGY, 15, 8, false});
    s.push_back({"1.2 MiB level 9", large, 9, Z_DEFAULT_STRATEGY, 15, 8, false});
    return s;
}

TEST(InflateVersusZlib, Corpus) {
    for (const Sample& sample : samples()) {
        const Bytes stream = zlib_deflate(sample.data, sample.level, sample.strategy,
                                          sample.window_bits, sample.mem_level);
        Bytes control;
        ASSERT_TRUE(zlib_inflate(stream, &control)) << sample.name;
        ASSERT_EQ(control, sample.data) << sample.name;
        for (size_t slice : SLICES) {
            if (!sample.all_slices && slice != 0 && slice != 7) continue;
            InflateRun run = run_inflate(stream, HarnessOptions{slice});
            SCOPED_TRACE(sample.name + ", slice " + std::to_string(slice));
            EXPECT_EQ(run.result, 0);
            EXPECT_TRUE(run.output == sample.data);
            EXPECT_EQ(run.tables_left, 0u);
            // Every byte of the stream is used, and at most one request goes past it.
            EXPECT_EQ(run.consumed, stream.size());
            EXPECT_LE(run.past_end, 1u);
        }
        // Bytes behind the stream: at most one of them is taken, nothing changes.
        const Bytes trailed = concat(stream, str("TRAILER"));
        InflateRun run = run_inflate(trailed, HarnessOptions{3});
        EXPECT_EQ(run.result, 0) << sample.name;
        EXPECT_TRUE(run.output == sample.data) << sample.name;
        EXPECT_LE(run.consumed, stream.size() + 1) << sample.name;
        EXPECT_EQ(run.past_end, 0u) << sample.name;
    }
}

// Every proper prefix of a stream runs past its source and must end non-zero, handing
// over nothing but full chunks.
TEST(InflateTruncated, EveryPrefixFails) {
    const Bytes data = concat(text(30000, 20), records(45000, 21));
    const Bytes streams[] = {
        zlib_deflate(data, 6), zlib_deflate(text(3000, 22), 9, Z_FIXED),
        zlib_deflate(text(700, 23), 0), zlib_deflate(text(5000, 24), 9, Z_DEFAULT_STRATEGY, 15, 1)};
    for (const Bytes& stream : streams) {
        for (size_t n = 0; n < stream.size(); n += (n < 600 ? 1 : 97)) {
            const Bytes prefix(stream.begin(), stream.begin() + n);
            InflateRun run = run_inflate(prefix, HarnessOptions{5});
            ASSERT_NE(run.result, 0) << "prefix " << n << " of " << stream.size();
            ASSERT_EQ(run.output.size() % INFLATE_CHUNK_SIZE, 0u);
            ASSERT_LE(run.output.size(), data.size());
            ASSERT_EQ(run.tables_left, 0u);
            ASSERT_LE(run.past_end, 3u);
        }
    }
}

// ---- Hand-made streams ---------------------------------------------------------------

const int CL_ORDER[19] = {16, 17, 18, 0, 8, 7, 9, 6, 10, 5, 11, 4, 12, 3, 13, 2, 14, 1, 15};

// Complete code-length code used when the code-length code is not under test:
// symbols 0..12 get 4 bits, 13..18 get 5 bits.
const std::vector<int> CL_PLAIN = {4, 4, 4, 4, 4, 4, 4, 4, 4, 4, 4, 4, 4, 5, 5, 5, 5, 5, 5};

// Header of a dynamic block up to and including the code-length code lengths.
void dynamic_header(BitWriter& w, bool final, int litlen_count, int dist_count,
                    const std::vector<int>& cl_lengths, int cl_count = 19) {
    w.bits(final, 1);                   /* BFINAL */
    w.bits(2, 2);                       /* BTYPE: dynamic */
    w.bits(litlen_count - 257, 5);      /* HLIT */
    w.bits(dist_count - 1, 5);          /* HDIST */
    w.bits(cl_count - 4, 4);            /* HCLEN */
    for (int i = 0; i < cl_count; i++)
        w.bits(cl_lengths[CL_ORDER[i]], 3);   /* code-length code length, in CL_ORDER */
}

// Code lengths written one code-length symbol each, with the CL_PLAIN code.
void plain_lengths(BitWriter& w, const std::vector<int>& lengths) {
    Code cl(CL_PLAIN);
    for (int len : lengths) cl.put(w, len);
}

// Literal/length lengths giving the listed symbols the listed lengths, all others 0.
std::vector<int> lengths_of(size_t count, std::initializer_list<std::pair<int, int>> codes) {
    std::vector<int> l(count, 0);
    for (auto& c : codes) l[c.first] = c.second;
    return l;
}

// A complete dynamic block header for the given codes; returns the codes to write with.
std::pair<Code, Code> dynamic_block(BitWriter& w, bool final, const std::vector<int>& litlen,
                                    const std::vector<int>& dist) {
    dynamic_header(w, final, static_cast<int>(litlen.size()), static_cast<int>(dist.size()), CL_PLAIN);
    plain_lengths(w, litlen);
    plain_lengths(w, dist);
    return {Code(litlen), Code(dist)};
}

struct Row {
    std::string name;
    Bytes stream;
    int result;
    Bytes output;
    size_t max_past_end = 1;         // requests past the end allowed
    const Bytes* window = nullptr;   // window before the stream
    int max_allocations = INT32_MAX; // tables the run may allocate
    size_t padding = 0;              // bytes behind the stream, never taken
};

Bytes pattern_window() {
    Bytes w(INFLATE_WINDOW_SIZE);
    for (size_t i = 0; i < w.size(); i++) w[i] = static_cast<uint8_t>(i * 13 + (i >> 8));
    return w;
}

// Distances measured against the stream's own output: as far back as the output goes is
// a copy, one byte further is damaged data, whatever the window holds from before the
// stream (zeros, or an earlier stream's output). Each stream is followed by padding, so
// that whole input also reaches the far distance in the loop that decodes from a full
// input buffer, while input in slices reaches it in the byte-wise loop.
struct DistanceCase {
    const char* name;
    uint32_t literals;   // literals before the match: the stream's output so far
    uint32_t distance;   // 1..24 (distance codes 0..8)
};
const DistanceCase DISTANCE_CASES[] = {
    {"as far back as the output", 2, 2},
    {"one byte before the output", 2, 3},
    {"before an empty output", 0, 1},
    {"far before the output", 5, 24},
};

enum { DISTANCE_PADDING = 16 };

// The fixed-block stream of a case: `literals` literals, a match of length 4, the end;
// DISTANCE_PADDING zero bytes behind it.
Bytes distance_stream(const DistanceCase& c) {
    BitWriter w;
    w.bits(1, 1);                       /* BFINAL */
    w.bits(1, 2);                       /* BTYPE: fixed */
    for (uint32_t i = 0; i < c.literals; i++)
        FixedCode::literal(w, 'k' + i); /* literals 'k', 'l', ... */
    FixedCode::literal(w, 258);         /* length 4 */
    // Distance code of c.distance (RFC 1951 3.2.5): codes 0..3 are distances 1..4, then
    // two codes per extra bit.
    static const uint32_t BASES[] = {1, 2, 3, 4, 5, 7, 9, 13, 17, 25};
    uint32_t code = 0;
    while (BASES[code + 1] <= c.distance) code++;
    const uint32_t extra = code < 4 ? 0 : (code - 2) / 2;
    FixedCode::distance(w, static_cast<int>(code));          /* distance code */
    w.bits(c.distance - BASES[code], static_cast<int>(extra)); /* its extra bits */
    FixedCode::literal(w, 256);         /* end of block */
    for (int i = 0; i < DISTANCE_PADDING; i++) w.byte(0);   /* padding, never needed */
    return w.bytes;
}

std::vector<Row> distance_rows() {
    static const Bytes window = pattern_window();
    std::vector<Row> rows;
    for (const DistanceCase& c : DISTANCE_CASES) {
        const Bytes stream = distance_stream(c);
        Bytes expected;
        for (uint32_t i = 0; i < c.literals; i++) expected.push_back(static_cast<uint8_t>('k' + i));
        const bool inside = c.distance <= c.literals;
        for (uint32_t i = 0; inside && i < 4; i++) expected.push_back(expected[expected.size() - c.distance]);
        for (const Bytes* before : {static_cast<const Bytes*>(nullptr), &window}) {
            Row row{std::string("distance ") + c.name + (before ? ", earlier window" : ", zero window"),
                    stream, inside ? 0 : 1, inside ? expected : Bytes()};
            row.window = before;
            row.padding = DISTANCE_PADDING;
            rows.push_back(row);
        }
    }
    return rows;
}

std::vector<Row> edge_rows() {
    std::vector<Row> rows;
    auto add = [&](std::string name, BitWriter& w, int result, Bytes output) {
        rows.push_back({std::move(name), w.bytes, result, std::move(output)});
        return &rows.back();
    };
    // Literal/length code of 'a', 'b', end of block and length 3, two bits each.
    const auto abl = lengths_of(258, {{'a', 2}, {'b', 2}, {256, 2}, {257, 2}});

    {
        BitWriter w;
        w.bits(1, 1);                   /* BFINAL */
        w.bits(1, 2);                   /* BTYPE: fixed */
        FixedCode::literal(w, 256);     /* end of block */
        add("fixed block with only an end-of-block code", w, 0, {});
    }
    {
        BitWriter w;
        w.bits(1, 1);                   /* BFINAL */
        w.bits(0, 2);                   /* BTYPE: stored */
        w.align();
        w.bits(0, 16);                  /* LEN */
        w.bits(0xFFFF, 16);             /* NLEN */
        add("stored block of length 0", w, 0, {});
    }
    {
        BitWriter w;
        w.bits(1, 1);                   /* BFINAL */
        w.bits(0, 2);                   /* BTYPE: stored */
        w.align();
        w.bits(5, 16);                  /* LEN */
        w.bits(5, 16);                  /* NLEN: equal to LEN, not its complement */
        for (char c : std::string("hello")) w.byte(static_cast<uint8_t>(c));
        add("stored block whose NLEN equals LEN", w, 1, {});
    }
    {
        BitWriter w;
        w.bits(0, 1);                   /* BFINAL: no */
        w.bits(1, 2);                   /* BTYPE: fixed */
        FixedCode::literal(w, 'x');     /* literal 'x' */
        FixedCode::literal(w, 256);     /* end of block */
        w.bits(0, 1);                   /* BFINAL: no */
        w.bits(0, 2);                   /* BTYPE: stored */
        w.align();
        w.bits(3, 16);                  /* LEN */
        w.bits(0xFFFC, 16);             /* NLEN */
        for (char c : std::string("abc")) w.byte(static_cast<uint8_t>(c));
        w.bits(1, 1);                   /* BFINAL */
        w.bits(1, 2);                   /* BTYPE: fixed */
        FixedCode::literal(w, 'd');     /* literal 'd' */
        FixedCode::literal(w, 256);     /* end of block */
        add("fixed, stored and fixed blocks", w, 0, str("xabcd"));
    }
    {
        BitWriter w;
        w.bits(1, 1);                   /* BFINAL */
        w.bits(3, 2);                   /* BTYPE: reserved */
        add("block type 3", w, 2, {});
    }
    for (int hlit : {30, 31}) {
        BitWriter w;
        w.bits(1, 1);                   /* BFINAL */
        w.bits(2, 2);                   /* BTYPE: dynamic */
        w.bits(hlit, 5);                /* HLIT: 287 or 288 codes */
        w.bits(0, 5);                   /* HDIST */
        w.bits(15, 4);                  /* HCLEN; no code-length code lengths follow */
        add("HLIT " + std::to_string(hlit), w, 1, {})->max_past_end = 0;
    }
    for (int hdist : {30, 31}) {
        BitWriter w;
        w.bits(1, 1);                   /* BFINAL */
        w.bits(2, 2);                   /* BTYPE: dynamic */
        w.bits(0, 5);                   /* HLIT */
        w.bits(hdist, 5);               /* HDIST: 31 or 32 codes */
        w.bits(15, 4);                  /* HCLEN; no code-length code lengths follow */
        add("HDIST " + std::to_string(hdist), w, 1, {})->max_past_end = 0;
    }
    {
        BitWriter w;
        /* code-length code: all 19 symbols of one bit */
        dynamic_header(w, true, 257, 1, std::vector<int>(19, 1));
        add("over-subscribed code-length code", w, 2, {})->max_past_end = 0;
    }
    {
        BitWriter w;
        /* code-length code: only symbols 0 and 8, two bits each */
        dynamic_header(w, true, 257, 1, lengths_of(19, {{0, 2}, {8, 2}}));
        add("incomplete code-length code", w, 1, {})->max_past_end = 0;
    }
    {
        BitWriter w;
        /* code-length code: the four lengths given are all 0 */
        dynamic_header(w, true, 257, 1, std::vector<int>(19, 0), 4);
        w.bits(0, 7);                   /* what a code-length symbol would be */
        add("empty code-length code", w, 1, {})->max_past_end = 0;
    }
    {
        BitWriter w;
        /* code-length code: symbol 8 alone, one bit (code 0) */
        dynamic_header(w, true, 257, 1, lengths_of(19, {{8, 1}}));
        w.code(1, 1);                   /* the unused one-bit pattern */
        add("unused pattern of a one-bit code-length code", w, 1, {})->max_past_end = 0;
    }
    {
        BitWriter w;
        dynamic_header(w, true, 258, 1, CL_PLAIN);
        /* literal/length: 'a', 'b', 256 of one bit: three codes in a space of two */
        plain_lengths(w, lengths_of(258, {{'a', 1}, {'b', 1}, {256, 1}}));
        plain_lengths(w, {1});          /* distance code 0 */
        add("over-subscribed literal/length code", w, 2, {});
    }
    {
        BitWriter w;
        dynamic_header(w, true, 258, 1, CL_PLAIN);
        /* literal/length: 'a' of one bit, 256 of two bits: a quarter unused */
        plain_lengths(w, lengths_of(258, {{'a', 1}, {256, 2}}));
        plain_lengths(w, {1});          /* distance code 0 */
        add("incomplete literal/length code", w, 1, {});
    }
    for (int lone : {int('a'), 256}) {
        BitWriter w;
        dynamic_header(w, true, 258, 1, CL_PLAIN);
        /* literal/length: one code of 15 bits, refused before a 32768-entry table exists */
        plain_lengths(w, lengths_of(258, {{lone, 15}}));
        plain_lengths(w, {1});          /* distance code 0 */
        add("lone 15-bit literal/length code " + std::to_string(lone), w, 1, {})
            ->max_allocations = 1;      /* the code-length table only */
    }
    {
        BitWriter w;
        dynamic_header(w, true, 258, 2, CL_PLAIN);
        plain_lengths(w, lengths_of(258, {{'a', 1}, {256, 1}}));
        plain_lengths(w, {0, 15});      /* distance: one code of 15 bits */
        add("lone 15-bit distance code", w, 1, {})
            ->max_allocations = 2;      /* the code-length and literal/length tables */
    }
    {
        BitWriter w;
        dynamic_header(w, true, 258, 3, CL_PLAIN);
        plain_lengths(w, abl);
        plain_lengths(w, {1, 1, 1});    /* distance: three codes of one bit */
        add("over-subscribed distance code", w, 2, {});
    }
    {
        BitWriter w;
        dynamic_header(w, true, 258, 1, CL_PLAIN);
        plain_lengths(w, abl);
        plain_lengths(w, {2});          /* distance: a single code of two bits */
        add("single distance code of two bits", w, 1, {});
    }
    {
        BitWriter w;
        auto codes = dynamic_block(w, true, abl, {1});   /* distance: single one-bit code */
        codes.first.put(w, 'a');        /* literal 'a' */
        codes.first.put(w, 257);        /* length 3 */
        codes.second.put(w, 0);         /* distance code 0: distance 1 */
        codes.first.put(w, 'b');        /* literal 'b' */
        codes.first.put(w, 256);        /* end of block */
        add("single one-bit distance code", w, 0, str("aaaab"));
    }
    {
        BitWriter w;
        auto codes = dynamic_block(w, true, abl, {1});   /* distance: single one-bit code */
        codes.first.put(w, 'a');        /* literal 'a' */
        codes.first.put(w, 257);        /* length 3 */
        w.code(1, 1);                   /* the unused distance pattern */
        codes.first.put(w, 256);        /* end of block */
        add("unused pattern of a one-bit distance code", w, 1, {});
    }
    {
        BitWriter w;
        auto codes = dynamic_block(w, true, abl, {0});   /* HDIST 0, length 0: no distance codes */
        codes.first.put(w, 'b');        /* literal 'b' */
        codes.first.put(w, 'a');        /* literal 'a' */
        codes.first.put(w, 256);        /* end of block */
        add("no distance codes, literals only", w, 0, str("ba"));
    }
    {
        BitWriter w;
        auto codes = dynamic_block(w, true, abl, {0});   /* no distance codes */
        codes.first.put(w, 'b');        /* literal 'b' */
        codes.first.put(w, 257);        /* length 3, but no distance code exists */
        codes.first.put(w, 256);        /* end of block */
        add("no distance codes, a length symbol", w, 1, {});
    }
    {
        BitWriter w;
        dynamic_header(w, true, 258, 1, CL_PLAIN);
        Code cl(CL_PLAIN);
        cl.put(w, 16);                  /* repeat the previous length: none yet, so 0 */
        w.bits(3, 2);                   /* repeat count 3 + 3: symbols 0..5 */
        // Symbols 6..257: 'a' of one bit, 256 and 257 of two. Any length but 0 for
        // symbols 0..5 would over-subscribe the code.
        std::vector<int> litlen = lengths_of(258, {{'a', 1}, {256, 2}, {257, 2}});
        plain_lengths(w, std::vector<int>(litlen.begin() + 6, litlen.end()));
        plain_lengths(w, {1});          /* distance code 0 */
        Code lit(litlen);
        lit.put(w, 'a');                /* literal 'a' */
        lit.put(w, 256);                /* end of block */
        add("repeat 16 as the first code-length symbol", w, 0, str("a"));
    }
    {
        BitWriter w;
        dynamic_header(w, true, 258, 1, CL_PLAIN);   /* 259 lengths in all */
        Code cl(CL_PLAIN);
        cl.put(w, 18);                  /* zeros for symbols 0..137 */
        w.bits(127, 7);                 /* repeat count 11 + 127 */
        cl.put(w, 18);                  /* zeros for symbols 138..255 */
        w.bits(107, 7);                 /* repeat count 11 + 107 */
        cl.put(w, 1);                   /* symbol 256: length 1 */
        cl.put(w, 16);                  /* repeat length 1 three times: 257, distance 0, */
        w.bits(0, 2);                   /* and one past the end; repeat count 3 + 0 */
        w.code(0, 1);                   /* end of block, were the lengths accepted */
        add("code-length repeat past the end", w, 1, {})->max_past_end = 0;
    }
    {
        BitWriter w;
        dynamic_header(w, true, 258, 4, CL_PLAIN);
        plain_lengths(w, abl);
        Code cl(CL_PLAIN);
        cl.put(w, 1);                   /* distance code 0: length 1 */
        cl.put(w, 17);                  /* zeros for distance codes 1..3, ending at the last */
        w.bits(0, 3);                   /* repeat count 3 + 0 */
        Code lit(abl);
        lit.put(w, 'b');                /* literal 'b' */
        lit.put(w, 257);                /* length 3 */
        w.code(0, 1);                   /* distance code 0: distance 1 */
        lit.put(w, 256);                /* end of block */
        add("code-length repeat ending at the last length", w, 0, str("bbbb"));
    }
    for (int symbol : {286, 287}) {
        BitWriter w;
        w.bits(1, 1);                   /* BFINAL */
        w.bits(1, 2);                   /* BTYPE: fixed */
        FixedCode::literal(w, 'q');     /* literal 'q' */
        FixedCode::literal(w, symbol);  /* symbol 286 or 287: no such length */
        w.bits(0, 5);                   /* what a distance code would be */
        FixedCode::literal(w, 256);     /* end of block */
        add("fixed symbol " + std::to_string(symbol), w, 1, {});
    }
    for (int code : {30, 31}) {
        BitWriter w;
        w.bits(1, 1);                   /* BFINAL */
        w.bits(1, 2);                   /* BTYPE: fixed */
        FixedCode::literal(w, 'q');     /* literal 'q' */
        FixedCode::literal(w, 257);     /* length 3 */
        FixedCode::distance(w, code);   /* distance code 30 or 31: no such distance */
        FixedCode::literal(w, 256);     /* end of block */
        add("fixed distance code " + std::to_string(code), w, 1, {});
    }
    {
        BitWriter w;
        w.bits(1, 1);                   /* BFINAL */
        w.bits(1, 2);                   /* BTYPE: fixed */
        FixedCode::literal(w, 'z');     /* literal 'z' */
        FixedCode::literal(w, 285);     /* length 258 */
        FixedCode::distance(w, 0);      /* distance 1 */
        FixedCode::literal(w, 256);     /* end of block */
        add("length 258 at distance 1", w, 0, Bytes(259, 'z'));
    }
    {
        const Bytes first = noise(INFLATE_WINDOW_SIZE, 30);
        BitWriter w;
        w.bits(0, 1);                   /* BFINAL: no */
        w.bits(0, 2);                   /* BTYPE: stored */
        w.align();
        w.bits(INFLATE_WINDOW_SIZE, 16);            /* LEN */
        w.bits(~INFLATE_WINDOW_SIZE & 0xFFFF, 16);  /* NLEN */
        for (uint8_t b : first) w.byte(b);
        w.bits(1, 1);                   /* BFINAL */
        w.bits(1, 2);                   /* BTYPE: fixed */
        FixedCode::literal(w, 258);     /* length 4 */
        FixedCode::distance(w, 29);     /* distance code 29: 24577 + 13 extra bits */
        w.bits(8191, 13);               /* distance 32768 */
        FixedCode::literal(w, 256);     /* end of block */
        add("distance 32768", w, 0, concat(first, Bytes(first.begin(), first.begin() + 4)));
    }
    for (const Row& row : distance_rows()) rows.push_back(row);
    return rows;
}

TEST(InflateEdgeCases, Table) {
    for (const Row& row : edge_rows()) {
        for (size_t slice : SLICES) {
            SCOPED_TRACE(row.name + ", slice " + std::to_string(slice));
            HarnessOptions options;
            options.slice = slice;
            options.window = row.window;
            InflateRun run = run_inflate(row.stream, options);
            EXPECT_EQ(run.result, row.result);
            EXPECT_TRUE(run.output == row.output) << run.output.size() << " bytes";
            EXPECT_EQ(run.tables_left, 0u);
            EXPECT_LE(run.allocations, row.max_allocations);
            EXPECT_LE(run.past_end, row.max_past_end);
            if (row.result == 0) EXPECT_EQ(run.consumed, row.stream.size() - row.padding);
        }
    }
}

// zlib decodes the same distance streams alike: it refuses exactly the distances that
// reach before the output, as "invalid distance too far back".
TEST(InflateVersusZlib, DistancesBeforeTheOutput) {
    for (const DistanceCase& c : DISTANCE_CASES) {
        Bytes out;
        std::string error;
        const bool accepted = zlib_inflate(distance_stream(c), &out, &error);
        EXPECT_EQ(accepted, c.distance <= c.literals) << c.name;
        EXPECT_EQ(error, accepted ? "" : "invalid distance too far back") << c.name;
        EXPECT_EQ(run_inflate(distance_stream(c)).result, accepted ? 0 : 1) << c.name;
    }
}

// A full chunk goes to the sink as it fills, before anything after its last byte is
// read; the sink writes a block as soon as it holds one, and the rest at the end.
TEST(InflateHandOver, FullChunkGoesFirst) {
    static_assert(IO_BLOCK_SIZE == INFLATE_CHUNK_SIZE, "a chunk makes a block");
    for (size_t size : {size_t(IO_BLOCK_SIZE), size_t(IO_BLOCK_SIZE + 1)}) {
        const Bytes data = noise(size, 40);
        BitWriter w;
        for (size_t at = 0; at < size;) {
            const size_t len = std::min(size - at, size_t(INFLATE_WINDOW_SIZE));
            w.bits(0, 1);                   /* BFINAL: no */
            w.bits(0, 2);                   /* BTYPE: stored */
            w.align();
            w.bits(static_cast<uint32_t>(len), 16);           /* LEN */
            w.bits(~static_cast<uint32_t>(len) & 0xFFFF, 16); /* NLEN */
            for (size_t i = at; i < at + len; i++) w.byte(data[i]);
            at += len;
        }
        w.bits(1, 1);                   /* BFINAL */
        w.bits(1, 2);                   /* BTYPE: fixed */
        FixedCode::literal(w, 256);     /* end of block */
        // Two stored blocks of 32 KiB each: header, LEN, NLEN and the data, twice.
        const size_t block_end = 2 * (5 + INFLATE_WINDOW_SIZE);
        InflateRun run = run_inflate(w.bytes, HarnessOptions{1});
        EXPECT_EQ(run.result, 0);
        EXPECT_TRUE(run.output == data);
        ASSERT_EQ(run.flush_consumed.size(), 1u);   // one chunk, one block
        EXPECT_EQ(run.flush_consumed[0], block_end) << size;
    }
}

TEST(InflateHandOver, WindowToSinkFillsTheSinkBuffer) {
    const Bytes window = pattern_window();
    const uint32_t W = INFLATE_WINDOW_SIZE, B = IO_BLOCK_SIZE;
    struct Case {
        uint32_t buffered, n;
        size_t flushes;
    } cases[] = {{0, 0, 0}, {100, 0, 0}, {0, W, 0}, {0, W - 1, 0}, {1, W, 0}, {B - W, W, 1},
                 {B - W + 1, W - 1, 1}, {B - W + 1, W, 1}, {B - 1, 1, 1}, {B - 100, 5000, 1}};
    for (const Case& c : cases) {
        InflateRun run = run_window_to_sink(window, c.buffered, c.n);
        Bytes expected(c.buffered, 0xEE);
        expected.insert(expected.end(), window.begin(), window.begin() + c.n);
        EXPECT_TRUE(run.output == expected) << c.buffered << "+" << c.n;
        EXPECT_EQ(run.flush_consumed.size(), c.flushes) << c.buffered << "+" << c.n;
        // The cursor stands after the buffered bytes.
        EXPECT_EQ(static_cast<size_t>(run.result), (c.buffered + c.n) % IO_BLOCK_SIZE);
    }
}

// A failing block stops the stream: later blocks are not read and only full chunks
// reached the sink.
TEST(InflateFailure, LaterBlocksAreNotRead) {
    const Bytes data = noise(70000, 50);
    BitWriter w;
    for (uint32_t part : {40000u, 30000u}) {
        w.bits(0, 1);                   /* BFINAL: no */
        w.bits(0, 2);                   /* BTYPE: stored */
        w.align();
        w.bits(part, 16);               /* LEN */
        w.bits(~part & 0xFFFF, 16);     /* NLEN */
        const size_t at = part == 40000u ? 0 : 40000;
        for (size_t i = at; i < at + part; i++) w.byte(data[i]);
    }
    w.bits(0, 1);                       /* BFINAL: no */
    w.bits(3, 2);                       /* BTYPE: reserved */
    const size_t failing_end = w.bytes.size();
    for (int i = 0; i < 20; i++) w.byte(0xFF);   /* never read */
    for (size_t slice : SLICES) {
        InflateRun run = run_inflate(w.bytes, HarnessOptions{slice ? slice : 1});
        EXPECT_EQ(run.result, 2);
        EXPECT_TRUE(run.output == Bytes(data.begin(), data.begin() + INFLATE_CHUNK_SIZE));
        EXPECT_EQ(run.consumed, failing_end);
    }
}

// Allocation failure at every allocation in turn: decoder_out_of_memory is reached and no
// table stays allocated; past the last allocation the stream decodes. Fixed blocks take
// nothing from the allocator: their tables are built once, in static storage.
TEST(InflateOutOfMemory, EveryAllocationFails) {
    const Bytes data = concat(text(20000, 60), records(8000, 61));
    const Bytes few = records(3000, 62);
    const struct {
        Bytes stream;
        const Bytes* data;
        int least_failing;   // the first allocation whose failure lets the stream decode
    } cases[] = {
        {zlib_deflate(data, 9, Z_DEFAULT_STRATEGY, 15, 1), &data, 4},   // many dynamic blocks
        {zlib_deflate(data, 6, Z_FIXED), &data, 1},                     // fixed blocks only
        {zlib_deflate(few, 9), &few, 4}};                               // one dynamic block
    for (const auto& c : cases) {
        int n = 1;
        for (;; n++) {
            HarnessOptions options;
            options.fail_allocation = n;
            InflateRun run = run_inflate(c.stream, options);
            ASSERT_EQ(run.tables_left, 0u) << "failing allocation " << n;
            if (!run.out_of_memory) {
                EXPECT_EQ(run.result, 0);
                EXPECT_TRUE(run.output == *c.data);
                EXPECT_EQ(run.allocations, n - 1);
                break;
            }
            ASSERT_EQ(run.allocations, n);
        }
        if (c.least_failing == 1) EXPECT_EQ(n, 1);
        else EXPECT_GE(n, c.least_failing);
    }
}

}  // namespace
