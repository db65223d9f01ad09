// The progress meter control: a bar filled in proportion to position / range, with the
// "Unzipping" text over it in inverse colours where it crosses the filled part.
#include "ui/dialogs.h"
#include "ui/ui.h"

// Range and position live in the window's 4 extra bytes as two 16-bit words.
enum { METER_RANGE_INDEX = 0, METER_POS_INDEX = 2, METER_EXTRA_BYTES = 4 };

static LRESULT CALLBACK meter_wnd_proc(HWND window, UINT message, WPARAM wparam, LPARAM lparam) {
    switch (message) {
        case WM_CREATE:
            SendMessageA(window, MTR_SETRANGE, 100, 0);
            SendMessageA(window, MTR_SETPOS, 50, 0);
            return 0;
        case WM_GETDLGCODE:
            return DLGC_STATIC;
        case MTR_SETRANGE:
        case MTR_SETPOS:
            SetWindowWord(window, message == MTR_SETRANGE ? METER_RANGE_INDEX : METER_POS_INDEX,
                          LOWORD(wparam));
            InvalidateRect(window, nullptr, FALSE);
            UpdateWindow(window);
            return 0;
        case MTR_GETRANGE:
            return static_cast<WORD>(GetWindowWord(window, METER_RANGE_INDEX));
        case MTR_GETPOS:
            return static_cast<WORD>(GetWindowWord(window, METER_POS_INDEX));
        default:
            return DefWindowProcA(window, message, wparam, lparam);
    }
}

ATOM register_meter_class(void* instance) {
    WNDCLASSA meter = {};
    meter.style = CS_HREDRAW | CS_VREDRAW;
    meter.lpfnWndProc = meter_wnd_proc;
    meter.cbWndExtra = METER_EXTRA_BYTES;
    meter.hInstance = static_cast<HINSTANCE>(instance);
    meter.hCursor = LoadCursorA(nullptr, IDC_ARROW);
    meter.lpszClassName = "Meter";
    return RegisterClassA(&meter);
}
