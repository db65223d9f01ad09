// driver.exe: starts a Win32 GUI program (under Wine, without a screen), answers every
// message box and dialog it shows from a script, and prints a transcript of what it saw.
//
// Command line:
//   driver.exe [OPTION...] -- PROGRAM [ARG...]      PROGRAM and ARGs quoted as needed
//   driver.exe [OPTION...] --cmdline TEXT           TEXT is the exact command line
// Options:
//   --script FILE       the script, UTF-8 ("-" reads it from standard input)
//   --timeout SECONDS   time limit of each step, fractions allowed (default 10)
//   --cwd DIR           working directory of the program (default: the driver's)
//   --env NAME=VALUE    sets a variable in the program's environment; repeatable
//   --unset NAME        removes one; repeatable (TEMP and TMP come from the registry
//                       under Wine, so this is the way to change them for one run)
//   --move-away FILE    renames FILE to FILE.moved once the program has been created,
//                       before it runs (a program can lose its own file that way);
//                       repeatable
//   --hold FILE         opens FILE (created when missing, not truncated) for writing,
//                       sharing reading and writing, before the program starts, and keeps
//                       it open until the driver ends: another writer that is still busy
//                       with the file; repeatable
//   --drive L=UNIXPATH  defines drive L: as a removable disk whose root is the Unix
//                       folder UNIXPATH before the program starts (see "drive")
//
// Exit code of the driver:
//   0  every step passed and the program ended (with the expected code, if one was given)
//   1  a step failed: the transcript ends with "FAIL line N: why", the windows then open,
//      and "killed" (or "exit N" when the program had ended by itself)
//   2  bad command line, unreadable or malformed script, or the program did not start
//
// Script: one command per line, or several separated by ";". "#" starts a comment.
// Words are bare or "quoted" with the escapes \\ \" \n \r \t \xNN. A bare number names a
// control id (decimal or 0x hex); a quoted one is a text. Each window command waits for the
// next window that expects an answer and makes it the current window:
//   box [TITLE]          a message box, title matched as a glob (* and ?); default "*"
//   dialog [TITLE]       any other window (a dialog, normally)
//   look TITLE           makes the program's visible window with this title (a glob) the
//                        current one at once, also while it is disabled under a modal box
//                        of its own, and prints it; for checks, not for actions
//   wait-exit [CODE]     waits until the program ends; checks its exit code if given.
//                        Implied at the end of the script.
// Checks on the current window (the step fails when one does not hold):
//   title TEXT           exact title
//   text TEXT            exact message text of a box; text-like GLOB the same as a glob
//   icon KIND            error, question, warning, info, none (or other)
//   buttons LABEL...     the box's buttons, left to right, "&" removed
//   default LABEL        the default button
//   expect ID PROPERTY [VALUE]   a control: text TEXT, text-like GLOB, checked,
//                        unchecked, enabled, disabled, visible, hidden, focus, default,
//                        present, absent
//   wait-until ID PROPERTY [VALUE]   waits until "expect" with the same words holds
//   owner GLOB           the title of the window that owns the current one ("" for none)
// Actions, like a user's (the control must be visible and enabled):
//   press LABEL|ID       clicks a button (posted BM_CLICK); on a message box, then waits
//                        until the box is gone
//   set ID TEXT          replaces a control's text (WM_SETTEXT)
//   type ID TEXT         selects all of an edit and types TEXT (posted WM_CHAR), so that
//                        length limits apply
//   command ID           posts WM_COMMAND with ID (notification 0, lParam 0)
//   close                the caption's close box (posted WM_SYSCOMMAND SC_CLOSE)
//   send ID|window MSG [WPARAM [LPARAM]]  sends a message, prints "  result N"
//   post ID|window MSG [WPARAM [LPARAM]]  posts a message
//   reveal ID            shows a hidden control (ShowWindow), for pictures of it
//   capture [ID] FILE    writes what the screen shows of the current window (or of the
//                        control's client area) to FILE as a 24-bit BMP; prints its size.
//                        Needs a real display (Wine's X11 driver), not the null driver
//   syscolor INDEX       prints a system colour: "  color INDEX RRGGBB"
//   meter-text TEXT      draws TEXT at the top of a blank bitmap in the progress meter's
//                        font (6 points, SHIFTJIS_CHARSET, "MS Sans Serif") and prints
//                        "  x-height H dark R1 R2 light R3 R4": the height of "X", and the
//                        first and last rows holding ink (pixels nearer the text colour
//                        than the background) for black on white and for white on black,
//                        which anti-aliasing covers differently
//   hold KEY, release KEY   presses or releases a key as input from the keyboard (shift,
//                        control, alt or a virtual-key number); GetKeyState sees it
//   sleep MS             waits
//   drive L [UNIXPATH]   Wine only: redefines drive L: as a removable disk whose root is
//                        the Unix folder UNIXPATH, or removes it; Wine reads the volume
//                        label again from UNIXPATH/.windows-label. A disk swap while the
//                        program waits at a prompt.
// After every posted action the driver waits until the program has taken the posted
// messages (see probe.cpp), so the next step sees the effect of this one. The program runs
// on a desktop of its own (see main()), so runs side by side do not share the focus.
//
// Failures besides a failed check: the expected window does not appear in time; a message
// box that the script does not expect (other title, or while a dialog or the end is
// awaited); the program ends too early, does not end in time, or stops taking messages.
//
// Transcript (standard output, UTF-8, one item per line, texts quoted as in scripts):
//   box "Tarvik Self-Extractor"          a message box, then its details:
//     text "No folder specified."
//     icon error
//     buttons "OK"
//     default "OK"
//   dialog "Sample Dialog"               another window, then one line per control:
//     control 101 Edit "abc" focus       id, class, text, then only what is not plain:
//                                        hidden disabled, the button kind (push default
//                                        checkbox autocheckbox radio autoradio 3state
//                                        auto3state groupbox ownerdraw), checked unchecked
//                                        indeterminate, password readonly, focus
//     disabled                           a disabled window (in the list after a failure)
//     not responding                     a window that did not answer in time
//   > press "OK"                         each action as performed
//     result 20                          what a "send" returned
//   exit 0                               the program's exit code (hex from 0x10000 up,
//                                        e.g. 0xc0000005 after a crash)
// The program's own standard output and error (and Wine's crash report) go to the
// driver's standard error.

#include <windows.h>
#include <shellapi.h>

#include <algorithm>
#include <cctype>
#include <cstdio>
#include <cstdlib>
#include <cstring>
#include <map>
#include <string>
#include <vector>

