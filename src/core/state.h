// The process-wide records: start-up state, the user's choices and the run's counters,
// the local header being processed, and the configuration record the builder fills in;
// with the one place that sets them up and the one that releases them.
#pragma once
#include <stddef.h>
#include <stdint.h>

#include "core/sfx_config.h"
#include "core/zip_format.h"
#include "sys/sys.h"

struct StartupState {
    SysHandle instance;
    char      module_path[SYS_PATH_SIZE];   // own file, last component in its long form
    bool      asian_code_page;              // ANSI code page 874, 932, 936, 949 or 950
    SysHandle helv_font;                    // only with asian_code_page
    SysHandle wait_cursor;
    SysHandle arrow_cursor;
    SysHandle shell_library;
    void*     sh_browse_for_folder;         // shell functions, each may be missing
    void*     sh_get_malloc;
    void*     sh_get_path_from_id_list;
    bool      new_shell;                    // Windows major version 4 or later
    char*     caption;                      // 65 bytes
    char*     info_text;                    // 512 bytes
    char*     message_buffer;               // 500 bytes, scratch for formatted messages
    char*     startup_message;              // 514-byte block, or null
};
// The header block's texts and their terminators (the builder keeps to these limits), and
// the message buffer: every message but the help text (which has a buffer of its own)
// with paths and names of up to SYS_PATH_MAX bytes, which core/state.cpp checks.
enum { CAPTION_SIZE = HEADER_CAPTION_MAX + 1, INFO_TEXT_SIZE = HEADER_INFO_MAX + 1,
       MESSAGE_BUFFER_SIZE = 500, STARTUP_MESSAGE_SIZE = HEADER_MESSAGE_MAX + 1 };

extern StartupState startup;
extern SfxConfig sfx_config;
// The window handle that owns message boxes once the main dialog exists (else null).
extern SysWindow main_dialog;

struct ExtractSession {
    char     destination[SYS_PATH_SIZE];
    bool     overwrite;         // replace existing files without asking
    bool     unattended;        // the main dialog presses Unzip itself
    bool     quiet;             // no window and no box: unattended, every question settled
                                // without asking and every error ending the run silently
    char*    password;          // own block, exactly text + terminator; null = none given
    bool     password_needed;   // bit 0 of the last local header (SFX_PASSWORD before a run)
    bool     spanned;
    bool     span_exe;
    uint32_t files_done;
    uint32_t bytes_done;        // bytes of full output blocks written in this run
    uint32_t progress_mark;     // bytes_done when the meter last moved
    bool     run_active;
    int      exit_code;         // SFX_EXIT_... of the last run; SFX_EXIT_CANCELLED before one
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
static_assert(sizeof(LocalHeader) == ZIP_LOCAL_HEADER_SIZE - ZIP_SIG_SIZE &&
                  offsetof(LocalHeader, name_length) == LOC_NAME_LENGTH - ZIP_SIG_SIZE,
              "LocalHeader holds the local header's fields after its signature");

struct LocalEntry {
    LocalHeader header;
    char name[SYS_PATH_SIZE];          // stored name, then the full target path
    char display_name[SYS_PATH_SIZE];  // what messages and the status line show
    bool has_descriptor;
    // A UTF-8 name the ANSI code page cannot hold is created through the wide file calls:
    // wide_name holds it (stored name, then the full target path) and name the same with
    // '?' for each character the code page lacks, for messages only.
    bool wide;
    uint16_t wide_name[SYS_PATH_SIZE];
};
extern LocalEntry local_entry;

// Everything above, the stream and sink records and the decoder's window back to their
// state at process start, without freeing anything (the host tests and fuzz targets run
// the engine many times in one process).
void reset_process_state();
// Allocates caption, info_text and message_buffer; false when any is missing.
bool allocate_text_buffers();
// The decoder's window and the stream and sink buffers; false when any is missing.
bool allocate_work_buffers();
// Frees the work buffers and closes both files; safe in any state.
void release_buffers();
// release_buffers, then the text buffers, the start-up message, the catalogue and the
// password.
void shutdown();
