// Start-up and shutdown: the process-wide start-up state and the load sequence.
#pragma once
#include <stdint.h>

#include "startup/sfx_config.h"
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
enum { CAPTION_SIZE = 65, INFO_TEXT_SIZE = 512, MESSAGE_BUFFER_SIZE = 500,
       STARTUP_MESSAGE_SIZE = 514 };

extern StartupState startup;
extern SfxConfig sfx_config;

// The window handle that owns message boxes once the main dialog exists (else null).
extern SysWindow main_dialog;

// The stub's spine (Win32): start-up sequence, main dialog, shutdown; always 0.
int   sfx_main(SysHandle instance, char* command_tail);

// Allocates caption, info_text and message_buffer; false when any is missing.
bool allocate_text_buffers();
// Replaces the last component of path by its long form when the file is found.
void use_long_module_name(char* path);
// Opens and checks the own file, allocates the work buffers, unpacks the catalogue and
// reads the header block. Completes or leaves through abort_run.
void sfx_load();
// Frees the work buffers and closes both files; safe in any state.
void release_buffers();
// release_buffers, then the text buffers, the catalogue and the password.
void shutdown();