namespace {

using std::string;
using std::wstring;

const DWORD DEFAULT_TIMEOUT_MS = 10000;
// A window that takes longer than this to answer one sent message counts as not responding.
const UINT SEND_TIMEOUT_MS = 2000;
// How often the window list is polled while waiting; Wine answers EnumWindows in well
// under a millisecond, so this is cheap and keeps a step's latency low.
const DWORD POLL_MS = 10;
// Message boxes: the text is the static control 0xFFFF and the icon the static control
// 1088 (stc1) of the system's message box template.
const int BOX_TEXT_ID = 0xFFFF;
const int BOX_ICON_ID = 1088;
const wchar_t ICON_PROPERTY[] = L"TarvikDriverIcon";   // set by probe.cpp
const wchar_t SYNC_MESSAGE[] = L"TarvikDriverSync";    // answered by probe.cpp
const char* const ICON_NAMES[] = {"none", "error", "question", "warning", "info", "other"};

const int EXIT_PASSED = 0, EXIT_FAILED = 1, EXIT_USAGE = 2;

// --- text -------------------------------------------------------------------------------

string utf8(const wstring& text) {
    if (text.empty()) return string();
    int n = WideCharToMultiByte(CP_UTF8, 0, text.data(), int(text.size()), nullptr, 0, nullptr,
                                nullptr);
    string out(size_t(n), '\0');
    WideCharToMultiByte(CP_UTF8, 0, text.data(), int(text.size()), &out[0], n, nullptr, nullptr);
    return out;
}

wstring wide(const string& text) {
    if (text.empty()) return wstring();
    int n = MultiByteToWideChar(CP_UTF8, 0, text.data(), int(text.size()), nullptr, 0);
    wstring out(size_t(n), L'\0');
    MultiByteToWideChar(CP_UTF8, 0, text.data(), int(text.size()), &out[0], n);
    return out;
}

// Quotes a text for the transcript, with the escapes that scripts use.
string quote(const wstring& text) {
    string out = "\"";
    for (unsigned char c : utf8(text)) {
        switch (c) {
            case '\\':
                out += "\\\\";
                break;
            case '"':
                out += "\\\"";
                break;
            case '\n':
                out += "\\n";
                break;
            case '\r':
                out += "\\r";
                break;
            case '\t':
                out += "\\t";
                break;
            default:
                if (c < 0x20 || c == 0x7F) {
                    char escape[8];
                    std::snprintf(escape, sizeof escape, "\\x%02x", c);
                    out += escape;
                } else {
                    out += char(c);
                }
        }
    }
    return out + "\"";
}

// Button labels compare without their mnemonic marks: "&Unzip" is "Unzip", "&&" is "&".
wstring without_mnemonic(const wstring& text) {
    wstring out;
    for (size_t i = 0; i < text.size(); ++i) {
        if (text[i] == L'&' && i + 1 < text.size())
            ++i;
        else if (text[i] == L'&')
            continue;
        out += text[i];
    }
    return out;
}

// Glob with * (any run) and ? (one character).
bool glob_match(const wchar_t* pattern, const wchar_t* text) {
    const wchar_t *star = nullptr, *resume = nullptr;
    while (*text) {
        if (*pattern == L'*') {
            star = pattern++;
            resume = text;
        } else if (*pattern == L'?' || *pattern == *text) {
            ++pattern;
            ++text;
        } else if (star) {
            pattern = star + 1;
            text = ++resume;
        } else {
            return false;
        }
    }
    while (*pattern == L'*') ++pattern;
    return *pattern == 0;
}

bool parse_number(const string& word, long long* value) {
    if (word.empty()) return false;
    char* end = nullptr;
    *value = std::strtoll(word.c_str(), &end, 0);
    return *end == 0;
}

string exit_code_text(DWORD code) {
    char text[16];
    std::snprintf(text, sizeof text, code < 0x10000 ? "%lu" : "0x%lx",
                  static_cast<unsigned long>(code));
    return text;
}

// --- output -----------------------------------------------------------------------------

// Every line goes out at once: when a run is cut short, what was seen is already there.
void emit(const string& line) {
    string out = line + "\n";
    DWORD written = 0;
    WriteFile(GetStdHandle(STD_OUTPUT_HANDLE), out.data(), DWORD(out.size()), &written, nullptr);
}

// --- script -----------------------------------------------------------------------------

struct Word {
    string text;
    bool quoted;
};

struct Command {
    int line;
    std::vector<Word> words;   // words[0] is the command
    const string& name() const { return words[0].text; }
    size_t argc() const { return words.size() - 1; }
    const Word& arg(size_t i) const { return words[i + 1]; }
};

struct CommandShape {
    const char* name;
    size_t min_args;
    size_t max_args;
};

const size_t MANY = 1000;
const CommandShape COMMANDS[] = {
    {"box", 0, 1},     {"dialog", 0, 1},    {"wait-exit", 0, 1},  {"title", 1, 1},
    {"text", 1, 1},    {"text-like", 1, 1}, {"icon", 1, 1},       {"buttons", 0, MANY},
    {"default", 1, 1}, {"expect", 2, 3},    {"press", 1, 1},      {"set", 2, 2},
    {"type", 2, 2},    {"command", 1, 1},   {"close", 0, 0},      {"send", 2, 4},
    {"post", 2, 4},    {"sleep", 1, 1},     {"wait-until", 2, 3}, {"owner", 1, 1},
    {"reveal", 1, 1},  {"capture", 1, 2},   {"syscolor", 1, 1},   {"hold", 1, 1},
    {"release", 1, 1}, {"look", 1, 1},      {"meter-text", 1, 1}, {"drive", 1, 2},
};

bool parse_escape(const string& text, size_t* i, string* out) {
    char c = text[*i];
    switch (c) {
        case '\\':
            *out += '\\';
            return true;
        case '"':
            *out += '"';
            return true;
        case 'n':
            *out += '\n';
            return true;
        case 'r':
            *out += '\r';
            return true;
        case 't':
            *out += '\t';
            return true;
        case 'x':
            if (*i + 2 < text.size() && isxdigit(static_cast<unsigned char>(text[*i + 1])) &&
                isxdigit(static_cast<unsigned char>(text[*i + 2]))) {
                *out += char(std::strtol(text.substr(*i + 1, 2).c_str(), nullptr, 16));
                *i += 2;
                return true;
            }
            return false;
        default:
            return false;
    }
}

// Splits the script into commands and checks each command's name and number of words.
bool parse_script(const string& text, std::vector<Command>* commands, string* error) {
    int line = 1;
    Command current = {line, {}};
    auto finish = [&]() -> bool {
        if (current.words.empty()) return true;
        for (const CommandShape& shape : COMMANDS) {
            if (current.name() == shape.name) {
                if (current.argc() < shape.min_args || current.argc() > shape.max_args) {
                    *error = "line " + std::to_string(current.line) +
                             ": wrong number of words for " + current.name();
                    return false;
                }
                commands->push_back(current);
                current.words.clear();
                return true;
            }
        }
        *error = "line " + std::to_string(current.line) + ": unknown command " + current.name();
        return false;
    };
    size_t i = 0;
    while (i < text.size()) {
        char c = text[i];
        if (c == '\n') {
            if (!finish()) return false;
            current.line = ++line;
            ++i;
        } else if (c == ' ' || c == '\t' || c == '\r' || c == '\0') {
            ++i;
        } else if (c == ';') {
            if (!finish()) return false;
            ++i;
        } else if (c == '#') {
            while (i < text.size() && text[i] != '\n') ++i;
        } else if (c == '"') {
            string word;
            for (++i;; ++i) {
                if (i >= text.size() || text[i] == '\n') {
                    *error = "line " + std::to_string(line) + ": unterminated quote";
                    return false;
                }
                if (text[i] == '"') break;
                if (text[i] == '\\') {
                    ++i;
                    if (i >= text.size() || !parse_escape(text, &i, &word)) {
                        *error = "line " + std::to_string(line) + ": bad escape";
                        return false;
                    }
                } else {
                    word += text[i];
                }
            }
            ++i;
            current.words.push_back({word, true});
        } else {
            string word;
            while (i < text.size() && text[i] && !std::strchr(" \t\r\n;\"", text[i]))
                word += text[i++];
            current.words.push_back({word, false});
        }
    }
    return finish();
}

// --- the program under test -------------------------------------------------------------

struct Control {
    HWND hwnd;
    int id;
    wstring class_name;
    wstring text;
    LONG style;
    bool visible;
    bool enabled;
    bool focus;
    int check;   // BM_GETCHECK of check boxes and radio buttons, -1 for other controls
    RECT rect;
};

struct WindowInfo {
    HWND hwnd;
    bool box;
    bool responding;
    wstring title;
    wstring class_name;
    // Message boxes:
    wstring text;
    int icon;   // index into ICON_NAMES
    std::vector<wstring> buttons;
    wstring default_button;
    // Other windows:
    std::vector<Control> controls;
};

struct Session {
    PROCESS_INFORMATION process;
    bool ended;
    DWORD exit_code;
    bool exit_reported;
    DWORD timeout_ms;
    UINT sync_message;
    WPARAM sync_sequence;
    HWND current;   // the window of the last window command
    bool current_is_box;
    std::map<HWND, int> first_seen;   // order in which the windows appeared
    int seen_count;
    int line;
    string failure;
};

ULONGLONG deadline_after(DWORD ms) { return GetTickCount64() + ms; }

bool program_ended(Session& s) {
    if (!s.ended && WaitForSingleObject(s.process.hProcess, 0) == WAIT_OBJECT_0) {
        s.ended = true;
        GetExitCodeProcess(s.process.hProcess, &s.exit_code);
    }
    return s.ended;
}

// Waits up to `ms`, waking early when the program ends or a message reaches the driver.
void wait_for_event(Session& s, DWORD ms) {
    MsgWaitForMultipleObjects(1, &s.process.hProcess, FALSE, ms, QS_POSTMESSAGE);
}

// Waits between two looks at the program. Late answers to syncs that timed out are
// dropped first, or they would wake every wait at once.
void pause(Session& s, DWORD ms) {
    MSG msg;
    while (PeekMessageW(&msg, nullptr, s.sync_message, s.sync_message, PM_REMOVE)) {}
    wait_for_event(s, ms);
}

bool fail(Session& s, const string& why) {
    s.failure = why;
    return false;
}

string seconds_text(DWORD ms) {
    char text[32];
    std::snprintf(text, sizeof text, "%g s", ms / 1000.0);
    return text;
}

bool send(HWND window, UINT message, WPARAM wparam, LPARAM lparam, DWORD_PTR* result) {
    return SendMessageTimeoutW(window, message, wparam, lparam, SMTO_BLOCK | SMTO_ABORTIFHUNG,
                               SEND_TIMEOUT_MS, result) != 0;
}

// Reads a control's text. False when the window does not answer; a window that has just
// been destroyed reads as empty.
bool read_text(HWND window, wstring* text) {
    text->clear();
    DWORD_PTR length = 0;
    if (!send(window, WM_GETTEXTLENGTH, 0, 0, &length)) return !IsWindow(window);
    // The length of an ANSI window counts bytes, at least as many as characters.
    std::vector<wchar_t> buffer(length + 2);
    DWORD_PTR copied = 0;
    if (!send(window, WM_GETTEXT, buffer.size(), reinterpret_cast<LPARAM>(buffer.data()), &copied))
        return !IsWindow(window);
    text->assign(buffer.data(), std::min<size_t>(copied, buffer.size() - 1));
    return true;
}

wstring class_of(HWND window) {
    wchar_t name[256];
    int n = GetClassNameW(window, name, 256);
    return wstring(name, n > 0 ? size_t(n) : 0);
}

bool is_class(HWND window, const wchar_t* name) {
    return lstrcmpiW(class_of(window).c_str(), name) == 0;
}

// A top-level window's title is kept by the window manager and reads without a message.
wstring title_of(HWND window) {
    int n = GetWindowTextLengthW(window);
    std::vector<wchar_t> buffer(size_t(n) + 2);
    int got = GetWindowTextW(window, buffer.data(), int(buffer.size()));
    return wstring(buffer.data(), got > 0 ? size_t(got) : 0);
}

std::vector<HWND> children_of(HWND parent) {
    std::vector<HWND> children;
    for (HWND child = GetWindow(parent, GW_CHILD); child; child = GetWindow(child, GW_HWNDNEXT))
        children.push_back(child);
    return children;
}

HWND child_by_id(HWND parent, int id) {
    for (HWND child : children_of(parent))
        if ((GetDlgCtrlID(child) & 0xFFFF) == (id & 0xFFFF)) return child;
    return nullptr;
}

bool is_message_box(HWND window) {
    if (!is_class(window, L"#32770")) return false;
    HWND text = child_by_id(window, BOX_TEXT_ID);
    HWND icon = child_by_id(window, BOX_ICON_ID);
    return text && icon && is_class(text, L"Static") && is_class(icon, L"Static");
}

struct FindWindows {
    DWORD pid;
    std::vector<HWND>* found;
};

BOOL CALLBACK collect_window(HWND window, LPARAM lparam) {
    FindWindows* find = reinterpret_cast<FindWindows*>(lparam);
    DWORD pid = 0;
    GetWindowThreadProcessId(window, &pid);
    if (pid == find->pid && IsWindowVisible(window)) find->found->push_back(window);
    return TRUE;
}

// The program's visible top-level windows (owned ones included), oldest first.
std::vector<HWND> program_windows(Session& s) {
    std::vector<HWND> windows;
    FindWindows find = {s.process.dwProcessId, &windows};
    EnumWindows(collect_window, reinterpret_cast<LPARAM>(&find));
    for (HWND window : windows)
        if (!s.first_seen.count(window)) s.first_seen[window] = s.seen_count++;
    std::sort(windows.begin(), windows.end(),
              [&](HWND a, HWND b) { return s.first_seen[a] < s.first_seen[b]; });
    return windows;
}

HWND focus_of(Session& s) {
    GUITHREADINFO info = {};
    info.cbSize = sizeof info;
    if (!GetGUIThreadInfo(s.process.dwThreadId, &info)) return nullptr;
    return info.hwndFocus;
}

// Reads everything the transcript shows about a window. Returns false (and marks the window
// as not responding) when a message to it times out.
bool inspect(Session& s, HWND window, WindowInfo* info) {
    *info = WindowInfo();
    info->hwnd = window;
    info->box = is_message_box(window);
    info->responding = true;
    info->title = title_of(window);
    info->class_name = class_of(window);
    HWND focus = focus_of(s);
    if (info->box) {
        if (!read_text(child_by_id(window, BOX_TEXT_ID), &info->text)) info->responding = false;
        HWND icon = child_by_id(window, BOX_ICON_ID);
        INT_PTR kind = reinterpret_cast<INT_PTR>(GetPropW(icon, ICON_PROPERTY));
        DWORD_PTR handle = 0;
        if (kind > 0 && kind < INT_PTR(sizeof ICON_NAMES / sizeof *ICON_NAMES))
            info->icon = int(kind);
        else if (IsWindowVisible(icon) && send(icon, STM_GETICON, 0, 0, &handle) && handle)
            info->icon = 5;   // an icon, but not one of the standard four
        else
            info->icon = 0;
        std::vector<std::pair<POINT, wstring>> buttons;
        for (HWND child : children_of(window)) {
            if (!is_class(child, L"Button") || !IsWindowVisible(child)) continue;
            wstring label;
            if (!read_text(child, &label)) info->responding = false;
            RECT rect;
            GetWindowRect(child, &rect);
            buttons.push_back({{rect.left, rect.top}, without_mnemonic(label)});
            if ((GetWindowLongW(child, GWL_STYLE) & BS_TYPEMASK) == BS_DEFPUSHBUTTON)
                info->default_button = without_mnemonic(label);
        }
        // Left to right as shown, then top to bottom.
        std::stable_sort(buttons.begin(), buttons.end(), [](const auto& a, const auto& b) {
            return a.first.y != b.first.y ? a.first.y < b.first.y : a.first.x < b.first.x;
        });
        for (const auto& button : buttons) info->buttons.push_back(button.second);
        return info->responding;
    }
    for (HWND child : children_of(window)) {
        Control control = {};
        control.hwnd = child;
        control.id = GetDlgCtrlID(child);
        control.class_name = class_of(child);
        if (!read_text(child, &control.text)) info->responding = false;
        control.style = GetWindowLongW(child, GWL_STYLE);
        control.visible = IsWindowVisible(child) != 0;
        control.enabled = IsWindowEnabled(child) != 0;
        control.focus = child == focus;
        control.check = -1;
        GetWindowRect(child, &control.rect);
        if (lstrcmpiW(control.class_name.c_str(), L"Button") == 0) {
            switch (control.style & BS_TYPEMASK) {
                case BS_CHECKBOX:
                case BS_AUTOCHECKBOX:
                case BS_RADIOBUTTON:
                case BS_3STATE:
                case BS_AUTO3STATE:
                case BS_AUTORADIOBUTTON: {
                    DWORD_PTR check = 0;
                    if (send(child, BM_GETCHECK, 0, 0, &check))
                        control.check = int(check);
                    else
                        info->responding = false;
                }
            }
        }
        info->controls.push_back(control);
    }
    return info->responding;
}

string button_kind(LONG style) {
    switch (style & BS_TYPEMASK) {
        case BS_PUSHBUTTON:
            return "push";
        case BS_DEFPUSHBUTTON:
            return "default";
        case BS_CHECKBOX:
            return "checkbox";
        case BS_AUTOCHECKBOX:
            return "autocheckbox";
        case BS_RADIOBUTTON:
            return "radio";
        case BS_3STATE:
            return "3state";
        case BS_AUTO3STATE:
            return "auto3state";
        case BS_GROUPBOX:
            return "groupbox";
        case BS_AUTORADIOBUTTON:
            return "autoradio";
        case BS_OWNERDRAW:
            return "ownerdraw";
        default:
            return "style" + std::to_string(style & BS_TYPEMASK);
    }
}

string control_line(const Control& c) {
    string line =
        "  control " + std::to_string(c.id) + " " + utf8(c.class_name) + " " + quote(c.text);
    if (!c.visible) line += " hidden";
    if (!c.enabled) line += " disabled";
    if (lstrcmpiW(c.class_name.c_str(), L"Button") == 0) line += " " + button_kind(c.style);
    if (c.check == BST_CHECKED)
        line += " checked";
    else if (c.check == BST_UNCHECKED)
        line += " unchecked";
    else if (c.check == BST_INDETERMINATE)
        line += " indeterminate";
    if (lstrcmpiW(c.class_name.c_str(), L"Edit") == 0) {
        if (c.style & ES_PASSWORD) line += " password";
        if (c.style & ES_READONLY) line += " readonly";
    }
    if (c.focus) line += " focus";
    return line;
}

void print_window(const WindowInfo& info) {
    if (info.box) {
        emit("box " + quote(info.title));
        emit("  text " + quote(info.text));
        emit(string("  icon ") + ICON_NAMES[info.icon]);
        string buttons = "  buttons";
        for (const wstring& label : info.buttons) buttons += " " + quote(label);
        emit(buttons);
        if (!info.default_button.empty()) emit("  default " + quote(info.default_button));
    } else {
        emit("dialog " + quote(info.title));
        if (info.class_name != L"#32770") emit("  class " + quote(info.class_name));
        for (const Control& control : info.controls) emit(control_line(control));
    }
    if (!IsWindowEnabled(info.hwnd)) emit("  disabled");
    if (!info.responding) emit("  not responding");
}

// Posts the sync message after the driver's own posted input and waits until the
// program's message loop has taken it: then the program has handled that input, or is
// waiting in a nested loop (a modal box, a progress pump) that it opened meanwhile.
// Also returns true when the program ends; false when the time is up.
bool sync(Session& s, ULONGLONG deadline) {
    WPARAM sequence = ++s.sync_sequence;
    if (!PostThreadMessageW(s.process.dwThreadId, s.sync_message, sequence,
                            LPARAM(GetCurrentThreadId())))
        return program_ended(s);
    for (;;) {
        MSG msg;
        while (PeekMessageW(&msg, nullptr, s.sync_message, s.sync_message, PM_REMOVE))
            if (msg.wParam == sequence) return true;
        if (program_ended(s)) return true;
        ULONGLONG now = GetTickCount64();
        if (now >= deadline) return false;
        wait_for_event(s, DWORD(std::min<ULONGLONG>(deadline - now, 50)));
    }
}

bool wait_for_program(Session& s, ULONGLONG deadline) {
    if (sync(s, deadline)) return true;
    return fail(s, "the program did not take its messages within " + seconds_text(s.timeout_ms));
}

string kind_name(bool box) { return box ? "message box" : "dialog"; }

// Waits for the next message box (box) or other window (!box) that expects an answer.
// Windows disabled by a modal child are not candidates; a message box that does not match
// fails at once, because it waits for an answer the script does not give; other windows
// that do not match are passed over (they may close by themselves).
bool wait_window(Session& s, bool want_box, const wstring& pattern) {
    ULONGLONG deadline = deadline_after(s.timeout_ms);
    for (;;) {
        if (program_ended(s))
            return fail(s, "the program ended while a " + kind_name(want_box) + " " +
                               quote(pattern) + " was awaited");
        for (HWND window : program_windows(s)) {
            if (!IsWindowEnabled(window)) continue;
            bool box = is_message_box(window);
            bool wanted = want_box == box && glob_match(pattern.c_str(), title_of(window).c_str());
            if (!wanted && !box) continue;
            // Let the program finish what it is doing with the window before reading it.
            if (!wait_for_program(s, deadline)) return false;
            if (!IsWindow(window) || !IsWindowVisible(window) || !IsWindowEnabled(window)) break;
            // An unexpected box is shown with the other open windows after the failure.
            if (!wanted)
                return fail(s, "unexpected message box while a " + kind_name(want_box) + " " +
                                   quote(pattern) + " was awaited");
            WindowInfo info;
            bool responding = inspect(s, window, &info);
            print_window(info);
            if (!responding) return fail(s, "the window does not respond");
            s.current = window;
            s.current_is_box = box;
            return true;
        }
        ULONGLONG now = GetTickCount64();
        if (now >= deadline)
            return fail(s, "no " + kind_name(want_box) + " " + quote(pattern) + " within " +
                               seconds_text(s.timeout_ms));
        pause(s, POLL_MS);
    }
}

bool wait_gone(Session& s, HWND window, ULONGLONG deadline) {
    while (IsWindow(window) && IsWindowVisible(window)) {
        if (program_ended(s)) return true;
        if (GetTickCount64() >= deadline)
            return fail(s, "the window is still open after " + seconds_text(s.timeout_ms));
        pause(s, POLL_MS);
    }
    return true;
}

bool report_exit(Session& s) {
    if (!s.exit_reported) emit("exit " + exit_code_text(s.exit_code));
    s.exit_reported = true;
    return true;
}

bool wait_exit(Session& s, const Command* command) {
    ULONGLONG deadline = deadline_after(s.timeout_ms);
    for (;;) {
        if (program_ended(s)) {
            report_exit(s);
            long long expected = 0;
            if (command && command->argc() == 1) {
                if (!parse_number(command->arg(0).text, &expected))
                    return fail(s, "bad exit code " + command->arg(0).text);
                if (DWORD(expected) != s.exit_code)
                    return fail(s, "exit code " + exit_code_text(s.exit_code) + ", expected " +
                                       exit_code_text(DWORD(expected)));
            }
            return true;
        }
        for (HWND window : program_windows(s)) {
            if (IsWindowEnabled(window) && is_message_box(window)) {
                if (!wait_for_program(s, deadline)) return false;
                if (!IsWindow(window) || !IsWindowVisible(window)) break;
                return fail(s, "unexpected message box while the end of the program was awaited");
            }
        }
        if (GetTickCount64() >= deadline)
            return fail(s, "the program did not end within " + seconds_text(s.timeout_ms));
        pause(s, POLL_MS);
    }
}

// --- commands on the current window -----------------------------------------------------

bool need_window(Session& s, const Command& c) {
    if (program_ended(s)) return fail(s, c.name() + ": the program has ended");
    if (!s.current || !IsWindow(s.current))
        return fail(s, c.name() + ": no current window (a box or dialog command comes first)");
    return true;
}

// Finds a control by id (a bare number) or, for buttons, by label (any other word).
bool find_control(Session& s, const Word& word, bool buttons_by_label, HWND* control) {
    long long id = 0;
    *control = nullptr;
    if (!word.quoted && parse_number(word.text, &id)) {
        *control = child_by_id(s.current, int(id));
    } else if (buttons_by_label) {
        wstring label = wide(word.text);
        for (HWND child : children_of(s.current)) {
            if (!is_class(child, L"Button") || !IsWindowVisible(child)) continue;
            wstring text;
            if (!read_text(child, &text)) return fail(s, "the window does not respond");
            if (without_mnemonic(text) == label || text == label) {
                *control = child;
                break;
            }
        }
    } else {
        return fail(s, "not a control id: " + word.text);
    }
    if (!*control) return fail(s, "no control " + quote(wide(word.text)));
    return true;
}

// A user can only operate a visible, enabled control of an enabled window.
bool find_usable_control(Session& s, const Word& word, bool by_label, HWND* control) {
    if (!find_control(s, word, by_label, control)) return false;
    if (!IsWindowEnabled(s.current)) return fail(s, "the window is disabled");
    if (!IsWindowVisible(*control))
        return fail(s, "control " + quote(wide(word.text)) + " is hidden");
    if (!IsWindowEnabled(*control))
        return fail(s, "control " + quote(wide(word.text)) + " is disabled");
    return true;
}

string word_text(const Word& word) { return word.quoted ? quote(wide(word.text)) : word.text; }

bool after_post(Session& s, bool closes_box) {
    ULONGLONG deadline = deadline_after(s.timeout_ms);
    if (!wait_for_program(s, deadline)) return false;
    if (closes_box) return wait_gone(s, s.current, deadline);
    return true;
}

bool check_equal(Session& s, const string& what, const wstring& actual, const wstring& expected,
                 bool glob) {
    bool ok = glob ? glob_match(expected.c_str(), actual.c_str()) : actual == expected;
    if (!ok) return fail(s, what + " is " + quote(actual) + ", expected " + quote(expected));
    return true;
}

bool inspect_current(Session& s, WindowInfo* info) {
    if (!inspect(s, s.current, info)) return fail(s, "the window does not respond");
    return true;
}

bool need_box(Session& s, const Command& c) {
    if (!s.current_is_box) return fail(s, c.name() + " applies to message boxes");
    return true;
}

bool expect_control(Session& s, const Command& c) {
    const string& property = c.arg(1).text;
    HWND control = nullptr;
    long long id = 0;
    if (c.arg(0).quoted || !parse_number(c.arg(0).text, &id))
        return fail(s, "not a control id: " + c.arg(0).text);
    control = child_by_id(s.current, int(id));
    string name = "control " + c.arg(0).text;
    if (property == "absent") return control ? fail(s, name + " exists") : true;
    if (!control) return fail(s, "no " + name);
    if (property == "present") return true;
    if (property == "text" || property == "text-like") {
        if (c.argc() != 3) return fail(s, "expect " + property + " needs a value");
        wstring text;
        if (!read_text(control, &text)) return fail(s, "the window does not respond");
        return check_equal(s, name + " text", text, wide(c.arg(2).text), property == "text-like");
    }
    if (c.argc() != 2) return fail(s, "expect " + property + " takes no value");
    bool holds = false;
    if (property == "checked" || property == "unchecked") {
        DWORD_PTR check = 0;
        if (!send(control, BM_GETCHECK, 0, 0, &check))
            return fail(s, "the window does not respond");
        holds = (check == BST_CHECKED) == (property == "checked");
    } else if (property == "enabled" || property == "disabled") {
        holds = (IsWindowEnabled(control) != 0) == (property == "enabled");
    } else if (property == "visible" || property == "hidden") {
        holds = (IsWindowVisible(control) != 0) == (property == "visible");
    } else if (property == "focus") {
        holds = focus_of(s) == control;
    } else if (property == "default") {
        holds = (GetWindowLongW(control, GWL_STYLE) & BS_TYPEMASK) == BS_DEFPUSHBUTTON;
    } else {
        return fail(s, "unknown property " + property);
    }
    if (!holds) return fail(s, name + " is not " + property);
    return true;
}

bool message_target(Session& s, const Word& word, HWND* target) {
    if (!word.quoted && word.text == "window") {
        *target = s.current;
        return true;
    }
    return find_control(s, word, false, target);
}

bool message_words(Session& s, const Command& c, UINT* message, WPARAM* wparam, LPARAM* lparam) {
    long long values[3] = {0, 0, 0};
    for (size_t i = 1; i < c.argc(); ++i)
        if (!parse_number(c.arg(i).text, &values[i - 1]))
            return fail(s, "not a number: " + c.arg(i).text);
    *message = UINT(values[0]);
    *wparam = WPARAM(values[1]);
    *lparam = LPARAM(values[2]);
    return true;
}

// The action as the transcript shows it: a button label is always quoted, so that the line
// does not depend on how the script spelled it.
string echo(const Command& c) {
    string line = "> " + c.name();
    long long id = 0;
    for (size_t i = 0; i < c.argc(); ++i) {
        const Word& word = c.arg(i);
        bool label = c.name() == "press" && !word.quoted && !parse_number(word.text, &id);
        line += " " + (label ? quote(wide(word.text)) : word_text(word));
    }
    return line;
}

UINT key_code(const string& name) {
    if (name == "shift") return VK_SHIFT;
    if (name == "control") return VK_CONTROL;
    if (name == "alt") return VK_MENU;
    long long code = 0;
    return parse_number(name, &code) && code > 0 && code < 256 ? UINT(code) : 0;
}

// Copies a rectangle of the screen (what is shown, whichever process drew it: another
// process's window DC reads black under Wine) into a bottom-up 24-bit BMP file.
bool capture_screen(const RECT& area, const wstring& path, string* error) {
    int width = area.right - area.left, height = area.bottom - area.top;
    if (width <= 0 || height <= 0) {
        *error = "nothing to capture";
        return false;
    }
    BITMAPINFO info = {};
    info.bmiHeader.biSize = sizeof info.bmiHeader;
    info.bmiHeader.biWidth = width;
    info.bmiHeader.biHeight = height;
    info.bmiHeader.biPlanes = 1;
    info.bmiHeader.biBitCount = 24;
    info.bmiHeader.biCompression = BI_RGB;
    HDC screen = GetDC(nullptr);
    HDC memory = CreateCompatibleDC(screen);
    void* bits = nullptr;
    HBITMAP bitmap = CreateDIBSection(screen, &info, DIB_RGB_COLORS, &bits, nullptr, 0);
    bool copied = false;
    if (memory && bitmap) {
        HGDIOBJ old = SelectObject(memory, bitmap);
        copied = BitBlt(memory, 0, 0, width, height, screen, area.left, area.top, SRCCOPY) != 0;
        GdiFlush();
        SelectObject(memory, old);
    }
    ReleaseDC(nullptr, screen);
    if (memory) DeleteDC(memory);
    if (!copied) {
        if (bitmap) DeleteObject(bitmap);
        *error = "cannot copy the screen: error " + std::to_string(GetLastError());
        return false;
    }
    DWORD row = (DWORD(width) * 3 + 3) & ~3u, image = row * DWORD(height);
    BITMAPFILEHEADER file_header = {};
    file_header.bfType = 0x4D42;   // "BM"
    file_header.bfOffBits = sizeof file_header + sizeof info.bmiHeader;
    file_header.bfSize = file_header.bfOffBits + image;
    info.bmiHeader.biSizeImage = image;
    HANDLE file = CreateFileW(path.c_str(), GENERIC_WRITE, 0, nullptr, CREATE_ALWAYS, 0, nullptr);
    DWORD written = 0;
    bool ok = file != INVALID_HANDLE_VALUE &&
              WriteFile(file, &file_header, sizeof file_header, &written, nullptr) &&
              WriteFile(file, &info.bmiHeader, sizeof info.bmiHeader, &written, nullptr) &&
              WriteFile(file, bits, image, &written, nullptr);
    if (file != INVALID_HANDLE_VALUE) CloseHandle(file);
    DeleteObject(bitmap);
    if (!ok) *error = "cannot write " + utf8(path);
    return ok;
}

// The client area of a control in screen coordinates.
RECT client_on_screen(HWND control) {
    RECT r;
    GetClientRect(control, &r);
    MapWindowPoints(control, nullptr, reinterpret_cast<POINT*>(&r), 2);
    return r;
}

// See "meter-text" above: the font is made as the stub makes the meter's.
bool measure_meter_text(const wstring& text, string* line) {
    HDC screen = GetDC(nullptr);
    LOGFONTW description = {};
    description.lfHeight = -6 * GetDeviceCaps(screen, LOGPIXELSY) / 72;
    description.lfCharSet = SHIFTJIS_CHARSET;
    lstrcpyW(description.lfFaceName, L"MS Sans Serif");
    HFONT font = CreateFontIndirectW(&description);
    HDC memory = CreateCompatibleDC(screen);
    const int width = 400, height = 64;
    BITMAPINFO info = {};
    info.bmiHeader.biSize = sizeof info.bmiHeader;
    info.bmiHeader.biWidth = width;
    info.bmiHeader.biHeight = -height;   // top-down
    info.bmiHeader.biPlanes = 1;
    info.bmiHeader.biBitCount = 32;
    void* bits = nullptr;
    HBITMAP bitmap = CreateDIBSection(screen, &info, DIB_RGB_COLORS, &bits, nullptr, 0);
    ReleaseDC(nullptr, screen);
    bool ok = font && memory && bitmap;
    if (ok) {
        HGDIOBJ old_bitmap = SelectObject(memory, bitmap);
        HGDIOBJ old_font = SelectObject(memory, font);
        RECT all = {0, 0, width, height};
        SetTextAlign(memory, TA_CENTER | TA_TOP);
        SIZE x_size = {};
        ok = GetTextExtentPoint32W(memory, L"X", 1, &x_size) != 0;
        *line = "  x-height " + std::to_string(x_size.cy);
        for (int light = 0; ok && light < 2; ++light) {
            COLORREF ink = light ? RGB(255, 255, 255) : RGB(0, 0, 0);
            SetBkColor(memory, light ? RGB(0, 0, 0) : RGB(255, 255, 255));
            SetTextColor(memory, ink);
            ok = ExtTextOutW(memory, width / 2, 0, ETO_OPAQUE, &all, text.c_str(),
                             UINT(text.size()), nullptr) != 0;
            GdiFlush();
            int first = -1, last = -1;
            const DWORD* pixels = static_cast<const DWORD*>(bits);
            for (int y = 0; y < height; ++y)
                for (int x = 0; x < width; ++x)
                    if (((pixels[y * width + x] & 0xFF) >= 128) == (light != 0)) {
                        if (first < 0) first = y;
                        last = y;
                        break;
                    }
            *line += string(light ? " light " : " dark ") + std::to_string(first) + " " +
                     std::to_string(last);
        }
        SelectObject(memory, old_font);
        SelectObject(memory, old_bitmap);
    }
    if (bitmap) DeleteObject(bitmap);
    if (memory) DeleteDC(memory);
    if (font) DeleteObject(font);
    return ok;
}

bool send_key(UINT key, bool up) {
    INPUT input = {};
    input.type = INPUT_KEYBOARD;
    input.ki.wVk = WORD(key);
    input.ki.dwFlags = up ? KEYEVENTF_KEYUP : 0;
    return SendInput(1, &input, sizeof input) == 1;
}

// --- removable disks under Wine ---------------------------------------------------------
// Wine's mount manager takes IOCTL_MOUNTMGR_DEFINE_UNIX_DRIVE (what winecfg sends): the
// record below, then the Unix folder as a zero-terminated string. It re-points the drive's
// dosdevices link and reads the drive's label afresh, which a plain change of the link
// does not: the label of a known drive is otherwise kept until the Wine server restarts.

struct WineUnixDrive {
    ULONG size;   // of the record and the strings after it
    ULONG type;   // DRIVE_REMOVABLE, or DRIVE_NO_ROOT_DIR to remove the drive
    ULONG fs_type;
    DWORD serial;
    ULONGLONG unix_dev;
    WCHAR letter;   // lower case
    USHORT mount_point_offset;
    USHORT device_offset;
    USHORT label_offset;
};
const DWORD IOCTL_WINE_DEFINE_UNIX_DRIVE = 0x6DC080;   // CTL_CODE('m', 32, buffered, read|write)

bool define_unix_drive(wchar_t letter, const string& unix_path, string* error) {
    std::vector<char> buffer(sizeof(WineUnixDrive) + unix_path.size() + 1, 0);
    WineUnixDrive* drive = reinterpret_cast<WineUnixDrive*>(buffer.data());
    drive->size = ULONG(buffer.size());
    drive->type = unix_path.empty() ? DRIVE_NO_ROOT_DIR : DRIVE_REMOVABLE;
    drive->letter = wchar_t(towlower(letter));
    if (!unix_path.empty()) {
        drive->mount_point_offset = sizeof(WineUnixDrive);
        memcpy(buffer.data() + sizeof(WineUnixDrive), unix_path.c_str(), unix_path.size());
    }
    HANDLE manager =
        CreateFileW(L"\\\\.\\MountPointManager", GENERIC_READ | GENERIC_WRITE,
                    FILE_SHARE_READ | FILE_SHARE_WRITE, nullptr, OPEN_EXISTING, 0, nullptr);
    DWORD returned = 0;
    bool ok = manager != INVALID_HANDLE_VALUE &&
              DeviceIoControl(manager, IOCTL_WINE_DEFINE_UNIX_DRIVE, buffer.data(),
                              DWORD(buffer.size()), nullptr, 0, &returned, nullptr);
    if (!ok)
        *error = "cannot define drive " + utf8(wstring(1, letter)) + ": error " +
                 std::to_string(GetLastError());
    if (manager != INVALID_HANDLE_VALUE) CloseHandle(manager);
    return ok;
}

bool run_command(Session& s, const Command& c) {
    const string& name = c.name();
    if (name == "sleep") {
        long long ms = 0;
        if (!parse_number(c.arg(0).text, &ms) || ms < 0)
            return fail(s, "bad time " + c.arg(0).text);
        emit(echo(c));
        Sleep(DWORD(ms));
        return true;
    }
    if (name == "box" || name == "dialog")
        return wait_window(s, name == "box", c.argc() ? wide(c.arg(0).text) : L"*");
    if (name == "wait-exit") return wait_exit(s, &c);
    if (name == "look") {
        for (HWND window : program_windows(s)) {
            if (!glob_match(wide(c.arg(0).text).c_str(), title_of(window).c_str())) continue;
            WindowInfo info;
            bool responding = inspect(s, window, &info);
            print_window(info);
            if (!responding) return fail(s, "the window does not respond");
            s.current = window;
            s.current_is_box = info.box;
            return true;
        }
        return fail(s, "no window " + quote(wide(c.arg(0).text)));
    }
    if (!need_window(s, c)) return false;
    WindowInfo info;
    if (name == "title")
        return check_equal(s, "title", title_of(s.current), wide(c.arg(0).text), false);
    if (name == "text" || name == "text-like") {
        if (!need_box(s, c) || !inspect_current(s, &info)) return false;
        return check_equal(s, "text", info.text, wide(c.arg(0).text), name == "text-like");
    }
    if (name == "icon") {
        if (!need_box(s, c) || !inspect_current(s, &info)) return false;
        if (c.arg(0).text != ICON_NAMES[info.icon])
            return fail(s,
                        string("icon is ") + ICON_NAMES[info.icon] + ", expected " + c.arg(0).text);
        return true;
    }
    if (name == "buttons") {
        if (!need_box(s, c) || !inspect_current(s, &info)) return false;
        string actual, expected;
        for (const wstring& label : info.buttons) actual += " " + quote(label);
        for (size_t i = 0; i < c.argc(); ++i) expected += " " + quote(wide(c.arg(i).text));
        if (actual != expected) return fail(s, "buttons are" + actual + ", expected" + expected);
        return true;
    }
    if (name == "default") {
        if (!need_box(s, c) || !inspect_current(s, &info)) return false;
        return check_equal(s, "default button", info.default_button, wide(c.arg(0).text), false);
    }
    if (name == "expect") return expect_control(s, c);
    if (name == "wait-until") {
        ULONGLONG deadline = deadline_after(s.timeout_ms);
        while (!expect_control(s, c)) {
            if (program_ended(s) || GetTickCount64() >= deadline)
                return fail(s, s.failure + " within " + seconds_text(s.timeout_ms));
            pause(s, POLL_MS);
        }
        return true;
    }
    if (name == "owner") {
        HWND owner = GetWindow(s.current, GW_OWNER);
        return check_equal(s, "owner", owner ? title_of(owner) : wstring(), wide(c.arg(0).text),
                           true);
    }
    if (name == "syscolor") {
        long long index = 0;
        if (!parse_number(c.arg(0).text, &index))
            return fail(s, "bad colour index " + c.arg(0).text);
        COLORREF color = GetSysColor(int(index));
        char text[64];
        std::snprintf(text, sizeof text, "  color %lld %02x%02x%02x", index, GetRValue(color),
                      GetGValue(color), GetBValue(color));
        emit(echo(c));
        emit(text);
        return true;
    }
    if (name == "meter-text") {
        emit(echo(c));
        string line;
        if (!measure_meter_text(wide(c.arg(0).text), &line)) return fail(s, "cannot draw the text");
        emit(line);
        return true;
    }
    if (name == "capture") {
        RECT area;
        if (c.argc() == 2) {
            HWND control = nullptr;
            if (!find_control(s, c.arg(0), false, &control)) return false;
            area = client_on_screen(control);
        } else {
            GetWindowRect(s.current, &area);
        }
        emit(echo(c));
        string error;
        if (!capture_screen(area, wide(c.arg(c.argc() - 1).text), &error)) return fail(s, error);
        emit("  size " + std::to_string(area.right - area.left) + " " +
             std::to_string(area.bottom - area.top));
        return true;
    }

    // Actions: each is echoed before it is done.
    HWND control = nullptr;
    if (name == "press") {
        if (!find_usable_control(s, c.arg(0), true, &control)) return false;
        if (!is_class(control, L"Button"))
            return fail(s, "control " + c.arg(0).text + " is no button");
        emit(echo(c));
        PostMessageW(control, BM_CLICK, 0, 0);
        return after_post(s, s.current_is_box);
    }
    if (name == "set") {
        if (!find_usable_control(s, c.arg(0), false, &control)) return false;
        emit(echo(c));
        wstring text = wide(c.arg(1).text);
        DWORD_PTR result = 0;
        if (!send(control, WM_SETTEXT, 0, reinterpret_cast<LPARAM>(text.c_str()), &result))
            return fail(s, "the window does not respond");
        if (!result) return fail(s, "control " + c.arg(0).text + " refused the text");
        return true;
    }
    if (name == "type") {
        if (!find_usable_control(s, c.arg(0), false, &control)) return false;
        emit(echo(c));
        DWORD_PTR result = 0;
        if (!send(control, EM_SETSEL, 0, -1, &result))
            return fail(s, "the window does not respond");
        for (wchar_t ch : wide(c.arg(1).text)) PostMessageW(control, WM_CHAR, ch, 1);
        return after_post(s, false);
    }
    if (name == "command") {
        long long id = 0;
        if (!parse_number(c.arg(0).text, &id)) return fail(s, "bad command id " + c.arg(0).text);
        emit(echo(c));
        PostMessageW(s.current, WM_COMMAND, MAKEWPARAM(WORD(id), 0), 0);
        return after_post(s, false);
    }
    if (name == "reveal") {
        if (!find_control(s, c.arg(0), false, &control)) return false;
        emit(echo(c));
        ShowWindow(control, SW_SHOWNA);
        return after_post(s, false);
    }
    if (name == "hold" || name == "release") {
        UINT key = key_code(c.arg(0).text);
        if (!key) return fail(s, "unknown key " + c.arg(0).text);
        emit(echo(c));
        if (!send_key(key, name == "release")) return fail(s, "cannot send input");
        return after_post(s, false);
    }
    if (name == "close") {
        if (!IsWindowEnabled(s.current)) return fail(s, "the window is disabled");
        emit(echo(c));
        PostMessageW(s.current, WM_SYSCOMMAND, SC_CLOSE, 0);
        return after_post(s, s.current_is_box);
    }
    if (name == "drive") {
        const string& letter = c.arg(0).text;
        if (letter.size() != 1 || !isalpha(static_cast<unsigned char>(letter[0])))
            return fail(s, "bad drive letter " + letter);
        emit(echo(c));
        string error;
        if (!define_unix_drive(wchar_t(letter[0]), c.argc() > 1 ? c.arg(1).text : string(), &error))
            return fail(s, error);
        return true;
    }
    if (name == "send" || name == "post") {
        UINT message = 0;
        WPARAM wparam = 0;
        LPARAM lparam = 0;
        if (!message_target(s, c.arg(0), &control) ||
            !message_words(s, c, &message, &wparam, &lparam))
            return false;
        emit(echo(c));
        if (name == "post") {
            PostMessageW(control, message, wparam, lparam);
            return after_post(s, false);
        }
        DWORD_PTR result = 0;
        if (!send(control, message, wparam, lparam, &result))
            return fail(s, "the window does not respond");
        emit("  result " + std::to_string(static_cast<long long>(static_cast<LONG_PTR>(result))));
        return true;
    }
    return fail(s, "unknown command " + name);
}

// --- start and end ----------------------------------------------------------------------

struct Options {
    wstring script_path;
    DWORD timeout_ms;
    wstring cwd;
    wstring command_line;
    std::vector<std::pair<wstring, wstring>> set_env;
    std::vector<wstring> unset_env;
    std::vector<wstring> move_away;   // files renamed once the program exists, before it runs
    std::vector<wstring> hold;        // files kept open for writing while the program runs
    std::vector<std::pair<wchar_t, wstring>> drives;   // defined before the program starts
    wstring desktop;                                   // the run's own desktop, see main()
};

// Quotes one argument so that the usual command-line parsing gives it back unchanged.
wstring quote_argument(const wstring& arg) {
    if (!arg.empty() && arg.find_first_of(L" \t\"") == wstring::npos) return arg;
    wstring out = L"\"";
    size_t backslashes = 0;
    for (wchar_t ch : arg) {
        if (ch == L'\\') {
            ++backslashes;
        } else if (ch == L'"') {
            out.append(backslashes * 2 + 1, L'\\');
            backslashes = 0;
        } else {
            backslashes = 0;
        }
        if (ch != L'\\')
            out += ch;
        else
            out += L'\\';
    }
    out.append(backslashes, L'\\');
    return out + L"\"";
}

bool parse_options(int argc, wchar_t** argv, Options* o, string* error) {
    o->timeout_ms = DEFAULT_TIMEOUT_MS;
    int i = 1;
    for (; i < argc; ++i) {
        wstring option = argv[i];
        if (option == L"--") {
            ++i;
            break;
        }
        if (i + 1 >= argc) {
            *error = "option " + utf8(option) + " needs a value";
            return false;
        }
        wstring value = argv[++i];
        if (option == L"--script") {
            o->script_path = value;
        } else if (option == L"--timeout") {
            double seconds = _wtof(value.c_str());
            if (seconds <= 0) {
                *error = "bad timeout";
                return false;
            }
            o->timeout_ms = DWORD(seconds * 1000);
        } else if (option == L"--cwd") {
            o->cwd = value;
        } else if (option == L"--env") {
            size_t equals = value.find(L'=');
            if (equals == wstring::npos || equals == 0) {
                *error = "--env wants NAME=VALUE";
                return false;
            }
            o->set_env.push_back({value.substr(0, equals), value.substr(equals + 1)});
        } else if (option == L"--unset") {
            o->unset_env.push_back(value);
        } else if (option == L"--move-away") {
            o->move_away.push_back(value);
        } else if (option == L"--hold") {
            o->hold.push_back(value);
        } else if (option == L"--drive") {
            if (value.size() < 3 || value[1] != L'=' || !iswalpha(value[0])) {
                *error = "--drive wants L=UNIXPATH";
                return false;
            }
            o->drives.push_back({value[0], value.substr(2)});
        } else if (option == L"--cmdline") {
            o->command_line = value;
        } else {
            *error = "unknown option " + utf8(option);
            return false;
        }
    }
    if (i < argc && !o->command_line.empty()) {
        *error = "give either --cmdline or -- PROGRAM, not both";
        return false;
    }
    for (int first = i; i < argc; ++i) {
        if (i > first) o->command_line += L" ";
        o->command_line += quote_argument(argv[i]);
    }
    if (o->command_line.empty()) {
        *error = "no program given";
        return false;
    }
    if (o->script_path.empty()) {
        *error = "no script given (--script FILE)";
        return false;
    }
    return true;
}

bool read_script(const wstring& path, string* text) {
    HANDLE file = path == L"-" ? GetStdHandle(STD_INPUT_HANDLE)
                               : CreateFileW(path.c_str(), GENERIC_READ, FILE_SHARE_READ, nullptr,
                                             OPEN_EXISTING, 0, nullptr);
    if (file == INVALID_HANDLE_VALUE || !file) return false;
    char buffer[4096];
    DWORD got = 0;
    while (ReadFile(file, buffer, sizeof buffer, &got, nullptr) && got) text->append(buffer, got);
    if (path != L"-") CloseHandle(file);
    return true;
}

template <typename Proc>
Proc probe_function(HMODULE probe, const char* name) {
    FARPROC address = GetProcAddress(probe, name);
    return reinterpret_cast<Proc>(reinterpret_cast<void (*)()>(address));
}

// Starts the program suspended, hooks the probe into its main thread, then lets it run.
bool start_program(const Options& o, Session& s, string* error) {
    wchar_t own_path[MAX_PATH];
    DWORD n = GetModuleFileNameW(nullptr, own_path, MAX_PATH);
    wstring probe_path(own_path, n);
    probe_path = probe_path.substr(0, probe_path.find_last_of(L"\\/") + 1) + L"driver_probe.dll";
    HMODULE probe = LoadLibraryW(probe_path.c_str());
    if (!probe) {
        *error = "cannot load " + utf8(probe_path);
        return false;
    }
    HOOKPROC call_proc = probe_function<HOOKPROC>(probe, "probe_call_proc");
    HOOKPROC get_message_proc = probe_function<HOOKPROC>(probe, "probe_get_message_proc");
    if (!call_proc || !get_message_proc) {
        *error = "driver_probe.dll lacks its hook functions";
        return false;
    }

    // Not inherited, and never closed: the driver's end closes them.
    for (const wstring& path : o.hold) {
        HANDLE held = CreateFileW(path.c_str(), GENERIC_WRITE, FILE_SHARE_READ | FILE_SHARE_WRITE,
                                  nullptr, OPEN_ALWAYS, 0, nullptr);
        if (held == INVALID_HANDLE_VALUE) {
            *error = "cannot hold " + utf8(path) + ": error " + std::to_string(GetLastError());
            return false;
        }
    }

    for (const auto& var : o.set_env)
        SetEnvironmentVariableW(var.first.c_str(), var.second.c_str());
    for (const wstring& var : o.unset_env) SetEnvironmentVariableW(var.c_str(), nullptr);

    // The program's standard output and error (and those of Wine's crash reporter, which
    // inherits them) go to the driver's standard error: standard output is the transcript.
    STARTUPINFOW startup = {};
    startup.cb = sizeof startup;
    startup.dwFlags = STARTF_USESTDHANDLES;
    SECURITY_ATTRIBUTES inherit = {sizeof inherit, nullptr, TRUE};
    startup.hStdInput =
        CreateFileW(L"NUL", GENERIC_READ | GENERIC_WRITE, FILE_SHARE_READ | FILE_SHARE_WRITE,
                    &inherit, OPEN_EXISTING, 0, nullptr);
    HANDLE own_error = GetStdHandle(STD_ERROR_HANDLE);
    if (!own_error || own_error == INVALID_HANDLE_VALUE ||
        !DuplicateHandle(GetCurrentProcess(), own_error, GetCurrentProcess(), &startup.hStdOutput,
                         0, TRUE, DUPLICATE_SAME_ACCESS))
        startup.hStdOutput = startup.hStdInput;
    startup.hStdError = startup.hStdOutput;
    std::vector<wchar_t> command_line(o.command_line.begin(), o.command_line.end());
    command_line.push_back(0);
    std::vector<wchar_t> desktop(o.desktop.begin(), o.desktop.end());
    desktop.push_back(0);
    startup.lpDesktop = desktop.data();
    if (!CreateProcessW(nullptr, command_line.data(), nullptr, nullptr, TRUE, CREATE_SUSPENDED,
                        nullptr, o.cwd.empty() ? nullptr : o.cwd.c_str(), &startup, &s.process)) {
        *error =
            "cannot start " + utf8(o.command_line) + ": error " + std::to_string(GetLastError());
        return false;
    }
    if (!SetWindowsHookExW(WH_CALLWNDPROC, call_proc, probe, s.process.dwThreadId) ||
        !SetWindowsHookExW(WH_GETMESSAGE, get_message_proc, probe, s.process.dwThreadId)) {
        *error = "cannot hook the program: error " + std::to_string(GetLastError());
        TerminateProcess(s.process.hProcess, 1);
        return false;
    }
    // A running program's file may be renamed, not written or deleted.
    for (const wstring& path : o.move_away) {
        if (!MoveFileW(path.c_str(), (path + L".moved").c_str())) {
            *error = "cannot move " + utf8(path) + " away: error " + std::to_string(GetLastError());
            TerminateProcess(s.process.hProcess, 1);
            return false;
        }
    }
    ResumeThread(s.process.hThread);
    return true;
}

// After a failure: shows the windows still open, then ends the program.
int finish_failed(Session& s) {
    emit("FAIL line " + std::to_string(s.line) + ": " + s.failure);
    if (!program_ended(s)) {
        for (HWND window : program_windows(s)) {
            WindowInfo info;
            inspect(s, window, &info);
            print_window(info);
        }
    }
    if (program_ended(s)) {
        report_exit(s);
    } else {
        TerminateProcess(s.process.hProcess, 1);
        WaitForSingleObject(s.process.hProcess, 5000);
        emit("killed");
    }
    return EXIT_FAILED;
}

}   // namespace

