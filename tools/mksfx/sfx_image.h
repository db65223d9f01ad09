// A self-extractor: a copy of the stub, the SfxConfig record in its data filled in, and
// a last section `_tarvik_` holding the HeaderBlock and the ZIP archive.
#pragma once
#include "core/sfx_config.h"
#include "pe_image.h"
#include "zip_build.h"

// The five texts of the HeaderBlock, each ended by a zero byte, back to back.
struct HeaderTexts {
    std::string destination;  // text 1, at most 260 bytes
                              // text 2 is always empty: the stub skips it
    std::string message;      // text 3, at most 513 bytes
    std::string caption;      // text 4, at most 64 bytes
    std::string info;         // text 5, at most 511 bytes
};

struct StubImage {
    Bytes file;
    PeImage pe;
    size_t config_offset;  // file offset of SfxConfig, found by its marker
};

// Takes the stub (named `what` in messages) and finds its SfxConfig: the marker must
// occur exactly once, and the stub may not carry an archive section already.
StubImage load_stub(Bytes file, const std::string& what);

// The HeaderBlock bytes; fails when a text or the whole block is over its limit.
Bytes make_header_block(const HeaderTexts& texts);

struct SfxSettings {
    // SfxFlags and any raw bits. The self-check leaves out the PE headers by default, so
    // that signing the file (which changes the checksum and the certificate entry of the
    // headers and appends the certificate) keeps it working.
    uint32_t flags = SFX_CRC_AFTER_HEADERS;
    bool stub_crc = true;    // false: stub CRC 0, no self-check
    bool complete = true;    // false: complete = 0
};

// The file offset at which the HeaderBlock will start; the ZIP data follows it.
uint32_t header_block_offset(const StubImage& stub, const std::string& what);

// Everything in front of the ZIP data of the finished self-extractor: the stub with its
// new section header and SfxConfig filled in, zeros up to the section, the HeaderBlock.
// The archive was written behind it, from header_block_offset() + header_block.size()
// to zip.end; the stub CRC is computed last, over these final bytes.
// `front_padding` zero bytes go between the section's start and the HeaderBlock.
Bytes finish_prefix(StubImage stub, const Bytes& header_block, const ZipSummary& zip,
                    const SfxSettings& settings, size_t front_padding = 0);

// The zero bytes that fill the archive section up to the file alignment go in front of
// its HeaderBlock, so that the archive ends the file, as ZIP tools expect: the HeaderBlock
// and the archive written behind the stub are moved on by that many bytes, and the
// offsets of the central directory and the end record with them. Returns the padding;
// `zip` is brought up to date.
size_t pad_section_front(OutputFile& out, const StubImage& stub, ZipSummary& zip);

// Whether the PE checksum can be written last: unless the self-check covers the headers,
// where the checksum lies (then it stays 0, which the loader takes as no checksum).
bool checksum_after_self_check(const SfxSettings& settings);
// Writes the checksum of a whole self-extractor, held in memory or written to `out`,
// when the settings let it.
void write_pe_checksum(Bytes& file, const PeImage& pe, const SfxSettings& settings);
void write_pe_checksum(OutputFile& out, const PeImage& pe, const SfxSettings& settings);

// The largest file offset at which the archive may end so that Windows still loads the
// self-extractor: its image must end at or below WINDOWS_IMAGE_END.
uint64_t archive_end_limit(const StubImage& stub);
// Measured under Wine 8 (32-bit prefix) with this stub at ImageBase 0x400000: a
// self-extractor whose image ends at 0x7D000000 starts and shows its dialog; 4 KiB more
// and Wine refuses to start it ("Not enough memory"): the system holds the space above.
const uint64_t WINDOWS_IMAGE_END = 0x7D000000;

// An archive held whole in memory, its first local header at the ZIP-data offset. Its
// summary's offsets count from that first header; finish_sfx works out `end`.
struct ZipImage {
    Bytes data;
    ZipSummary summary;
};

// The whole self-extractor of an archive held in memory: the prefix, the data and the
// section's padding.
Bytes finish_sfx(const StubImage& stub, const Bytes& header_block, const ZipImage& zip,
                 const SfxSettings& settings);

// The zero bytes that fill the section after the archive up to the file alignment.
size_t section_padding(const StubImage& stub, uint64_t end);

// Where the SfxConfig record of a self-extractor lies: its first marker, searched in
// the first bytes of the file, where any stub keeps it.
size_t find_config(const InputFile& file);

// The stub CRC of a self-extractor as the stub checks it: CRC-32 of [start, zip data
// offset) with the four bytes after the first marker zeroed, where start is 0, or
// e_lfanew + 248 with SFX_CRC_AFTER_HEADERS.
uint32_t compute_stub_crc(const Bytes& file, size_t marker_offset, uint32_t zip_data_offset,
                          uint32_t flags);

// "SFX_AUTO|SFX_PASSWORD|0x4" style names of flag bits; "0" for none.
std::string flag_names(uint32_t flags);

// Prints SfxConfig, HeaderBlock, sections and the ZIP records of a self-extractor.
void dump_sfx(const std::string& path);
