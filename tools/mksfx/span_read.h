// A spanned set as mksfx writes it, found again from its folder: DIR/disk1 holds the
// program NAME.exe (and NAME.zip), DIR/disk2 ... the later volumes.
#pragma once
#include "zip_read.h"

struct SpanSet {
    std::string folder;
    std::string program;      // DIR/disk1/NAME.exe
    std::string program_name; // NAME.exe, as the disk holds it
    std::string stem;         // NAME
    bool exe_volumes = false; // the volumes are NAME.exe (SFX_SPAN_EXE), else NAME.zip
    unsigned disks = 0;       // DIR/disk1 .. DIR/diskN
    uint32_t end_record_offset = 0;  // in the last volume, from the program's SfxConfig
    // The volume file of disk `number` (1 or more).
    std::string volume(unsigned number) const;
};

// The set in `folder`; fails when it holds no disk1 with exactly one program that is
// the first disk of a spanned set.
SpanSet find_span_set(const std::string& folder);

// The entries of the set's central directory, from the end record on its last disk,
// for listing: names, sizes and times.
ZipDirectory read_span_directory(const SpanSet& set);

// Whether `path` is a folder.
bool is_folder(const std::string& path);
