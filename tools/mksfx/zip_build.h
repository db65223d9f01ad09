// The archive of a self-extractor made from files and folders on disk.
#pragma once
#include <time.h>

#include "common.h"

// One entry to store, in archive order.
struct InputEntry {
    std::string name;  // entry name: forward slashes, folders end in '/'
    std::string path;  // where its contents are read from
    bool folder = false;
    time_t mtime = 0;
    uint32_t mode = 0;  // st_mode, kept in the external attributes
};

// A finished ZIP archive, every offset in it counted from the start of the whole file.
struct ZipImage {
    Bytes data;                      // local records, central directory, end record
    uint32_t end_record_offset = 0;  // file offset of the end of central directory record
    uint32_t total_size = 0;         // sum of the entries' uncompressed sizes
    uint32_t entry_count = 0;
    bool encrypted = false;          // some entry carries flag bit 0
};

struct ZipBuildOptions {
    int level = 9;         // 0 stores everything; 1..9 are zlib deflate levels
    bool encrypt = false;  // traditional encryption of every file entry
    std::string password;
};

// The entries for INPUT... as `zip -r` names them: each path as given, with "." parts,
// empty parts and leading slashes dropped; folders recursively, each folder before its
// contents and the contents in byte order of their names. The file `skip` (the output)
// is left out when a folder holds it. Refuses names with "..", names over 200 bytes,
// repeated names, and anything that is neither file nor folder.
std::vector<InputEntry> collect_inputs(const std::vector<std::string>& paths,
                                       const std::string& skip);

// The archive of `inputs`, its first local header at file offset `base`. Each file is
// deflated, or stored when deflating does not make it smaller; folders and empty files
// are stored.
ZipImage build_zip(const std::vector<InputEntry>& inputs, const ZipBuildOptions& options,
                   uint32_t base);

// DOS date and time of a time stamp, in local time, odd seconds rounded up to even ones;
// clamped to 1980-01-01 00:00:00 .. 2107-12-31 23:59:58, the range of the DOS fields.
void dos_date_time(time_t when, uint16_t& dos_date, uint16_t& dos_time);

// Fails with the standard text when a file offset needs more than 32 bits.
void check_zip_offset(uint64_t offset);
