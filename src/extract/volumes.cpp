#include "extract/volumes.h"

#include <string.h>

#include "core/catalog.h"
#include "core/errors.h"
#include "core/state.h"
#include "extract/extract_internal.h"
#include "extract/stream.h"

// Kept as text apart from the record signatures: the label prefix of spanned disks.
static const char LABEL_PREFIX[] = "PKBACK#";
enum { LABEL_PREFIX_LENGTH = 7, LABEL_SIZE = 32 };

int32_t volume_disk_number(const char* drive) {
    char label[LABEL_SIZE] = {0};
    char root[3] = {drive[0], drive[1], 0};
    if (!sys_volume_label(root, label)) return -1;
    label[LABEL_SIZE - 1] = 0;
    if (memcmp(label, LABEL_PREFIX, LABEL_PREFIX_LENGTH) != 0) return -1;
    const char* p = label;
    while (*p && *p != '.' && *p != ' ') ++p;
    if (!*p) return -1;
    while (*p && (*p < '0' || *p > '9')) ++p;
    // A separator followed by no digit at all is no valid label.
    if (!*p) return -1;
    uint16_t value = 0;
    for (; *p >= '0' && *p <= '9'; ++p) value = static_cast<uint16_t>(value * 10 + (*p - '0'));
    return value;
}

#ifdef SFX_HOST_BUILD
void (*disk_request_step)(uint16_t number, bool exe_names);
#endif

void ask_for_disk(uint16_t number, bool exe_names) {
#ifdef SFX_HOST_BUILD
    if (disk_request_step) return disk_request_step(number, exe_names);
#endif
    if (archive_stream.file) {
        sys_close(archive_stream.file);
        archive_stream.file = 0;
    }
    char drive[3] = {startup.module_path[0], ':', 0};
    for (;;) {
        int32_t found = volume_disk_number(drive);
        while (found < 0) {
            if (session.quiet) abort_run(ABORT_ERROR);   // nobody to change the disk
            sys_format(startup.message_buffer, catalog_text(MSG_BAD_LABEL), number);
            // A question that cannot be asked ends the run, where Retry would ask forever.
            int answer = message_box(startup.message_buffer,
                                     SYS_MB_ABORTRETRYIGNORE | SYS_MB_ICONQUESTION, SYS_IDABORT);
            if (answer == SYS_IDABORT) abort_run(ABORT_CANCEL);
            found = answer == SYS_IDIGNORE ? number : volume_disk_number(drive);
        }
        archive_stream.current_disk = static_cast<uint16_t>(found);
        if (archive_stream.current_disk == number) break;
        if (session.quiet) abort_run(ABORT_ERROR);
        sys_format(startup.message_buffer, catalog_text(MSG_INSERT_DISK), number, drive);
        if (!ask_ok_cancel(startup.message_buffer)) abort_run(ABORT_CANCEL);
    }
    // The volume: the own path with everything from its last '.' replaced by the
    // extension (appended when the path has no '.').
    char path[SYS_PATH_SIZE + 4];
    strcpy(path, startup.module_path);
    char* dot = strrchr(path, '.');
    if (!dot) dot = path + strlen(path);
    strcpy(dot, exe_names ? ".EXE" : ".ZIP");
    SysFile file = sys_open_read(path, SYS_SHARE_DENY_WRITE);
    if (file == SYS_FILE_ERROR) fatal_header_corrupt();
    archive_stream.file = file;
}
