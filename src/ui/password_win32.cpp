// The password prompt: shown before a run while the archive needs a password.
//
// Controls: IDC_PW_PROMPT (text), IDC_PASSWORD (edit, hidden characters), IDOK, IDCANCEL.
#include <string.h>

#include "core/catalog.h"
#include "core/state.h"
#include "ui/dialogs.h"
#include "ui/ui.h"

void centre_window(HWND window);

enum { PASSWORD_FIELD_SIZE = 255 };   // at most 254 characters are taken

// OK keeps a non-empty password in a block of its own (replacing the old one); an empty
// field leaves the dialog open.
static void on_ok(HWND window) {
    char text[PASSWORD_FIELD_SIZE];
    int length = GetDlgItemTextA(window, IDC_PASSWORD, text, PASSWORD_FIELD_SIZE);
    if (length <= 0) return;
    sys_free(session.password);
    session.password = static_cast<char*>(sys_alloc(static_cast<uint32_t>(length + 1)));
    if (session.password) memcpy(session.password, text, static_cast<size_t>(length) + 1);
    SecureZeroMemory(text, sizeof text);
    if (session.password) EndDialog(window, 1);
}

static INT_PTR CALLBACK password_dialog_proc(HWND window, UINT msg, WPARAM wparam, LPARAM) {
    bool helv = startup.asian_code_page && startup.helv_font;
    switch (msg) {
        case WM_SETFONT:
            if (helv) {
                HWND field = GetDlgItem(window, IDC_PASSWORD);
                if (field) SendMessageA(field, WM_SETFONT, reinterpret_cast<WPARAM>(startup.helv_font), TRUE);
            }
            return FALSE;
        case WM_INITDIALOG:
            if (helv) SendMessageA(window, WM_SETFONT, reinterpret_cast<WPARAM>(startup.helv_font), TRUE);
            centre_window(window);
            return TRUE;
        case WM_COMMAND:
            if (wparam == IDOK) on_ok(window);
            else if (wparam == IDCANCEL) EndDialog(window, 0);
            return TRUE;
        default:
            return FALSE;
    }
}

// The template is unpacked afresh for every prompt and copied into a block of its own,
// which starts on the four-byte boundary a template needs.
bool ask_password(SysWindow owner) {
    if (!session.password_needed) return true;
    uint8_t* unpacked = unpack_password_template();
    bool entered = false;
    void* block = sys_alloc(PASSWORD_TEMPLATE_SIZE);
    if (block) {
        memcpy(block, unpacked, PASSWORD_TEMPLATE_SIZE);
        entered = DialogBoxIndirectParamA(static_cast<HINSTANCE>(startup.instance),
                                          static_cast<LPCDLGTEMPLATEA>(block),
                                          static_cast<HWND>(owner), password_dialog_proc, 0) == 1;
        sys_free(block);
    }
    sys_free(unpacked);
    return entered;
}
