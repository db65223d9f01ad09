// The archive of a self-extractor made from files and folders on disk, written straight
// into the output.
#pragma once
#include <sys/stat.h>
#include <time.h>

#include "common.h"
#include "output_file.h"

// One entry to store, in archive order.
struct InputEntry {
    std::string name;  // entry name: forward slashes, folders end in '/'
    std::string path;  // where its contents are read from
    bool folder = false;
    time_t mtime = 0;
    uint32_t mode = 0;  // st_mode, kept in the external attributes
    uint64_t size = 0;
};

// What the stub and finish_sfx need to know of an archive written into the output.
struct ZipSummary {
    uint64_t end_record_offset = 0;  // file offset of the end of central directory record
    uint64_t end = 0;                // file offset just after the archive
    uint64_t total_size = 0;         // sum of the entries' uncompressed sizes
    uint32_t entry_count = 0;
    bool encrypted = false;          // some entry carries flag bit 0
};

struct ZipBuildOptions {
    // 0 stores everything; 1..12 are libdeflate levels. 10, the first of the optimal
    // parsers, is the knee of the curve: 3.3 % smaller than 9 on the benchmark corpus,
    // within 0.3 % of 12 in half to seven tenths of its time (README, "The level
    // curve"); it deflates chunks of less than 1 MiB at 11 (compress.cpp).
    int level = DEFAULT_LEVEL;
    bool encrypt = false;        // traditional encryption of every file entry
    std::string password;
    unsigned workers = 0;        // compressing threads; 0: one per core
    enum : int { DEFAULT_LEVEL = 10, MAX_LEVEL = 12 };
};

// The output, which must be none of the inputs (the stub, the wrapped archive and every
// INPUT are checked against it), and whether names Windows cannot create are refused.
struct Protected {
    bool output_exists = false;
    struct stat output = {};
    bool check_names = true;  // false: names Windows cannot create pass (test files)
};

// Writes the archive of `inputs` into `out`, whose next byte is at file offset
// out.size; the whole file may not grow past `file_limit` bytes. Each file is deflated,
// or stored when deflating does not make it smaller; folders and empty files are stored;
// a file of several chunks is always deflated (level > 0).
ZipSummary write_zip(OutputFile& out, const std::vector<InputEntry>& inputs,
                     const ZipBuildOptions& options, uint64_t file_limit);

// DOS date and time of a time stamp, in local time, odd seconds rounded up to even ones;
// clamped to 1980-01-01 00:00:00 .. 2107-12-31 23:59:58, the range of the DOS fields.
void dos_date_time(time_t when, uint16_t& dos_date, uint16_t& dos_time);

// Fails when a self-extractor of `size` bytes could not be loaded by Windows.
void check_image_size(uint64_t size, uint64_t file_limit);
