// The main dialog: shows which file is unpacked, takes the destination folder and the
// overwrite choice, and runs the extraction inside its Unzip command.
//
// Controls: IDC_INTRO (text), IDC_FOLDER_LABEL, IDC_FOLDER (edit), IDC_BROWSE,
// IDC_OVERWRITE (check box), IDC_RUN_AFTER (hidden), IDOK (Unzip), IDC_RUN_ARCHIVER,
// IDCANCEL (Close), IDC_ABOUT, IDC_HELP, IDC_RUN_NOTE (empty), IDC_STATUS (status line)
// and IDC_METER (progress meter; shares the status line's strip).
#include <string.h>

#include "ui/dialogs.h"   // windows.h first

#include <shlobj.h>

#include "core/catalog.h"
#include "core/errors.h"
#include "core/paths.h"
#include "core/state.h"
#include "extract/extract.h"
#include "extract/stream.h"
#include "ui/dialogs.h"
#include "ui/launch.h"
#include "ui/ui.h"

enum { METER_TIMER = 69, METER_TIMER_MS = 500,
       LARGE_ARCHIVE = 0x80000,   // end record at or past this: the meter shows at once
       INTRO_NAME_MAX = 24 };     // longer file names are "this self-extractor file"

static UINT_PTR timer_running;

static const char UNSUPPORTED_FOLDER_TEXT[] =
    "The selected folder contains unsupported\ncharacters, please choose a different folder.";

static void message(HWND window, const char* text, UINT type) {
    MessageBoxA(window, text, SFX_TITLE_TEXT, type);
}

static void send_helv_font(HWND control) {
    if (control) SendMessageA(control, WM_SETFONT, reinterpret_cast<WPARAM>(startup.helv_font), TRUE);
}

// Moves the window to the centre of the screen, without resizing or activating it.
void centre_window(HWND window) {
    RECT r;
    GetWindowRect(window, &r);
    int x = (GetSystemMetrics(SM_CXSCREEN) + r.left - r.right) / 2;
    int y = (GetSystemMetrics(SM_CYSCREEN) + r.top - r.bottom) / 2;
    SetWindowPos(window, nullptr, x, y, 0, 0, SWP_NOSIZE | SWP_NOZORDER | SWP_NOACTIVATE);
}

static void repaint_now(HWND window) {
    InvalidateRect(window, nullptr, FALSE);
    UpdateWindow(window);
}

static void on_init(HWND window) {
    if (startup.asian_code_page && startup.helv_font)
        SendMessageA(window, WM_SETFONT, reinterpret_cast<WPARAM>(startup.helv_font), TRUE);
    centre_window(window);
    if (!startup.sh_browse_for_folder || !startup.sh_get_malloc ||
        !startup.sh_get_path_from_id_list || !startup.new_shell)
        DestroyWindow(GetDlgItem(window, IDC_BROWSE));
    CheckDlgButton(window, IDC_OVERWRITE, session.overwrite ? BST_CHECKED : BST_UNCHECKED);
    ShowWindow(GetDlgItem(window, IDC_METER), SW_HIDE);
    session.run_active = false;

    char text[MESSAGE_BUFFER_SIZE];
    const char* name = file_name_part(startup.module_path);
    wsprintfA(text, catalog_text(MSG_INTRO),
              strlen(name) > INTRO_NAME_MAX ? catalog_text(MSG_THIS_FILE) : name);
    SetDlgItemTextA(window, IDC_INTRO, text);
    wsprintfA(text, "%s - %s", SFX_TITLE_TEXT, name);
    if (sfx_config.flags & SFX_TITLE)
        strcpy(text, startup.caption[0] ? startup.caption : catalog_text(MSG_SETUP_TITLE));
    SetWindowTextA(window, text);

    SendDlgItemMessageA(window, IDC_FOLDER, EM_LIMITTEXT, SYS_PATH_MAX, 0);
    choose_destination(session.destination);
    SetDlgItemTextA(window, IDC_FOLDER, session.destination);
    main_dialog = window;
    ShowWindow(GetDlgItem(window, IDC_RUN_AFTER), SW_HIDE);
    SetDlgItemTextA(window, IDC_STATUS, "");
    if (session.unattended) PostMessageA(window, WM_COMMAND, IDOK, 0);
    SetForegroundWindow(window);
    SetActiveWindow(window);
}

static void show_meter(HWND window) {
    ShowWindow(GetDlgItem(window, IDC_STATUS), SW_HIDE);
    ShowWindow(GetDlgItem(window, IDC_METER), SW_SHOW);
    meter_visible = true;
}

