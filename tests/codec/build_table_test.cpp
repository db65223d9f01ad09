// Decoding tables built from code lengths, checked by walking them as the decoder does.
#include <gtest/gtest.h>

#include <random>
#include <set>
#include <vector>

#include "bit_writer.h"
#include "codec/inflate_internal.h"
#include "harness.h"

namespace {

// Length and distance tables of the deflate format, written out here independently.
const uint16_t LEN_BASE[31] = {3, 4, 5, 6, 7, 8, 9, 10, 11, 13, 15, 17, 19, 23, 27, 31,
                               35, 43, 51, 59, 67, 83, 99, 115, 131, 163, 195, 227, 258, 0, 0};
const uint16_t LEN_EXTRA[31] = {0, 0, 0, 0, 0, 0, 0, 0, 1, 1, 1, 1, 2, 2, 2, 2,
                                3, 3, 3, 3, 4, 4, 4, 4, 5, 5, 5, 5, 0, 99, 99};

struct Built {
    int result;
    DecodeEntry* table;
    int32_t width;
};

Built build(const std::vector<int>& lengths, uint32_t s, int32_t width,
            const uint16_t* base = LEN_BASE, const uint16_t* extra = LEN_EXTRA) {
    std::vector<uint16_t> l(lengths.begin(), lengths.end());
    Built b{};
    b.width = width;
    b.result = build_decode_table(l.data(), static_cast<int32_t>(l.size()), s, base, extra,
                                  &b.table, &b.width);
    return b;
}

uint32_t reversed(uint32_t code, int len) {
    uint32_t r = 0;
    for (int i = 0; i < len; i++) r |= ((code >> i) & 1) << (len - 1 - i);
    return r;
}

// Looks up `bits` (first code bit lowest) as the decoder does; *used receives the code
// bits taken.
const DecodeEntry* walk(const DecodeEntry* table, int32_t width, uint32_t bits, int* used) {
    const DecodeEntry* e = table + (bits & ((1u << width) - 1));
    *used = 0;
    while (e->tag > TAG_LITERAL && e->tag != TAG_INVALID) {
        *used += e->nbits;
        bits >>= e->nbits;
        int t = e->tag - TAG_LINK;
        e = e->link + (bits & ((1u << t) - 1));
    }
    *used += e->nbits;
    return e;
}

// Each sub-table is as narrow as its codes allow: some entry of it uses all of its
// index bits. Returns the number of sub-tables reached through links.
size_t check_sub_tables(const DecodeEntry* table, uint32_t entries) {
    size_t found = 0;
    for (uint32_t i = 0; i < entries; i++) {
        const DecodeEntry& e = table[i];
        if (e.tag <= TAG_LINK || e.tag == TAG_INVALID) continue;
        const uint32_t width = e.tag - TAG_LINK;
        int widest = 0;
        for (uint32_t j = 0; j < (1u << width); j++) widest = std::max(widest, int(e.link[j].nbits));
        EXPECT_EQ(widest, int(width)) << "sub-table wider than its codes";
        found += 1 + check_sub_tables(e.link, 1u << width);
    }
    return found;
}

size_t chain_length(DecodeEntry* table) {
    size_t n = 0;
    for (; table; table = (table - 1)->link) n++;
    return n;
}

// Every symbol decodes from its canonical code, every bit pattern up to the longest
// length reaches a filled entry, and none decodes as an unused code.
void check_code(const std::vector<int>& lengths, uint32_t s, int32_t width) {
    SCOPED_TRACE("width " + std::to_string(width) + ", " + std::to_string(lengths.size()) + " symbols");
    tables_begin(0);
    Built b = build(lengths, s, width);
    ASSERT_NE(b.table, nullptr);
    EXPECT_EQ(chain_length(b.table), tables_live());
    EXPECT_EQ(1 + check_sub_tables(b.table, 1u << b.width), tables_live());
    const std::vector<uint32_t> codes = canonical_codes(lengths);
    int longest = 0;
    for (size_t v = 0; v < lengths.size(); v++) {
        if (!lengths[v]) continue;
        longest = std::max(longest, lengths[v]);
        int used;
        const DecodeEntry* e = walk(b.table, b.width, reversed(codes[v], lengths[v]), &used);
        ASSERT_EQ(used, lengths[v]) << "symbol " << v;
        if (v < s) {
            EXPECT_EQ(e->tag, v < 256 ? TAG_LITERAL : TAG_END_OF_BLOCK) << "symbol " << v;
            EXPECT_EQ(e->value, v);
        } else {
            EXPECT_EQ(e->tag, LEN_EXTRA[v - s]) << "symbol " << v;
            EXPECT_EQ(e->value, LEN_BASE[v - s]) << "symbol " << v;
        }
    }
    // Patterns of unused codes decode as invalid; so do symbols whose extra bits are
    // TAG_INVALID (286 and 287), which are not counted as unused.
    std::set<std::pair<int, uint32_t>> invalid_symbols;
    for (size_t v = s; v < lengths.size(); v++)
        if (lengths[v] && LEN_EXTRA[v - s] == TAG_INVALID)
            invalid_symbols.insert({lengths[v], reversed(codes[v], lengths[v])});
    size_t invalid = 0;
    for (uint32_t bits = 0; bits < (1u << longest); bits++) {
        int used;
        const DecodeEntry* e = walk(b.table, b.width, bits, &used);
        ASSERT_GT(e->nbits, 0) << "unfilled entry for pattern " << bits;
        ASSERT_LE(used, longest);
        if (e->tag == TAG_INVALID && !invalid_symbols.count({used, bits & ((1u << used) - 1)}))
            invalid++;
    }
    EXPECT_EQ(invalid, 0u);
    free_decode_table(b.table);
    EXPECT_EQ(tables_live(), 0u);
}

std::vector<int> fixed_litlen() {
    std::vector<int> l(288);
    for (int i = 0; i < 288; i++) l[i] = i < 144 ? 8 : i < 256 ? 9 : i < 280 ? 7 : 8;
    return l;
}

TEST(BuildDecodeTable, FixedCodes) {
    check_code(fixed_litlen(), 257, FIXED_LITLEN_LOOKUP_BITS);
    // Thirty-two 5-bit distance codes fill the code space. Symbol 0 counts as a literal
    // (s = 1) so that symbols 1..31 stay inside this file's 31-entry length tables.
    check_code(std::vector<int>(32, 5), 1, FIXED_DIST_LOOKUP_BITS);
}

TEST(BuildDecodeTable, RandomCompleteCodes) {
    std::mt19937 rng(1951);
    for (int round = 0; round < 60; round++) {
        // Split random leaves of a code tree until it has `leaves` codes of at most 15 bits.
        const size_t symbols = round % 3 == 0 ? 19 : round % 3 == 1 ? 30 : 286;
        const size_t leaves = 2 + rng() % (symbols - 1);
        std::vector<int> depths = {0};
        while (depths.size() < leaves) {
            size_t i = rng() % depths.size();
            if (depths[i] == 15) continue;
            depths[i]++;
            depths.push_back(depths[i]);
        }
        std::vector<int> lengths(symbols, 0);
        std::vector<size_t> order(symbols);
        for (size_t i = 0; i < symbols; i++) order[i] = i;
        std::shuffle(order.begin(), order.end(), rng);
        for (size_t i = 0; i < leaves; i++) lengths[order[i]] = depths[i];
        const int32_t width = 1 + static_cast<int32_t>(rng() % 9);
        const uint32_t s = symbols == 286 ? 257 : static_cast<uint32_t>(symbols);
        check_code(lengths, s, width);
    }
}

TEST(BuildDecodeTable, LongCodesInSeveralLevels) {
    // Lengths 1..15 and a second 15: complete, two sub-table levels below a 6-bit root.
    std::vector<int> lengths;
    for (int len = 1; len <= 15; len++) lengths.push_back(len);
    lengths.push_back(15);
    check_code(lengths, 16, 6);
    check_code(lengths, 16, 9);
    // Below the 3-bit root prefix 110 hold a 4-bit and two 5-bit codes: a 2-bit sub-table,
    // although 6-bit codes follow under prefix 111.
    check_code({1, 2, 4, 5, 5, 6, 6, 6, 6, 6, 6, 6, 6}, 13, 3);
}

TEST(BuildDecodeTable, Results) {
    struct Row {
        const char* name;
        std::vector<int> lengths;
        int32_t requested;
        int result;
        int32_t width;
        bool table;
    } rows[] = {
        {"all lengths 0", {0, 0, 0}, 9, BUILD_COMPLETE, 0, false},
        {"over-subscribed", {1, 1, 1}, 9, BUILD_OVERSUBSCRIBED, 9, false},
        {"over-subscribed below the longest", {1, 1, 2, 3}, 9, BUILD_OVERSUBSCRIBED, 9, false},
        // Incomplete codes are refused before any table exists: a lone long code would
        // otherwise get a root table as wide as the code is long.
        {"incomplete", {1, 2, 0}, 9, BUILD_INCOMPLETE, 2, false},
        {"single code of two bits", {0, 2}, 9, BUILD_INCOMPLETE, 2, false},
        {"single code of 15 bits", {0, 15}, 9, BUILD_INCOMPLETE, 15, false},
        {"incomplete, a 13-bit code far below the rest", {1, 2, 3, 4, 5, 6, 13}, 6,
         BUILD_INCOMPLETE, 6, false},
        {"single code of one bit", {0, 1}, 9, BUILD_COMPLETE, 1, true},
        {"width up to the shortest", {3, 3, 3, 3, 3, 3, 3, 3}, 1, BUILD_COMPLETE, 3, true},
        {"width down to the longest", {1, 2, 3, 4, 5, 5}, 9, BUILD_COMPLETE, 5, true},
    };
    for (const Row& row : rows) {
        tables_begin(0);
        Built b = build(row.lengths, 1, row.requested);
        EXPECT_EQ(b.result, row.result) << row.name;
        EXPECT_EQ(b.table != nullptr, row.table) << row.name;
        if (row.result != BUILD_OVERSUBSCRIBED) EXPECT_EQ(b.width, row.width) << row.name;
        if (!row.table) EXPECT_EQ(tables_allocations(), 0) << row.name;
        free_decode_table(b.table);
        EXPECT_EQ(tables_live(), 0u) << row.name;
    }
}

TEST(BuildDecodeTable, SingleOneBitCodeHasAnInvalidPattern) {
    tables_begin(0);
    Built b = build({0, 0, 1}, 0, DIST_LOOKUP_BITS, LEN_BASE, LEN_EXTRA);
    ASSERT_EQ(b.result, BUILD_COMPLETE);
    ASSERT_EQ(b.width, 1);
    EXPECT_EQ(b.table[0].tag, LEN_EXTRA[2]);   // symbol 2 takes base and extra of index 2
    EXPECT_EQ(b.table[0].value, LEN_BASE[2]);
    EXPECT_EQ(b.table[0].nbits, 1);
    EXPECT_EQ(b.table[1].tag, TAG_INVALID);
    EXPECT_EQ(b.table[1].nbits, 1);
    free_decode_table(b.table);
    free_decode_table(nullptr);
    EXPECT_EQ(tables_live(), 0u);
}

// Fixed literal/length code with a 7-bit root: links lead to sub-tables for the 8- and
// 9-bit codes.
TEST(BuildDecodeTable, FixedLiteralTableLayout) {
    tables_begin(0);
    Built b = build(fixed_litlen(), 257, 7);
    ASSERT_EQ(b.result, BUILD_COMPLETE);
    EXPECT_EQ(b.width, 7);
    EXPECT_EQ(b.table[0].tag, TAG_END_OF_BLOCK);    // 0000000: end of block
    EXPECT_EQ(b.table[0].nbits, 7);
    EXPECT_EQ(b.table[0].value, 256);
    const DecodeEntry& pair = b.table[reversed(0x30, 8) & 0x7F];    // literal 0: 00110000
    EXPECT_EQ(pair.tag, TAG_LINK + 1);
    EXPECT_EQ(pair.nbits, 7);
    const DecodeEntry& quad = b.table[reversed(0x190, 9) & 0x7F];   // literal 144: 110010000
    EXPECT_EQ(quad.tag, TAG_LINK + 2);
    EXPECT_EQ(quad.nbits, 7);
    // The root, one 1-bit sub-table per pair of the 152 8-bit codes and one 2-bit
    // sub-table per four of the 112 9-bit codes.
    EXPECT_EQ(tables_live(), 1u + 152 / 2 + 112 / 4);
    free_decode_table(b.table);
    EXPECT_EQ(tables_live(), 0u);
}

// The decoder's fixed tables: roots as wide as the longest codes, so one table each and
// no links.
TEST(BuildDecodeTable, FixedTablesAreSingleTables) {
    const struct {
        std::vector<int> lengths;
        int s, bits;
    } codes[] = {{fixed_litlen(), 257, FIXED_LITLEN_LOOKUP_BITS},
                 {std::vector<int>(32, 5), 1, FIXED_DIST_LOOKUP_BITS}};
    for (const auto& code : codes) {
        tables_begin(0);
        Built b = build(code.lengths, code.s, code.bits);
        ASSERT_EQ(b.result, BUILD_COMPLETE);
        EXPECT_EQ(b.width, code.bits);
        EXPECT_EQ(tables_live(), 1u);
        for (int i = 0; i < 1 << code.bits; i++)
            EXPECT_FALSE(b.table[i].tag > TAG_LINK && b.table[i].tag != TAG_INVALID) << i;
        free_decode_table(b.table);
    }
}

TEST(BuildDecodeTable, AllocationFailureReleasesTheSet) {
    std::vector<int> lengths;
    for (int len = 1; len <= 15; len++) lengths.push_back(len);
    lengths.push_back(15);
    tables_begin(0);
    Built whole = build(lengths, 16, 6);
    const int needed = tables_allocations();
    free_decode_table(whole.table);
    ASSERT_GT(needed, 2);
    for (int n = 1; n <= needed; n++) {
        tables_begin(n);
        Built b = build(lengths, 16, 6);
        EXPECT_EQ(b.result, BUILD_NO_MEMORY) << n;
        EXPECT_EQ(b.table, nullptr) << n;
        EXPECT_EQ(tables_live(), 0u) << n;
    }
}

}  // namespace
