// The user's choices and the run's counters, and the local header being processed.
#pragma once
#include <stdint.h>

#include "sys/sys.h"

struct ExtractSession {
    char     destination[SYS_PATH_SIZE];
    bool     overwrite;         // replace existing files without asking
    bool     unattended;        // the main dialog presses Unzip itself
    char*    password;          // own block, exactly text + terminator; null = none given
    bool     password_needed;   // bit 0 of the last local header (SFX_PASSWORD before a run)
    bool     spanned;
    bool     span_exe;
    uint32_t files_done;
    uint32_t bytes_done;        // bytes of full output blocks written in this run
    uint32_t progress_mark;     // bytes_done when the meter last moved
    bool     run_active;
};
extern ExtractSession session;

// The 26 bytes after a local file header signature, in file order, then our own fields.
#pragma pack(push, 1)
struct LocalHeader {
    uint16_t version_needed;
    uint16_t flags;              // bit 0: encrypted; bit 3: data descriptor follows the data;
                                 // bit 11: the name is UTF-8
    uint16_t method;             // 0 stored, 8 deflated
    uint16_t mod_time;           // DOS time: bits 0-4 seconds/2, 5-10 minutes, 11-15 hours
    uint16_t mod_date;           // DOS date: bits 0-4 day, 5-8 month, 9-15 years since 1980
    uint32_t crc;
    uint32_t compressed_size;
    uint32_t uncompressed_size;
    uint16_t name_length;
    uint16_t extra_length;
};
#pragma pack(pop)
static_assert(sizeof(LocalHeader) == 26, "local header after its signature is 26 bytes");

enum { ZIP_FLAG_ENCRYPTED = 0x1, ZIP_FLAG_DESCRIPTOR = 0x8,
       ZIP_FLAG_UTF8 = 0x800 };   // bit 11: the name is UTF-8

struct LocalEntry {
    LocalHeader header;
    char name[SYS_PATH_SIZE];          // stored name, then the full target path
    char display_name[SYS_PATH_SIZE];  // what messages and the status line show
    bool has_descriptor;
};
extern LocalEntry local_entry;
