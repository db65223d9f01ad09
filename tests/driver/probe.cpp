// The driver's probe: a small DLL that Wine loads into the program under test, because the
// driver sets two thread hooks of it on the program's main thread (see driver.cpp). It tells
// the driver two things that cannot be read from another process:
//
//   - which standard icon a message box shows: a message box sets its icon control with
//     STM_SETICON and an icon handle that only has a meaning inside its own process, so the
//     WH_CALLWNDPROC hook compares the handle with the standard icons there and leaves the
//     answer as a window property (properties are readable from any process);
//   - when the program has taken every message posted to it so far: the driver posts a
//     thread message "TarvikDriverSync" after its own input, and the WH_GETMESSAGE hook,
//     which sees it when the program's message loop (or any nested one) removes it, posts
//     the sequence number back to the driver's thread and hands the program a WM_NULL.
//
// No C runtime: the probe must not change what the program under test sees beyond the two
// hooks, and it has no start-up code of its own to run.

#include <windows.h>

namespace {

// Property on the icon control of a message box; the values are the driver's icon kinds.
const wchar_t ICON_PROPERTY[] = L"TarvikDriverIcon";
const wchar_t SYNC_MESSAGE[] = L"TarvikDriverSync";

enum IconKind { ICON_ERROR = 1, ICON_QUESTION, ICON_WARNING, ICON_INFO, ICON_OTHER };

UINT sync_message;   // registered on first use; the same number in every process

int icon_kind(HICON icon) {
    // LoadIcon of a standard icon returns the process's shared copy, which is the handle
    // the message box itself loaded.
    if (icon == LoadIconA(nullptr, IDI_HAND)) return ICON_ERROR;
    if (icon == LoadIconA(nullptr, IDI_QUESTION)) return ICON_QUESTION;
    if (icon == LoadIconA(nullptr, IDI_EXCLAMATION)) return ICON_WARNING;
    if (icon == LoadIconA(nullptr, IDI_ASTERISK)) return ICON_INFO;
    return ICON_OTHER;
}

}   // namespace

// WH_CALLWNDPROC: runs in the program's thread before each message sent to its windows.
extern "C" __declspec(dllexport) LRESULT CALLBACK
    probe_call_proc(int code, WPARAM wparam, LPARAM lparam) {
    if (code == HC_ACTION) {
        const CWPSTRUCT* call = reinterpret_cast<const CWPSTRUCT*>(lparam);
        bool sets_icon = false;
        HICON icon = nullptr;
        if (call->message == STM_SETICON) {
            sets_icon = true;
            icon = reinterpret_cast<HICON>(call->wParam);
        } else if (call->message == STM_SETIMAGE && call->wParam == IMAGE_ICON) {
            sets_icon = true;
            icon = reinterpret_cast<HICON>(call->lParam);
        }
        if (sets_icon) {
            if (icon)
                SetPropW(call->hwnd, ICON_PROPERTY,
                         reinterpret_cast<HANDLE>(INT_PTR(icon_kind(icon))));
            else
                RemovePropW(call->hwnd, ICON_PROPERTY);
        }
    }
    return CallNextHookEx(nullptr, code, wparam, lparam);
}

// WH_GETMESSAGE: runs in the program's thread when a message loop takes a posted message.
// wParam is PM_REMOVE or PM_NOREMOVE; only a removal counts, or a peek would answer early.
extern "C" __declspec(dllexport) LRESULT CALLBACK
    probe_get_message_proc(int code, WPARAM wparam, LPARAM lparam) {
    if (code == HC_ACTION && wparam == PM_REMOVE) {
        MSG* msg = reinterpret_cast<MSG*>(lparam);
        if (!sync_message) sync_message = RegisterWindowMessageW(SYNC_MESSAGE);
        if (msg->message == sync_message && msg->hwnd == nullptr) {
            // wParam: sequence number; lParam: the driver's thread.
            PostThreadMessageW(DWORD(msg->lParam), sync_message, msg->wParam, 0);
            msg->message = WM_NULL;
            msg->wParam = 0;
            msg->lParam = 0;
        }
    }
    return CallNextHookEx(nullptr, code, wparam, lparam);
}

extern "C" BOOL WINAPI probe_entry(HINSTANCE, DWORD, LPVOID) { return TRUE; }
