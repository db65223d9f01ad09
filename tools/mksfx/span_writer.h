// Spanned sets: a self-extractor whose archive is spread over several removable disks of
// a given size, one folder per disk (DIR/disk1, DIR/disk2, ...), each disk to be labelled
// "PKBACK# 001", "PKBACK# 002", ...
#pragma once
#include "sfx_image.h"

struct SpanOptions {
    std::string folder;        // --span DIR; empty: no spanned set
    uint64_t disk_size = 0;    // --disk-size SIZE, in bytes
    bool exe_volumes = false;  // --span-exe: the ZIP data starts in NAME.exe, later volumes NAME.exe
    bool requested() const { return !folder.empty() || disk_size != 0 || exe_volumes; }
};

// "1474560", "1440k" (KiB) or "100M" (MiB) in bytes; anything else fails.
uint64_t parse_disk_size(const std::string& text);

// The volume label of disk `number` (1 or more): "PKBACK# 001".
std::string volume_label(unsigned number);

// Fails on what makes the set impossible before its archive is made: --span or
// --disk-size missing, `output` not named NAME.exe, no room on disk 1 beside the program,
// or a --span folder that is not a new or empty folder.
void check_span(const std::string& output, const SpanOptions& span, const StubImage& stub,
                const std::string& stub_path, const Bytes& header_block);

// Writes the set for the program `output` (only its last component is used: NAME.exe):
// disk 1 holds NAME.exe, the stub with the header block and, with exe_volumes, the first
// part of the ZIP data; otherwise the ZIP data starts in NAME.zip beside it. Later disks
// hold NAME.zip (or NAME.exe). `zip` is the archive laid out from offset 0; its records
// are laid out again over the volumes, each record whole on one volume and entry data
// split wherever a volume is full, with disk numbers and offsets of a spanned archive.
// Prints each disk's folder, label and files. SFX_SPANNED (and SFX_SPAN_EXE) are added
// to the settings' flags.
void write_spanned_set(const std::string& output, const SpanOptions& span, const StubImage& stub,
                       const std::string& stub_path, const Bytes& header_block,
                       const ZipImage& zip, SfxSettings settings);
