// The windows of the stub: the main dialog, the password prompt and the progress meter.
#pragma once
#ifdef _WIN32
#define WIN32_LEAN_AND_MEAN
#include <windows.h>

// Main dialog procedure: initialisation, Unzip, Close, Help, About, Browse, Run, timer.
INT_PTR CALLBACK main_dialog_proc(HWND window, UINT message, WPARAM wparam, LPARAM lparam);
// Registers the "Meter" window class of the progress meter.
ATOM register_meter_class(void* instance);
// Selects the meter's 6-point font into dc, creating it at the first call (it lives until
// the meter is destroyed); returns the font it replaced, or null when the font cannot be
// created (then nothing is selected).
HFONT select_meter_font(HDC dc);
// Selects previous back into dc; nothing with a null previous.
void release_meter_font(HDC dc, HFONT previous);
#endif

#include "sys/sys.h"

// Asks for the password when one is needed; false when the user cancelled.
bool ask_password(SysWindow owner);
