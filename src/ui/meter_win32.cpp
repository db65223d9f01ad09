// The progress meter control: a bar filled in proportion to position / range, with the
// "Unzipping" text over it in inverse colours where it crosses the filled part.
#include "extract/stream.h"
#include "ui/dialogs.h"
#include "ui/ui.h"

// Range and position live in the window's 4 extra bytes as two 16-bit words.
enum { METER_RANGE_INDEX = 0, METER_POS_INDEX = 2, METER_EXTRA_BYTES = 4 };
// A 6-point character height: -8 pixels at 96 pixels per inch, -10 at 120.
enum { METER_FONT_POINTS = 6, POINTS_PER_INCH = 72 };

// The font is made at the first paint and kept until the control is destroyed: making it
// (a screen device context, then the font) cost more under Wine than the rest of the
// paint, and the meter is painted at every percent of a run.
static HFONT meter_font;

static HFONT create_meter_font() {
    HDC screen = CreateDCA("DISPLAY", nullptr, nullptr, nullptr);
    LOGFONTA description = {};
    description.lfHeight = -METER_FONT_POINTS * GetDeviceCaps(screen, LOGPIXELSY) / POINTS_PER_INCH;
    description.lfCharSet = SHIFTJIS_CHARSET;
    lstrcpyA(description.lfFaceName, "MS Sans Serif");
    HFONT font = CreateFontIndirectA(&description);
    DeleteDC(screen);
    return font;
}

HFONT select_meter_font(HDC dc) {
    if (!meter_font) meter_font = create_meter_font();
    return meter_font ? static_cast<HFONT>(SelectObject(dc, meter_font)) : nullptr;
}

void release_meter_font(HDC dc, HFONT previous) {
    if (previous) SelectObject(dc, previous);
}

// The text's top: a quarter of the free height (H - h), rounded toward minus infinity,
// so that a text taller than the control starts above it.
static int text_top(int height, int text_height) {
    int free = height - text_height;
    return free >= 0 ? free / 4 : -((3 - free) / 4);
}

static void draw_part(HDC dc, const RECT& part, int x, int y, const char* text, int background,
                      int foreground) {
    SetBkColor(dc, GetSysColor(background));
    SetTextColor(dc, GetSysColor(foreground));
    ExtTextOutA(dc, x, y, ETO_CLIPPED | ETO_OPAQUE, &part, text, lstrlenA(text), nullptr);
}

// Two opaque drawings of the same text, one over the filled part and one over the rest,
// cover every pixel once: no background is erased, and where the text crosses the split
// its colours swap. When the height of "X" cannot be measured the text goes to the top
// and both parts are still drawn, so that no part of the control is left unpainted.
static void paint(HWND window) {
    int range = static_cast<int>(SendMessageA(window, MTR_GETRANGE, 0, 0));
    int position = static_cast<int>(SendMessageA(window, MTR_GETPOS, 0, 0));
    if (range == 0) {
        range = 1;
        position = 0;
    }
    char text[UNZIPPING_TEXT_SIZE];
    unzipping_text(text);

    PAINTSTRUCT ps;
    HDC dc = BeginPaint(window, &ps);
    HFONT previous = select_meter_font(dc);
    SetTextAlign(dc, TA_CENTER | TA_TOP);
    RECT client;
    GetClientRect(window, &client);
    int width = client.right, height = client.bottom;
    RECT filled = {0, 0, width * position / range, height};
    SIZE x_size;
    int y = GetTextExtentPoint32A(dc, "X", 1, &x_size) ? text_top(height, x_size.cy) : 0;
    draw_part(dc, filled, width / 2, y, text, COLOR_HIGHLIGHT, COLOR_HIGHLIGHTTEXT);
    RECT unfilled = {filled.right, 0, width, height};
    draw_part(dc, unfilled, width / 2, y, text, COLOR_HIGHLIGHTTEXT, COLOR_HIGHLIGHT);
    release_meter_font(dc, previous);
    EndPaint(window, &ps);
}

static LRESULT CALLBACK meter_wnd_proc(HWND window, UINT message, WPARAM wparam, LPARAM lparam) {
    switch (message) {
        case WM_CREATE:
            SendMessageA(window, MTR_SETRANGE, 100, 0);
            SendMessageA(window, MTR_SETPOS, 50, 0);
            return 0;
        case WM_PAINT:
            paint(window);
            return 0;
        case WM_DESTROY:
            if (meter_font) DeleteObject(meter_font);
            meter_font = nullptr;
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
