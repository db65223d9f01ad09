// Reading a ZIP archive made by any tool, trusting nothing: the central directory is
// walked by its size as well as its count, and every entry's local header must agree
// with it. Used to wrap an archive (--zip) and to look into a self-extractor (--list).
#pragma once
#include "common.h"
#include "output_file.h"
#include "zip_build.h"

struct ZipEntry {
    uint64_t central_offset;   // of its central header in the file
    uint32_t central_size;     // with name, extra field and comment
    uint64_t local_offset;     // of its local header in the file
    uint32_t local_size;       // local header with name and extra field
    uint8_t descriptor_size;   // 0, or 12 or 16 bytes after the data
    uint16_t flags;
    uint16_t method;
    uint16_t dos_time;
    uint16_t dos_date;
    uint32_t crc;
    uint32_t compressed_size;
    uint32_t uncompressed_size;
    std::string name;
};

struct ZipDirectory {
    std::vector<ZipEntry> entries;  // in central directory order
    uint64_t cd_start = 0;          // where the central directory lies in the file
    uint64_t cd_size = 0;
    uint64_t end_offset = 0;        // of the end record
    Bytes end_record;               // with its comment
};

// The fields of a central directory header at h (whole in memory, name included) that
// every reader takes: flags, method, time, CRC-32, sizes and name.
ZipEntry central_entry(const uint8_t* h);

// Reads and checks the archive in `file`. Refuses, with a message naming the file and
// the entry: no end record; ZIP64; split or spanned archives; a central directory
// outside the file, cut off, or holding another number of entries than the end record
// counts; local headers that are missing, name the entry differently or disagree with
// the central directory; data cut off or overlapping another entry; compression other
// than stored and deflated; AES and strong encryption; names Windows cannot create.
// Unless `checked`, only what copying needs is checked: the first entries the end record
// counts are taken, and names and the CRC-32, sizes and names of local headers are left
// as they are (test files for the stub).
// `end_offset`: where the end record lies, when known (a self-extractor's SfxConfig
// says); otherwise it is searched from the end of the file.
const uint64_t END_UNKNOWN = UINT64_MAX;
ZipDirectory read_zip(const InputFile& file, bool checked = true, uint64_t end_offset = END_UNKNOWN);

// Copies the archive into `out` (next byte at file offset out.size), its records in
// file order, each local header with the CRC-32 and sizes of the central directory, a
// data descriptor in its 16-byte form with signature; then the central directory with
// the new offsets and the end record with its comment. Fails before writing anything
// when the result would pass `file_limit`.
ZipSummary wrap_zip(OutputFile& out, const InputFile& file, const ZipDirectory& zip,
                    uint64_t file_limit);

// Prints the entries like `unzip -l`.
void list_zip(const ZipDirectory& zip, const std::string& name);
