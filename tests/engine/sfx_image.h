// Self-extractor files as the builder lays them out: a PE prefix (DOS header, NT headers
// and a section table), a copy of the configuration record inside the stub's data, then
// the header block and the archive, whose offsets count from the start of the file.
#pragma once
#include <stdint.h>

#include <optional>
#include <string>

#include "core/sfx_config.h"
#include "zip_writer.h"

struct HeaderTexts {
    std::string destination, skipped, message, caption, info;
};
// The five texts, each with its terminator.
Bytes header_block(const HeaderTexts& texts);

enum : uint32_t {
    IMAGE_LFANEW = 0x80,                          // e_lfanew
    IMAGE_TIMESTAMP_AT = IMAGE_LFANEW + 8,        // file header's time stamp
    IMAGE_CHECKSUM_AT = IMAGE_LFANEW + 24 + 64,   // optional header's checksum
    IMAGE_ENTRY_POINT_AT = IMAGE_LFANEW + 40,     // AddressOfEntryPoint
    IMAGE_SECTIONS_AT = IMAGE_LFANEW + 248,       // section table
    IMAGE_CONFIG_AT = 0x200,                      // the configuration record
    IMAGE_PREFIX_SIZE = 0x400,                    // where the header block starts
    IMAGE_ENTRY_POINT = 0x1234,
};

struct SfxLayout {
    std::optional<Bytes> header;    // the header block; none: header-block offset 0
    Bytes zip;                      // built for the base zip_offset()
    uint32_t end_record_offset = 0;
    uint32_t total_size = 0;
    uint32_t flags = 0;
    bool crc = true;                // write a stub CRC (else 0: no self-check)
    uint32_t zip_offset() const {
        return IMAGE_PREFIX_SIZE + static_cast<uint32_t>(header ? header->size() : 0);
    }
};

struct SfxImage {
    Bytes bytes;
    SfxConfig config;   // what the stub holds in its data (and the file's copy)
};

SfxImage build_sfx(const SfxLayout& layout);
// CRC-32 of file[start, length) with the four bytes at zero_at taken as zero.
uint32_t stretch_crc(const Bytes& file, uint32_t start, uint32_t length, size_t zero_at);
// After a change of the covered stretch: a new stub CRC in the record and its copy, as
// the builder would write it.
void reseal(SfxImage& image);
