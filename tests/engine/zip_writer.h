// A small ZIP writer for test archives: local headers (optionally followed by a data
// descriptor), central directory headers and the end record, written field by field,
// stored or raw-deflated, optionally with traditional encryption. Offsets inside the
// archive are absolute: the writer is told where its first byte will stand in the file.
#pragma once
#include <stddef.h>
#include <stdint.h>

#include <optional>
#include <string>
#include <utility>
#include <vector>

#include "core/zip_format.h"

using Bytes = std::vector<uint8_t>;

Bytes to_bytes(const std::string& text);
Bytes pattern(size_t size, uint32_t seed = 1);   // reproducible, poorly compressible bytes
void put16(Bytes& out, uint16_t value);
void put32(Bytes& out, uint32_t value);
void set32(Bytes& out, size_t at, uint32_t value);
uint32_t get32(const Bytes& in, size_t at);
uint32_t crc_of(const Bytes& data);              // zlib's CRC-32
Bytes raw_deflate(const Bytes& data, int level = 6);

constexpr uint16_t dos_time(unsigned hours, unsigned minutes, unsigned seconds) {
    return static_cast<uint16_t>(hours << 11 | minutes << 5 | seconds / 2);
}
constexpr uint16_t dos_date(unsigned year, unsigned month, unsigned day) {
    return static_cast<uint16_t>((year - 1980) << 9 | month << 5 | day);
}

enum class Descriptor {
    none,          // sizes and CRC-32 in the local header only
    real_sizes,    // bit 3, real values in the local header and in the descriptor
    zero_sizes,    // bit 3, zeros in the local header, real values in the descriptor
};

struct ZipEntry {
    ZipEntry() = default;
    ZipEntry(std::string entry_name, Bytes contents)
        : name(std::move(entry_name)), data(std::move(contents)) {}

    std::string name;
    Bytes data;                        // uncompressed contents
    uint16_t method = ZIP_METHOD_STORED;  // or ZIP_METHOD_DEFLATED; others: data stored as is
    uint16_t time = dos_time(12, 30, 10);
    uint16_t date = dos_date(2001, 6, 15);
    Descriptor descriptor = Descriptor::none;
    std::string password;              // not empty: traditional encryption
    std::optional<uint8_t> check_byte; // encryption header check byte (default: the right one)
    std::optional<uint32_t> crc;       // header CRC-32 instead of the real one
    std::optional<uint32_t> compressed_size;    // header value instead of the real one
    std::optional<uint32_t> uncompressed_size;  // header value instead of the real one
    uint16_t flags = 0;                // further general-purpose bits (ZIP_FLAG_UTF8)
    Bytes extra;                       // extra field
    std::optional<Bytes> payload;      // the bytes stored, instead of data as the method makes them
};

// A stored entry holding `text`.
inline ZipEntry file(const std::string& name, const std::string& text) {
    return {name, to_bytes(text)};
}

// Where the records of one local entry stand, relative to the writer's first byte.
struct EntryMarks {
    size_t header;    // the signature
    size_t name;      // the first byte of the name
    size_t data;      // the first byte of the data (encryption header included)
    size_t data_end;  // just after the data (where a descriptor would start)
};

class ZipWriter {
public:
    explicit ZipWriter(uint32_t base = 0) : base_(base) {}

    ZipWriter& local(const ZipEntry& entry);
    ZipWriter& raw(const Bytes& bytes);
    ZipWriter& signature(uint32_t value);
    // Central directory headers for every local entry written so far.
    ZipWriter& central();
    // One central directory header with the given name, extra field and comment (no local
    // entry behind it).
    ZipWriter& central_header(const std::string& name, const Bytes& extra = Bytes(),
                              const std::string& comment = std::string());
    ZipWriter& end(const std::string& comment = std::string());

    const Bytes& bytes() const { return out_; }
    uint32_t next_offset() const { return base_ + static_cast<uint32_t>(out_.size()); }

    std::vector<EntryMarks> marks;
    size_t central_at = 0;        // relative position of the first central header
    size_t end_at = 0;            // relative position of the end record
    uint32_t end_offset = 0;      // absolute offset of the end record (0: none written)
    uint32_t total_size = 0;      // sum of the uncompressed sizes

private:
    struct CentralInfo {
        std::string name;
        uint16_t flags, method, time, date;
        uint32_t crc, compressed_size, uncompressed_size, local_offset;
        Bytes extra;
        std::string comment;
    };
    void central_record(const CentralInfo& info);

    uint32_t base_;
    Bytes out_;
    std::vector<CentralInfo> written_;
    uint16_t central_count_ = 0;
    uint32_t central_size_ = 0;
    uint32_t central_offset_ = 0;
};

// Local entries, their central directory and the end record.
ZipWriter zip_of(uint32_t base, const std::vector<ZipEntry>& entries);
