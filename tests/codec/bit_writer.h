// Writes deflate bit streams field by field, for streams that no compressor would make.
#pragma once
#include <stdint.h>

#include <vector>

struct BitWriter {
    std::vector<uint8_t> bytes;
    uint32_t used = 0;   // bits used in the last byte, 0..7

    // A field of n bits, least significant bit first (header fields, extra bits).
    BitWriter& bits(uint32_t value, int n) {
        for (int i = 0; i < n; i++) {
            if (used == 0) bytes.push_back(0);
            bytes.back() |= static_cast<uint8_t>(((value >> i) & 1) << used);
            used = (used + 1) & 7;
        }
        return *this;
    }
    // A Huffman code of n bits, most significant bit first.
    BitWriter& code(uint32_t value, int n) {
        for (int i = n - 1; i >= 0; i--) bits((value >> i) & 1, 1);
        return *this;
    }
    // Zero bits up to the next byte boundary.
    BitWriter& align() {
        used = 0;
        return *this;
    }
    BitWriter& byte(uint8_t b) { return align().bits(b, 8); }
};

// Canonical codes (RFC 1951 3.2.2) of the given code lengths; unused symbols get 0.
inline std::vector<uint32_t> canonical_codes(const std::vector<int>& lengths) {
    int count[17] = {0};
    for (int len : lengths) count[len]++;
    count[0] = 0;
    uint32_t next[17] = {0};
    uint32_t c = 0;
    for (int len = 1; len <= 16; len++) {
        c = (c + count[len - 1]) << 1;
        next[len] = c;
    }
    std::vector<uint32_t> codes(lengths.size(), 0);
    for (size_t i = 0; i < lengths.size(); i++)
        if (lengths[i]) codes[i] = next[lengths[i]]++;
    return codes;
}

// Writes symbols of the fixed literal/length and distance codes.
struct FixedCode {
    static void literal(BitWriter& w, int symbol) {
        if (symbol < 144) w.code(0x30 + symbol, 8);
        else if (symbol < 256) w.code(0x190 + symbol - 144, 9);
        else if (symbol < 280) w.code(symbol - 256, 7);
        else w.code(0xC0 + symbol - 280, 8);
    }
    static void distance(BitWriter& w, int code) { w.code(code, 5); }
};

// Writes symbols of a code given by its lengths.
struct Code {
    std::vector<int> lengths;
    std::vector<uint32_t> codes;
    explicit Code(std::vector<int> l) : lengths(std::move(l)), codes(canonical_codes(lengths)) {}
    void put(BitWriter& w, int symbol) const { w.code(codes[symbol], lengths[symbol]); }
};
