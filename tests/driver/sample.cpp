// A small GUI program that the driver's self-tests run under Wine. Its command line is a
// sequence of steps, done in order:
//
//   box TYPE ICON TITLE TEXT   MessageBox without owner. TYPE: ok okcancel yesno
//                              yesnocancel retrycancel abortretryignore; ICON: none error
//                              question warning info. "\n" in TEXT is a line break.
//   dialog                     the sample dialog below; after OK a box "Sample result"
//                              reports the edit's text and the check box as
//                              "name=<text>\nremember=<0|1>\nasked=<status text>"
//   auto-dialog                the sample dialog, which closes itself after 200 ms
//   getenv NAME                a box "Sample environment" with "NAME=<value>", or
//                              "NAME unset"
//   cwd                        a box "Sample folder" with the current folder
//   cmdline                    a box "Sample command line" with the whole command line
//   sleep MS                   waits without showing anything
//   load NAME                  LoadLibraryA(NAME): a DLL by name, in the standard search
//                              order, which starts in the program's folder
//   exit N                     ends at once with exit code N
//   hang                       never ends and shows nothing
//   hang-window                shows a window, then stops taking messages for good
//   crash                      writes through a null pointer
//
// Unless "exit" ends it first, the program ends with the result of its last box or dialog
// (IDOK 1, IDCANCEL 2, IDABORT 3, IDRETRY 4, IDIGNORE 5, IDYES 6, IDNO 7), 0 without one,
// or 99 when the command line is wrong.
//
// The sample dialog, "Sample Dialog" (ids as in the table):
//   100 STATIC "&Name:"           101 EDIT (at most 20 characters)
//   102 BUTTON "&Remember me" auto check box
//   103 BUTTON "&Ask..."          asks "Really?" (yes/no, question, owned by the dialog)
//                                 and writes "yes" or "no" into 105
//   104 BUTTON "Disabled"         disabled push button
//   105 STATIC ""                 status
//   106 STATIC "hidden"           not visible
//   1   BUTTON "OK" (default)     2 BUTTON "Cancel"

#include <windows.h>

#include <cstdlib>
#include <cstring>
#include <string>
#include <vector>

namespace {

const int EXIT_USAGE = 99;
const UINT_PTR AUTO_CLOSE_TIMER = 1;
const UINT AUTO_CLOSE_MS = 200;
const int NAME_LIMIT = 20;

enum ControlId {
    IDC_NAME_LABEL = 100,
    IDC_NAME = 101,
    IDC_REMEMBER = 102,
    IDC_ASK = 103,
    IDC_DISABLED = 104,
    IDC_STATUS = 105,
    IDC_HIDDEN = 106,
};

struct DialogResult {
    bool auto_close;
    std::string name;
    bool remember;
    std::string asked;
};

// --- the in-memory dialog template ------------------------------------------------------

// Appends DLGTEMPLATE / DLGITEMTEMPLATE records: WORD-aligned, strings as UTF-16, each
// item on a DWORD boundary.
struct TemplateWriter {
    std::vector<WORD> words;

