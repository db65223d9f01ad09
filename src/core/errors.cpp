#include "core/errors.h"

#include "core/catalog.h"
#include "core/core_internal.h"
#include "core/state.h"

ResumePoint startup_point;
ResumePoint run_point;
ResumePoint* armed_point = &startup_point;

// Built into the program: several of its causes come before the catalogue exists.
const char HEADER_CORRUPT_TEXT[] =
    "Tarvik Self-Extractor header corrupt.  Possible cause:  bad disk or file transfer error";

void abort_run(int code) { resume_jump(armed_point, code); }

int exit_code_of(int abort_code) {
    if (abort_code == 0) return SFX_EXIT_DONE;
    return abort_code == ABORT_CANCEL ? SFX_EXIT_CANCELLED : SFX_EXIT_FAILED;
}

int message_box(const char* text, uint32_t type, int if_failed, const char* title) {
    const int answer = sys_message_box(main_dialog, text, title ? title : SFX_TITLE_TEXT, type);
    return answer != 0 ? answer : if_failed;
}

void error_box(const char* text) {
    if (!session.quiet) message_box(text, SYS_MB_OK | SYS_MB_ICONERROR, 0);
}

void fatal_error(const char* text) {
    error_box(text);
    abort_run(ABORT_ERROR);
}

void fatal_header_corrupt() { fatal_error(HEADER_CORRUPT_TEXT); }

// The read-error text names the program's own file and ends in " <code>".
static_assert(formatted_length(MSG_READ_ERROR, SYS_PATH_MAX) + sizeof " <-2147483648>" <=
                  MESSAGE_BUFFER_SIZE,
              "a read error does not fit the message buffer");

void read_error(ReadErrorCode code) {
    char* text = startup.message_buffer;
    int length = sys_format(text, catalog_text(MSG_READ_ERROR), startup.module_path);
    sys_format(text + length, " <%d>", code);
    fatal_error(text);
}

uint32_t last_poll_time;

// Every write is checked; the queue is looked at only when POLL_INTERVAL_MS have passed
// since the last look. A look costs a system call (under Wine a server round trip of
// tens of microseconds), which once every 2048 bytes took more time than decoding them;
// the tick count is a plain memory read. The unsigned difference stays right across the
// wrap of the tick count.
void check_write(int32_t written, uint32_t expected) {
    if (written == -1 || static_cast<uint32_t>(written) != expected) {
        sys_format(startup.message_buffer, catalog_text(MSG_WRITE_ERROR), local_entry.display_name);
        fatal_error(startup.message_buffer);
    }
    uint32_t now = sys_tick_count();
    if (now - last_poll_time < POLL_INTERVAL_MS) return;
    last_poll_time = now;
    if (poll_messages()) abort_run(ABORT_CANCEL);
}

bool ask_ok_cancel(const char* text) {
    return message_box(text, SYS_MB_OKCANCEL, SYS_IDCANCEL) == SYS_IDOK;
}

// Mouse movement keeps the wait cursor. Key presses and left clicks (the attention
// messages) are never dispatched: aimed at the dialog or one of its controls they raise
// the abort question, aimed elsewhere they are dropped. A WM_CHAR is an attention
// message only when bit 31 (key being released) of its lParam is set. Everything else
// is dispatched. Messages left in the queue after the question wait for the next call.
bool poll_messages() {
    SysMessage message;
    while (sys_peek_message(&message)) {
        switch (message.message) {
            case SYS_WM_SETCURSOR:
            case SYS_WM_NCMOUSEMOVE:
            case SYS_WM_MOUSEMOVE:
                sys_set_cursor(startup.wait_cursor);
                continue;
            case SYS_WM_CHAR:
                if (!(static_cast<uint32_t>(message.lparam) & 0x80000000u)) continue;
                break;
            case SYS_WM_VKEYTOITEM:
            case SYS_WM_KEYDOWN:
            case SYS_WM_NCLBUTTONDOWN:
            case SYS_WM_NCLBUTTONDBLCLK:
            case SYS_WM_LBUTTONDOWN:
            case SYS_WM_LBUTTONDBLCLK:
                break;
            default:
                sys_dispatch_message(&message);
                continue;
        }
        if (main_dialog &&
            (message.window == main_dialog || sys_parent(message.window) == main_dialog)) {
            // A question that cannot be asked does not stop the run.
            return message_box(catalog_text(MSG_ABORT_QUERY),
                               SYS_MB_YESNO | SYS_MB_ICONQUESTION | SYS_MB_DEFBUTTON2, SYS_IDNO) ==
                   SYS_IDYES;
        }
    }
    return false;
}
