/*
 * Checks the table-driven CRC-32 against known values and against zlib's crc32, always through the
 * caller protocol: preset crc_register to all ones, update in pieces, then complement. Each test
 * rebuilds the table first.
 */
#include "codec/crc32_internal.h"

#include <gtest/gtest.h>
#include <zlib.h>

#include <string>
#include <vector>

namespace {

// CRC-32 of `data` with the caller protocol: preset, update in the given pieces, complement.
uint32_t crc_of(const std::string& data, const std::vector<size_t>& pieces) {
    crc_register = 0xFFFFFFFFu;
    size_t at = 0;
    for (size_t n : pieces) {
        crc32_update(reinterpret_cast<const uint8_t*>(data.data()) + at, static_cast<uint32_t>(n));
        at += n;
    }
    // The last update takes whatever the pieces left, so an empty piece list hashes the whole
    // string in one call and a piece list covering all the data ends with a zero-length update.
    crc32_update(reinterpret_cast<const uint8_t*>(data.data()) + at,
                 static_cast<uint32_t>(data.size() - at));
    return ~crc_register;
}

class Crc32 : public ::testing::Test {
protected:
    void SetUp() override { crc32_build_table(); }
};

TEST_F(Crc32, TableEntries) {
    EXPECT_EQ(crc_table[0], 0u);
    EXPECT_EQ(crc_table[1], 0x77073096u);
    EXPECT_EQ(crc_table[128], 0xEDB88320u);
    EXPECT_EQ(crc_table[255], 0x2D02EF8Du);
}

TEST_F(Crc32, KnownValues) {
    struct Row {
        std::string data;
        uint32_t crc;
    } rows[] = {
        {"", 0x00000000u},
        {"123456789", 0xCBF43926u},
        {"a", 0xE8B7BE43u},
        {"The quick brown fox jumps over the lazy dog", 0x414FA339u},
    };
    for (const Row& row : rows) EXPECT_EQ(crc_of(row.data, {}), row.crc) << row.data;
}

TEST_F(Crc32, PiecesGiveTheSameValue) {
    std::string data;
    for (int i = 0; i < 5000; i++) data.push_back(static_cast<char>((i * 7919) >> 3));
    // zlib's crc32 started from 0 does its own preset and complement, so it gives an expected
    // value that does not depend on crc_register.
    const uint32_t expected =
        static_cast<uint32_t>(crc32(0, reinterpret_cast<const Bytef*>(data.data()),
                                    static_cast<uInt>(data.size())));
    // The splits mix empty pieces, single bytes and uneven lengths; {4999} leaves one byte for the
    // final update.
    const std::vector<std::vector<size_t>> splits = {
        {}, {0}, {1}, {2048, 2048}, {1, 0, 1, 4000}, {4999}, {5000}, {3, 7, 8, 9, 15, 16, 17, 31}};
    for (const auto& split : splits) EXPECT_EQ(crc_of(data, split), expected);
}

TEST_F(Crc32, ZeroLengthLeavesTheRegister) {
    crc_register = 0x12345678u;
    // A zero count with a null pointer must leave the register untouched.
    crc32_update(nullptr, 0);
    EXPECT_EQ(crc_register, 0x12345678u);
}

}  // namespace