// Checks the folder, asks for the password, runs the extraction and reports the result.
// From the first press on Close is the default button.
static void on_unzip(HWND window) {
    HWND unzip = GetDlgItem(window, IDOK);
    SendMessageA(window, DM_SETDEFID, IDCANCEL, 0);
    SendMessageA(unzip, BM_SETSTYLE, BS_PUSHBUTTON, TRUE);
    SendDlgItemMessageA(window, IDCANCEL, BM_SETSTYLE, BS_DEFPUSHBUTTON, TRUE);
    EnableWindow(unzip, FALSE);
    session.overwrite = IsDlgButtonChecked(window, IDC_OVERWRITE) == BST_CHECKED;
    GetDlgItemTextA(window, IDC_FOLDER, session.destination, SYS_PATH_SIZE);
    if (!session.destination[0]) {
        message(window, catalog_text(MSG_NO_FOLDER), MB_ICONERROR);
    } else if (has_unsupported_chars(session.destination)) {
        message(window, UNSUPPORTED_FOLDER_TEXT, MB_ICONERROR);
    } else {
        SetDlgItemTextA(window, IDC_STATUS, "");
        if (ask_password(window)) {
            meter_visible = false;
            SendDlgItemMessageA(window, IDC_METER, MTR_SETPOS, 0, 0);
            SendDlgItemMessageA(window, IDC_METER, MTR_SETRANGE, 100, 0);
            timer_running = 0;
            if (sfx_config.end_record_offset < LARGE_ARCHIVE && !session.spanned)
                timer_running = SetTimer(window, METER_TIMER, METER_TIMER_MS, nullptr);
            if (!timer_running) show_meter(window);
            session.files_done = session.bytes_done = session.progress_mark = 0;
            int result = run_extraction();
            if (timer_running) KillTimer(window, METER_TIMER);
            timer_running = 0;
            SendDlgItemMessageA(window, IDC_METER, MTR_SETPOS, 100, 0);
            repaint_now(window);
            if (meter_visible) ShowWindow(GetDlgItem(window, IDC_METER), SW_HIDE);
            repaint_now(window);
            SetDlgItemTextA(window, IDC_STATUS, "");
            if (result != 0) {
                SetDlgItemTextA(window, IDC_STATUS, catalog_text(MSG_ABORTED));
                EndDialog(window, 0);
            } else {
                char text[MESSAGE_BUFFER_SIZE];
                wsprintfA(text, catalog_text(MSG_DONE), session.files_done);
                SetDlgItemTextA(window, IDC_STATUS, text);
                if (session.unattended) PostMessageA(window, WM_COMMAND, IDCANCEL, 0);
                else message(window, text, MB_OK);
            }
        }
    }
    EnableWindow(unzip, TRUE);
}

// Half a second into a small archive's run: the meter replaces the status line only
// when less than a third has been written by then.
static void on_timer(HWND window) {
    if (GetLastActivePopup(window) != window) return;
    if (timer_running) KillTimer(window, METER_TIMER);
    timer_running = 0;
    if (session.run_active && session.bytes_done < sfx_config.total_size / 3) {
        show_meter(window);
        InvalidateRect(GetDlgItem(window, IDC_METER), nullptr, TRUE);
    }
}

// The shell's folder browser; the chosen file-system folder goes into the field.
static void on_browse(HWND window) {
    typedef HRESULT(WINAPI * GetMalloc)(IMalloc**);
    typedef LPITEMIDLIST(WINAPI * BrowseForFolder)(LPBROWSEINFOA);
    typedef BOOL(WINAPI * PathFromIdList)(LPCITEMIDLIST, LPSTR);
    IMalloc* allocator;
    if (reinterpret_cast<GetMalloc>(startup.sh_get_malloc)(&allocator) != S_OK) return;
    char display_name[SYS_PATH_SIZE];
    BROWSEINFOA request = {};
    request.hwndOwner = window;
    request.pszDisplayName = display_name;
    request.lpszTitle = catalog_text(MSG_BROWSE_TITLE);
    request.ulFlags = BIF_RETURNONLYFSDIRS | BIF_RETURNFSANCESTORS;
    LPITEMIDLIST item = reinterpret_cast<BrowseForFolder>(startup.sh_browse_for_folder)(&request);
    if (item) {
        if (reinterpret_cast<PathFromIdList>(startup.sh_get_path_from_id_list)(item, session.destination))
            SetDlgItemTextA(window, IDC_FOLDER, session.destination);
        allocator->Free(item);
    }
    allocator->Release();
}

// During a run a close command (Alt+F4 or the system menu's Close, which the dialog
// manager turns into Cancel) asks the abort question, as a click on the dialog does:
// Yes ends the run as an abort, No lets it go on. Escape and clicks never get here, the
// run's message pump takes them first. While a box of the run is open the command is
// dropped: the run waits inside that box's own message loop, which must not be left.
static void close_during_run(HWND window) {
    if (GetLastActivePopup(window) != window) return;
    if (MessageBoxA(window, catalog_text(MSG_ABORT_QUERY), SFX_TITLE_TEXT,
                    MB_YESNO | MB_ICONQUESTION | MB_DEFBUTTON2) == IDYES)
        abort_run(ABORT_CANCEL);
}

static void on_command(HWND window, WPARAM command) {
    switch (command) {
        case IDOK:
            on_unzip(window);
            break;
        case IDCANCEL:
            if (session.run_active) close_during_run(window);
            else EndDialog(window, 0);
            break;
        case IDC_HELP: {
            // The help text with the program's name is longer than message_buffer holds.
            char text[formatted_length(MSG_HELP, SYS_PATH_MAX) + 1];
            wsprintfA(text, catalog_text(MSG_HELP), file_name_part(startup.module_path));
            message(window, text, MB_OK);
            break;
        }
        case IDC_ABOUT: {
            char text[MESSAGE_BUFFER_SIZE];
            wsprintfA(text, catalog_text(MSG_ABOUT));
            message(window, text, MB_OK);
            break;
        }
        case IDC_RUN_ARCHIVER:
            if (launch_archiver()) EndDialog(window, 0);
            break;
        case IDC_BROWSE:
            on_browse(window);
            break;
    }
}

INT_PTR CALLBACK main_dialog_proc(HWND window, UINT msg, WPARAM wparam, LPARAM) {
    switch (msg) {
        case WM_INITDIALOG:
            on_init(window);
            return TRUE;
        case WM_SETFONT:
            if (startup.asian_code_page && startup.helv_font) {
                send_helv_font(GetDlgItem(window, IDC_INTRO));
                send_helv_font(GetDlgItem(window, IDC_STATUS));
            }
            return FALSE;
        case WM_COMMAND:
            on_command(window, wparam);
            return TRUE;
        case WM_TIMER:
            if (wparam == METER_TIMER) on_timer(window);
            return TRUE;
        default:
            return FALSE;
    }
}
