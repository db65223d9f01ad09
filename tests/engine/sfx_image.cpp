/*
 * Builds self-extractor images in memory: build_sfx lays down a 0x400-byte PE prefix, appends the
 * optional header block and the archive, and copies an SfxConfig into the prefix at
 * IMAGE_CONFIG_AT. reseal then sets the stub CRC over the prefix up to the archive, through
 * stretch_crc.
 */
#include "sfx_image.h"

#include <string.h>
#include <zlib.h>

// Texts go in the fixed order destination, skipped, message, caption, info, each ended by one zero
// byte, so five empty texts give five bytes.
Bytes header_block(const HeaderTexts& t) {
    Bytes out;
    for (const std::string* s : {&t.destination, &t.skipped, &t.message, &t.caption, &t.info}) {
        out.insert(out.end(), s->begin(), s->end());
        out.push_back(0);
    }
    return out;
}

uint32_t stretch_crc(const Bytes& file, uint32_t start, uint32_t length, size_t zero_at) {
    // length is an end offset, not a count: the copy holds file[start, length), and only the bytes
    // of the zeroed field that fall inside it are cleared, at index i - start.
    Bytes copy(file.begin() + start, file.begin() + length);
    for (size_t i = zero_at; i < zero_at + 4; ++i)
        if (i >= start && i < length) copy[i - start] = 0;
    return crc_of(copy);
}

static void write_config(Bytes& file, const SfxConfig& config) {
    memcpy(file.data() + IMAGE_CONFIG_AT, &config, sizeof config);
}

void reseal(SfxImage& image) {
    // With SFX_CRC_AFTER_HEADERS the stretch starts after the NT headers, found through e_lfanew
    // at offset 60; otherwise at the file's start.
    uint32_t start = image.config.flags & SFX_CRC_AFTER_HEADERS
                         ? get32(image.bytes, 60) + PE_NT_HEADERS_SIZE : 0;
    // The CRC is read from image.bytes, not from image.config, so the record's other fields must
    // already be in the bytes; build_sfx writes them first.
    image.config.stub_crc = stretch_crc(image.bytes, start, image.config.zip_data_offset,
                                        IMAGE_CONFIG_AT + SFX_CRC_FIELD_OFFSET);
    write_config(image.bytes, image.config);
}

SfxImage build_sfx(const SfxLayout& layout) {
    SfxImage image;
    Bytes& f = image.bytes;
    f.assign(IMAGE_PREFIX_SIZE, 0);
    f[0] = 'M';                                                   // DOS signature
    f[1] = 'Z';
    set32(f, 60, IMAGE_LFANEW);                                   // e_lfanew
    memcpy(&f[IMAGE_LFANEW], "PE\0\0", 4);                        // NT signature
    f[IMAGE_LFANEW + 4] = 0x4C;                                   // machine: i386
    f[IMAGE_LFANEW + 5] = 0x01;
    f[IMAGE_LFANEW + 6] = 2;                                      // number of sections
    set32(f, IMAGE_TIMESTAMP_AT, 0x3A000000);                     // time stamp
    f[IMAGE_LFANEW + 20] = 224;                                   // optional header size
    f[IMAGE_LFANEW + 24] = 0x0B;                                  // optional header magic
    f[IMAGE_LFANEW + 25] = 0x01;
    set32(f, IMAGE_ENTRY_POINT_AT, IMAGE_ENTRY_POINT);            // AddressOfEntryPoint
    set32(f, IMAGE_CHECKSUM_AT, 0);                               // checksum
    memcpy(&f[IMAGE_SECTIONS_AT], ".text\0\0\0", 8);              // the stub's section
    memcpy(&f[IMAGE_SECTIONS_AT + 40], "_tarvik_", 8);            // the archive section
    set32(f, IMAGE_SECTIONS_AT + 40 + 36, 0xE2000040);            // its characteristics

    // A 40-byte header block puts the archive at 0x400 + 40 = 0x428.
    uint32_t zip_offset = layout.zip_offset();
    if (layout.header) f.insert(f.end(), layout.header->begin(), layout.header->end());
    f.insert(f.end(), layout.zip.begin(), layout.zip.end());

    SfxConfig& c = image.config;
    memset(&c, 0, sizeof c);
    const uint8_t marker[SFX_MARKER_SIZE] = SFX_MARKER_BYTES;
    memcpy(c.marker, marker, sizeof marker);
    c.zip_data_offset = zip_offset;
    c.header_block_offset = layout.header ? IMAGE_PREFIX_SIZE : 0;
    c.end_record_offset = layout.end_record_offset;
    c.total_size = layout.total_size;
    c.flags = layout.flags;
    c.complete = 0xFFFF;
    c.expected_entry_point = IMAGE_ENTRY_POINT;
    write_config(f, c);
    // Without crc, the memset leaves stub_crc at 0.
    if (layout.crc) reseal(image);
    return image;
}
