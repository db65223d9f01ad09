// Byte buffers, little-endian field access, file input/output and the one way mksfx
// reports a failure: MksfxError, caught by main, printed as "mksfx: <text>".
#pragma once
#include <stdint.h>
#include <stddef.h>
#include <stdexcept>
#include <string>
#include <vector>

using Bytes = std::vector<uint8_t>;

struct MksfxError : std::runtime_error {
    using std::runtime_error::runtime_error;
};

[[noreturn]] void fail(const std::string& text);

// Little-endian fields, as every PE and ZIP number is stored.
inline uint16_t get16(const uint8_t* p) { return uint16_t(p[0] | p[1] << 8); }
inline uint32_t get32(const uint8_t* p) {
    return uint32_t(p[0]) | uint32_t(p[1]) << 8 | uint32_t(p[2]) << 16 | uint32_t(p[3]) << 24;
}
inline void set16(uint8_t* p, uint16_t v) { p[0] = uint8_t(v); p[1] = uint8_t(v >> 8); }
inline void set32(uint8_t* p, uint32_t v) {
    for (int i = 0; i < 4; ++i) p[i] = uint8_t(v >> (8 * i));
}
inline void put16(Bytes& b, uint16_t v) { b.push_back(uint8_t(v)); b.push_back(uint8_t(v >> 8)); }
inline void put32(Bytes& b, uint32_t v) {
    for (int i = 0; i < 4; ++i) b.push_back(uint8_t(v >> (8 * i)));
}
inline void put_bytes(Bytes& b, const void* p, size_t n) {
    b.insert(b.end(), static_cast<const uint8_t*>(p), static_cast<const uint8_t*>(p) + n);
}
inline void put_text(Bytes& b, const std::string& s) { put_bytes(b, s.data(), s.size()); }

inline uint64_t align_up(uint64_t value, uint64_t alignment) {
    return (value + alignment - 1) / alignment * alignment;
}

// True when [offset, offset + length) lies inside a buffer of `size` bytes.
inline bool in_range(uint64_t offset, uint64_t length, uint64_t size) {
    return offset <= size && length <= size - offset;
}

// CRC-32 (zlib's, the one of the ZIP format) of a whole stretch, however long.
uint32_t crc32_of(const uint8_t* data, size_t size);

// `what` names the file in messages, e.g. "stub '/x/sfx.exe'".
Bytes read_file(const std::string& path, const std::string& what);

// Writes `data` to a temporary file beside `path` and renames it to `path`, so that a
// failure leaves no output file behind. The file gets mode 0777 less the umask.
void write_file_atomically(const std::string& path, const Bytes& data);

// A text quoted for messages and dumps: "..." with \\, \", \n, \r, \t and \xHH escapes.
std::string quoted(const std::string& text);
