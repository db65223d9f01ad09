// Byte buffers, little-endian field access, file input and the one way mksfx reports a
// failure: MksfxError, caught by main, printed as "mksfx: <text>", and its exit code.
#pragma once
#include <stdint.h>
#include <stddef.h>
#include <sys/types.h>

#include <stdexcept>
#include <string>
#include <vector>

using Bytes = std::vector<uint8_t>;

// Exit codes of mksfx.
enum { EXIT_DONE = 0, EXIT_REFUSED = 1, EXIT_USAGE = 2 };

struct MksfxError : std::runtime_error {
    int exit_code;
    MksfxError(const std::string& text, int code) : std::runtime_error(text), exit_code(code) {}
};

// How much mksfx says: errors only (-q), the usual messages and warnings, or also a line
// per entry (-v).
enum class Verbosity { QUIET, NORMAL, VERBOSE };
extern Verbosity verbosity;
// "mksfx: warning: <text>" on standard error, unless quiet.
void warn(const std::string& text);

// A refused input or a failed step: exit code 1.
[[noreturn]] void fail(const std::string& text);
// A command line mksfx cannot follow: exit code 2, with a hint at --help.
[[noreturn]] void usage_error(const std::string& text);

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

// CRC-32 of the ZIP format, continued from `crc` (0 to start).
uint32_t crc32_of(const uint8_t* data, size_t size, uint32_t crc = 0);

// A file opened for reading, closed when the record goes.
struct InputFile {
    int fd = -1;
    std::string what;   // names the file in messages, e.g. "'a.zip'"
    uint64_t size = 0;  // when opened
    InputFile() = default;
    InputFile(const InputFile&) = delete;
    InputFile& operator=(const InputFile&) = delete;
    ~InputFile();
};

// Opens `path` for reading; a regular file only, else fails naming it as `what`.
void open_input(InputFile& file, const std::string& path, const std::string& what);
// Reads exactly `size` bytes at `offset`; the file ending sooner fails with "<what>
// changed while mksfx read it".
void read_at(const InputFile& file, uint64_t offset, void* out, size_t size);
Bytes read_at(const InputFile& file, uint64_t offset, size_t size);
// A whole small file (the stub), at most `limit` bytes.
Bytes read_small_file(const std::string& path, const std::string& what, size_t limit);

// A text quoted for messages and dumps: "..." with \\, \", \n, \r, \t and \xHH escapes.
std::string quoted(const std::string& text);
// The same file, links followed: same device and inode.
bool same_file(const struct stat& a, const struct stat& b);
