// The run's progress in the main dialog: the meter control and the status line.
#define WIN32_LEAN_AND_MEAN
#include <windows.h>

#include "core/progress.h"
#include "core/state.h"
#include "ui/ui.h"

// GetDlgItem asks the window server every time (under Wine a round trip, which the meter
// needs every 64 KiB of output): the control found last is kept while it exists.
static HWND dialog_item(int item) {
    static HWND known_dialog, known_control;
    static int known_item;
    HWND owner = static_cast<HWND>(main_dialog);
    if (owner != known_dialog || item != known_item || !IsWindow(known_control)) {
        known_dialog = owner;
        known_item = item;
        known_control = GetDlgItem(owner, item);
    }
    return known_control;
}

int32_t progress_shown() {
    if (!meter_visible) return -1;
    return static_cast<int32_t>(SendMessageA(dialog_item(IDC_METER), MTR_GETPOS, 0, 0));
}

// MTR_SETPOS paints the meter at once; invalidating it again would paint it a second
// time at the next update, with the same pixels.
void progress_show(uint16_t percent) {
    if (meter_visible) SendMessageA(dialog_item(IDC_METER), MTR_SETPOS, percent, 0);
}

// A quiet run has no dialog (a null window would invalidate every window of the screen).
void progress_status(const char* text) {
    if (meter_visible || !main_dialog) return;
    HWND status = dialog_item(IDC_STATUS);
    SetWindowTextA(status, text);
    InvalidateRect(status, nullptr, FALSE);
}

void progress_repaint() { UpdateWindow(static_cast<HWND>(main_dialog)); }
