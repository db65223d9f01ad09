// The start-up sequence, in the order of its checks.
#include "startup/startup.h"
#include "startup/startup_internal.h"

#include <string.h>

#include "codec/crc32.h"
#include "core/catalog.h"
#include "core/errors.h"
#include "core/paths.h"
#include "core/state.h"
#include "extract/extract.h"
#include "extract/stream.h"
#include "extract/volumes.h"
#include "startup/layout.h"
#include "startup/switches.h"

void use_long_module_name(char* path) {
    char long_name[SYS_PATH_SIZE];
    if (sys_find(path, long_name) == SYS_FOUND_NONE) return;
    char* part = const_cast<char*>(file_name_part(path));
    size_t room = SYS_PATH_SIZE - static_cast<size_t>(part - path);
    size_t n = strlen(long_name);
    if (n >= room) return;   // the long form would not fit: keep the name as it is
    char kept[SYS_PATH_SIZE];
    strcpy(kept, part);
    memcpy(part, long_name, n + 1);
    // A long name the code page cannot hold comes back with '?' or best-fit letters and
    // names no file: the short name stays.
    if (sys_find(path, nullptr) == SYS_FOUND_NONE) strcpy(part, kept);
}

void sfx_load() {
    assemble_zip_signatures();
    crc32_build_table();
    SysFile own = sys_open_read(startup.module_path, SYS_SHARE_DENY_WRITE);
    if (own == SYS_FILE_ERROR) fatal_header_corrupt();
    archive_stream.file = own;
    archive_stream.current_disk = 1;
    if (sfx_config.stub_crc != 0)
        check_stub_crc(sfx_config.zip_data_offset, sfx_config.stub_crc, sfx_config.marker);
    session.spanned = (sfx_config.flags & SFX_SPANNED) != 0;
    session.span_exe = (sfx_config.flags & SFX_SPAN_EXE) != 0;
    if (!allocate_work_buffers()) fatal_header_corrupt();
    unpack_catalog();
    if (session.spanned) ask_for_disk(1, true);
    read_header_block();
    if (!session.spanned && sfx_config.end_record_offset != 0) check_end_record();
}

// A refusal at start-up: its error box (none in quiet mode), and the exit code.
static int refuse(int message) {
    error_box(catalog_text(message));
    return SFX_EXIT_FAILED;
}

// A box of start-up that is not an error; quiet mode shows none.
static void plain_box(const char* text, const char* title, uint32_t type) {
    if (!session.quiet) message_box(text, type, 0, title);
}

// The start-up message: an OK box, or a question (Yes/No, or OK/Cancel); declining it
// ends the program. Returns false when declined. Quiet mode takes it as accepted.
static bool accept_startup_message() {
    if (!startup.startup_message) return true;
    const char* title = (sfx_config.flags & SFX_MSGBOX_CAPTION) && startup.caption[0]
                            ? startup.caption : SFX_TITLE_TEXT;
    uint32_t buttons = SYS_MB_OK;
    if (sfx_config.flags & SFX_STARTUP_QUERY)
        buttons = (sfx_config.flags & SFX_STARTUP_OKCANCEL) ? SYS_MB_OKCANCEL : SYS_MB_YESNO;
    // A box that cannot be shown lets start-up go on, as an answer other than No or Cancel.
    int answer = session.quiet ? SYS_IDOK
                               : message_box(startup.startup_message, SYS_MB_TASKMODAL | buttons,
                                             SYS_IDOK, title);
    if (answer == SYS_IDNO || answer == SYS_IDCANCEL) return false;
    sys_free(startup.startup_message);
    startup.startup_message = nullptr;
    return true;
}

// The Windows 95 family and Win32s set bit 31 of the version; before major version 4
// the program does not run there (Win32s). On every system major
// version 4 brings the shell's folder dialog.
static bool windows_is_supported() {
    uint32_t version = sys_windows_version();
    uint32_t major = version & 0xFF;
    if ((version & 0x80000000u) && major < 4) {
        plain_box(catalog_text(MSG_NEEDS_WIN95), SFX_TITLE_TEXT, SYS_MB_OK);
        return false;
    }
    startup.new_shell = major >= 4;
    return true;
}

// Quiet mode: the run the dialog would start, without a window. The folder is settled as
// the dialog settles it; an archive that needs a password cannot ask for one.
static int run_quietly() {
    choose_destination(session.destination);
    if (!session.destination[0] || has_unsupported_chars(session.destination) ||
        session.password_needed)
        return SFX_EXIT_FAILED;
    session.files_done = session.bytes_done = session.progress_mark = 0;
    run_extraction();
    return session.exit_code;
}

// Everything from loading the own file to the closed dialog; the exit code. A failure
// on the way has shown its box and leaves through abort_run.
static int start_and_run(char* tail) {
    session.quiet = find_quiet_switch(tail);   // before anything that could show a box
    if (!allocate_text_buffers()) fatal_header_corrupt();
    sys_own_path(startup.module_path);
    use_long_module_name(startup.module_path);
    sfx_load();
    if (!check_entry_point()) return refuse(MSG_DAMAGED);
    if (find_info_switch(tail)) {
        plain_box(startup.info_text, SFX_TITLE_TEXT, SYS_MB_OK);
        return SFX_EXIT_DONE;
    }
    if (!windows_is_supported()) return SFX_EXIT_FAILED;
    if (sfx_config.complete == 0) return refuse(MSG_INCOMPLETE);
    session.overwrite = (sfx_config.flags & SFX_OVERWRITE) != 0;
    session.password_needed = (sfx_config.flags & SFX_PASSWORD) != 0;
    platform_register_classes();
    if (!accept_startup_message()) return SFX_EXIT_CANCELLED;
    if (sfx_config.flags & SFX_AUTO) session.unattended = true;
    parse_switches(tail);
    if (session.quiet) return run_quietly();
    session.exit_code = SFX_EXIT_CANCELLED;   // until a run ends
    if (!platform_run_dialog()) return SFX_EXIT_FAILED;
    return session.exit_code;
}

int sfx_run(char* tail) {
    platform_start();
    // Armed before the text buffers are allocated, so that a failure there is reported
    // like the other allocation failures of start-up.
    armed_point = &startup_point;
    int code = RESUME_ARM(&startup_point);
    int exit_code = code == 0 ? start_and_run(tail) : exit_code_of(code);
    shutdown();
    platform_end();
    return exit_code;
}
