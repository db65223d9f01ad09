#include "core/errors.h"

#include "core/state.h"
#include "core/catalog.h"

ResumePoint startup_point;
ResumePoint run_point;
ResumePoint* armed_point = &startup_point;

// Built into the program: several of its causes come before the catalogue exists.
const char HEADER_CORRUPT_TEXT[] =
    "Tarvik Self-Extractor header corrupt.  Possible cause:  bad disk or file transfer error";

void abort_run(int code) { resume_jump(armed_point, code); }

void fatal_error(const char* text) {
    sys_message_box(main_dialog, text, SFX_TITLE_TEXT, SYS_MB_OK | SYS_MB_ICONERROR);
    abort_run(ABORT_ERROR);
}

void fatal_header_corrupt() { fatal_error(HEADER_CORRUPT_TEXT); }

void read_error(int code) {
    char* text = startup.message_buffer;
    int length = sys_format(text, catalog_text(MSG_READ_ERROR), startup.module_path);
    sys_format(text + length, " <%d>", code);
    fatal_error(text);
}

uint32_t last_poll_time;

// Every write is checked; the queue is looked at only when POLL_INTERVAL_MS have passed
// since the last look. A look costs a system call (under Wine a server round trip of
// tens of microseconds), which once every 2048 bytes took more time than decoding them;
// the tick count is a plain memory read. The unsigned difference stays right across the wrap of
// the tick count.
void check_write(int32_t written, uint32_t expected) {
    if (written == -1 || static_cast<uint32_t>(written) != expected) {
        sys_format(startup.message_buffer, catalog_text(MSG_WRITE_ERROR), local_entry.display_name);
        fatal_error(startup.message_buffer);
    }
    uint32_t now = sys_tick_count();
    if (now - last_poll_time < POLL_INTERVAL_MS) return;
    last_poll_time = now;
    if (poll_messages()) abort_run(ABORT_ERROR);
}

bool ask_ok_cancel(const char* text) {
    return sys_message_box(main_dialog, text, SFX_TITLE_TEXT, SYS_MB_OKCANCEL) == SYS_IDOK;
}

// Window messages as poll_messages sorts them.
enum {
    WM_SETCURSOR_ = 0x0020, WM_VKEYTOITEM_ = 0x002E, WM_NCMOUSEMOVE_ = 0x00A0,
    WM_NCLBUTTONDOWN_ = 0x00A1, WM_NCLBUTTONDBLCLK_ = 0x00A3, WM_KEYDOWN_ = 0x0100,
    WM_CHAR_ = 0x0102, WM_MOUSEMOVE_ = 0x0200, WM_LBUTTONDOWN_ = 0x0201,
    WM_LBUTTONDBLCLK_ = 0x0203,
};

// Mouse movement keeps the wait cursor. Key presses and left clicks (the attention
// messages) are never dispatched: aimed at the dialog or one of its controls they raise
// the abort question, aimed elsewhere they are dropped. A WM_CHAR is an attention
// message only when bit 31 (key being released) of its lParam is set. Everything else
// is dispatched. Messages left in the queue after the question wait for the next call.
bool poll_messages() {
    SysMessage message;
    while (sys_peek_message(&message)) {
        switch (message.message) {
            case WM_SETCURSOR_:
            case WM_NCMOUSEMOVE_:
            case WM_MOUSEMOVE_:
                sys_set_cursor(startup.wait_cursor);
                continue;
            case WM_CHAR_:
                if (!(static_cast<uint32_t>(message.lparam) & 0x80000000u)) continue;
                break;
            case WM_VKEYTOITEM_:
            case WM_KEYDOWN_:
            case WM_NCLBUTTONDOWN_:
            case WM_NCLBUTTONDBLCLK_:
            case WM_LBUTTONDOWN_:
            case WM_LBUTTONDBLCLK_:
                break;
            default:
                sys_dispatch_message(&message);
                continue;
        }
        if (main_dialog &&
            (message.window == main_dialog || sys_parent(message.window) == main_dialog)) {
            return sys_message_box(main_dialog, catalog_text(MSG_ABORT_QUERY), SFX_TITLE_TEXT,
                                   SYS_MB_YESNO | SYS_MB_ICONQUESTION | SYS_MB_DEFBUTTON2) ==
                   SYS_IDYES;
        }
    }
    return false;
}