    void align_dword() {
        if (words.size() % 2) words.push_back(0);
    }
    void dword(DWORD value) {
        words.push_back(LOWORD(value));
        words.push_back(HIWORD(value));
    }
    void text(const char* s) {
        for (; *s; ++s) words.push_back(WORD(static_cast<unsigned char>(*s)));
        words.push_back(0);
    }
    void item(WORD id, WORD atom, const char* label, DWORD style, short x, short y, short cx,
              short cy) {
        align_dword();
        dword(style | WS_CHILD);
        dword(0);   // extended style
        words.push_back(WORD(x));
        words.push_back(WORD(y));
        words.push_back(WORD(cx));
        words.push_back(WORD(cy));
        words.push_back(id);
        words.push_back(0xFFFF);   // predefined class by atom
        words.push_back(atom);
        text(label);
        words.push_back(0);   // no creation data
    }
};

const WORD ATOM_BUTTON = 0x0080, ATOM_EDIT = 0x0081, ATOM_STATIC = 0x0082;
const WORD ITEM_COUNT = 9;

std::vector<WORD> build_dialog_template() {
    TemplateWriter t;
    t.dword(WS_POPUP | WS_VISIBLE | WS_CAPTION | WS_SYSMENU | DS_MODALFRAME | DS_SETFONT);
    t.dword(0);
    t.words.push_back(ITEM_COUNT);
    t.words.push_back(40);    // x
    t.words.push_back(40);    // y
    t.words.push_back(200);   // cx
    t.words.push_back(100);   // cy
    t.words.push_back(0);     // no menu
    t.words.push_back(0);     // standard dialog class
    t.text("Sample Dialog");
    t.words.push_back(8);
    t.text("MS Sans Serif");
    t.item(IDC_NAME_LABEL, ATOM_STATIC, "&Name:", WS_VISIBLE | SS_LEFT, 6, 8, 30, 8);
    t.item(IDC_NAME, ATOM_EDIT, "", WS_VISIBLE | WS_BORDER | WS_TABSTOP | ES_AUTOHSCROLL, 40, 6,
           100, 12);
    t.item(IDC_REMEMBER, ATOM_BUTTON, "&Remember me", WS_VISIBLE | WS_TABSTOP | BS_AUTOCHECKBOX, 6,
           24, 100, 10);
    t.item(IDC_ASK, ATOM_BUTTON, "&Ask...", WS_VISIBLE | WS_TABSTOP | BS_PUSHBUTTON, 6, 40, 50, 14);
    t.item(IDC_DISABLED, ATOM_BUTTON, "Disabled", WS_VISIBLE | WS_DISABLED | BS_PUSHBUTTON, 60, 40,
           50, 14);
    t.item(IDC_STATUS, ATOM_STATIC, "", WS_VISIBLE | SS_LEFT | SS_NOPREFIX, 6, 60, 100, 8);
    t.item(IDC_HIDDEN, ATOM_STATIC, "hidden", SS_LEFT, 6, 70, 100, 8);
    t.item(IDOK, ATOM_BUTTON, "OK", WS_VISIBLE | WS_TABSTOP | BS_DEFPUSHBUTTON, 144, 6, 50, 14);
    t.item(IDCANCEL, ATOM_BUTTON, "Cancel", WS_VISIBLE | WS_TABSTOP | BS_PUSHBUTTON, 144, 24, 50,
           14);
    return t.words;
}

std::string item_text(HWND dialog, int id) {
    char buffer[256];
    GetDlgItemTextA(dialog, id, buffer, sizeof buffer);
    return buffer;
}

INT_PTR CALLBACK sample_dialog_proc(HWND dialog, UINT message, WPARAM wparam, LPARAM lparam) {
    DialogResult* result = reinterpret_cast<DialogResult*>(GetWindowLongPtrA(dialog, DWLP_USER));
    switch (message) {
        case WM_INITDIALOG:
            SetWindowLongPtrA(dialog, DWLP_USER, lparam);
            result = reinterpret_cast<DialogResult*>(lparam);
            SendDlgItemMessageA(dialog, IDC_NAME, EM_LIMITTEXT, NAME_LIMIT, 0);
            if (result->auto_close) SetTimer(dialog, AUTO_CLOSE_TIMER, AUTO_CLOSE_MS, nullptr);
            return TRUE;
        case WM_TIMER:
            if (wparam == AUTO_CLOSE_TIMER) {
                KillTimer(dialog, AUTO_CLOSE_TIMER);
                EndDialog(dialog, IDCANCEL);
            }
            return TRUE;
        case WM_COMMAND:
            switch (LOWORD(wparam)) {
                case IDOK:
                    result->name = item_text(dialog, IDC_NAME);
                    result->remember = IsDlgButtonChecked(dialog, IDC_REMEMBER) == BST_CHECKED;
                    result->asked = item_text(dialog, IDC_STATUS);
                    EndDialog(dialog, IDOK);
                    return TRUE;
                case IDCANCEL:
                    EndDialog(dialog, IDCANCEL);
                    return TRUE;
                case IDC_ASK: {
                    int answer =
                        MessageBoxA(dialog, "Really?", "Sample", MB_YESNO | MB_ICONQUESTION);
                    SetDlgItemTextA(dialog, IDC_STATUS, answer == IDYES ? "yes" : "no");
                    return TRUE;
                }
            }
            return FALSE;
    }
    return FALSE;
}

int run_dialog(bool auto_close) {
    std::vector<WORD> dialog_template = build_dialog_template();
    DialogResult result = {auto_close, "", false, ""};
    INT_PTR answer = DialogBoxIndirectParamA(
        GetModuleHandleA(nullptr), reinterpret_cast<LPCDLGTEMPLATEA>(dialog_template.data()),
        nullptr, sample_dialog_proc, reinterpret_cast<LPARAM>(&result));
    if (answer == IDOK) {
        std::string report = "name=" + result.name + "\nremember=" + (result.remember ? "1" : "0") +
                             "\nasked=" + result.asked;
        MessageBoxA(nullptr, report.c_str(), "Sample result", MB_OK | MB_ICONINFORMATION);
    }
    return int(answer);
}

// --- the other steps --------------------------------------------------------------------

struct Name {
    const char* name;
    UINT value;
};

const Name BOX_TYPES[] = {
    {"ok", MB_OK},
    {"okcancel", MB_OKCANCEL},
    {"yesno", MB_YESNO},
    {"yesnocancel", MB_YESNOCANCEL},
    {"retrycancel", MB_RETRYCANCEL},
    {"abortretryignore", MB_ABORTRETRYIGNORE},
};
const Name BOX_ICONS[] = {
    {"none", 0},
    {"error", MB_ICONERROR},
    {"question", MB_ICONQUESTION},
    {"warning", MB_ICONWARNING},
    {"info", MB_ICONINFORMATION},
};

template <size_t N>
bool look_up(const Name (&names)[N], const char* name, UINT* value) {
    for (const Name& n : names) {
        if (std::strcmp(n.name, name) == 0) {
            *value = n.value;
            return true;
        }
    }
    return false;
}

std::string unescape_newlines(const char* text) {
    std::string out;
    for (const char* p = text; *p; ++p) {
        if (p[0] == '\\' && p[1] == 'n') {
            out += '\n';
            ++p;
        } else {
            out += *p;
        }
    }
    return out;
}

LRESULT CALLBACK plain_window_proc(HWND window, UINT message, WPARAM wparam, LPARAM lparam) {
    return DefWindowProcA(window, message, wparam, lparam);
}

[[noreturn]] void hang_with_window() {
    WNDCLASSA window_class = {};
    window_class.lpfnWndProc = plain_window_proc;
    window_class.hInstance = GetModuleHandleA(nullptr);
    window_class.lpszClassName = "SampleHang";
    RegisterClassA(&window_class);
    CreateWindowA("SampleHang", "Hanging", WS_OVERLAPPEDWINDOW | WS_VISIBLE, 10, 10, 200, 100,
                  nullptr, nullptr, window_class.hInstance, nullptr);
    for (;;) Sleep(INFINITE);
}

[[noreturn]] void crash() {
    volatile int* nowhere = nullptr;
    *nowhere = 1;
    for (;;) Sleep(INFINITE);   // not reached
}

}   // namespace