int main() {
    int argc = 0;
    wchar_t** argv = CommandLineToArgvW(GetCommandLineW(), &argc);
    Options options;
    string error, script_text;
    std::vector<Command> script;
    if (!argv || !parse_options(argc, argv, &options, &error)) {
        emit("FAIL usage: " + error);
        return EXIT_USAGE;
    }
    if (!read_script(options.script_path, &script_text)) {
        emit("FAIL cannot read the script " + utf8(options.script_path));
        return EXIT_USAGE;
    }
    if (!parse_script(script_text, &script, &error)) {
        emit("FAIL script " + error);
        return EXIT_USAGE;
    }

    // Each run gets a desktop of its own, shared with the program (and whatever it starts):
    // the foreground and active windows, and with them the keyboard focus, are kept per
    // desktop, so programs of tests running side by side cannot take them from each other.
    // The thread must switch before it owns a message queue or hooks.
    options.desktop = L"TarvikDriver" + std::to_wstring(GetCurrentProcessId());
    HDESK desktop =
        CreateDesktopW(options.desktop.c_str(), nullptr, nullptr, 0, GENERIC_ALL, nullptr);
    if (!desktop || !SetThreadDesktop(desktop)) {
        emit("FAIL cannot create a desktop: error " + std::to_string(GetLastError()));
        return EXIT_USAGE;
    }

    Session s = {};
    s.timeout_ms = options.timeout_ms;
    s.sync_message = RegisterWindowMessageW(SYNC_MESSAGE);
    MSG msg;
    PeekMessageW(&msg, nullptr, 0, 0, PM_NOREMOVE);   // the queue for the probe's answers
    for (const auto& drive : options.drives) {
        if (!define_unix_drive(drive.first, utf8(drive.second), &error)) {
            emit("FAIL " + error);
            return EXIT_USAGE;
        }
    }
    if (!start_program(options, s, &error)) {
        emit("FAIL " + error);
        return EXIT_USAGE;
    }
    for (const Command& command : script) {
        s.line = command.line;
        if (s.exit_reported) {
            s.failure = command.name() + ": the program has ended";
            return finish_failed(s);
        }
        if (!run_command(s, command)) return finish_failed(s);
    }
    if (!s.exit_reported) {
        s.line = script.empty() ? 0 : script.back().line;
        if (!wait_exit(s, nullptr)) return finish_failed(s);
    }
    return EXIT_PASSED;
}