int WINAPI WinMain(HINSTANCE, HINSTANCE, LPSTR, int) {
    int argc = __argc;
    char** argv = __argv;
    int result = 0;
    for (int i = 1; i < argc;) {
        std::string step = argv[i++];
        if (step == "box" && i + 4 <= argc) {
            UINT type, icon;
            if (!look_up(BOX_TYPES, argv[i], &type) || !look_up(BOX_ICONS, argv[i + 1], &icon))
                return EXIT_USAGE;
            std::string title = argv[i + 2];
            std::string text = unescape_newlines(argv[i + 3]);
            i += 4;
            result = MessageBoxA(nullptr, text.c_str(), title.c_str(), type | icon);
        } else if (step == "dialog" || step == "auto-dialog") {
            result = run_dialog(step == "auto-dialog");
        } else if (step == "getenv" && i < argc) {
            const char* name = argv[i++];
            char value[1024];
            DWORD n = GetEnvironmentVariableA(name, value, sizeof value);
            std::string report = std::string(name) + (n ? "=" + std::string(value) : " unset");
            result = MessageBoxA(nullptr, report.c_str(), "Sample environment", MB_OK);
        } else if (step == "cwd") {
            char folder[MAX_PATH];
            GetCurrentDirectoryA(sizeof folder, folder);
            result = MessageBoxA(nullptr, folder, "Sample folder", MB_OK);
        } else if (step == "cmdline") {
            result = MessageBoxA(nullptr, GetCommandLineA(), "Sample command line", MB_OK);
        } else if (step == "load" && i < argc) {
            LoadLibraryA(argv[i++]);
        } else if (step == "sleep" && i < argc) {
            Sleep(DWORD(std::atoi(argv[i++])));
        } else if (step == "exit" && i < argc) {
            return std::atoi(argv[i]);
        } else if (step == "hang") {
            for (;;) Sleep(INFINITE);
        } else if (step == "hang-window") {
            hang_with_window();
        } else if (step == "crash") {
            crash();
        } else {
            return EXIT_USAGE;
        }
    }
    return result;
}
