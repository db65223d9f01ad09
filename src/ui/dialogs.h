// The windows of the stub: the main dialog, the password prompt and the progress meter.
#pragma once
#ifdef _WIN32
#define WIN32_LEAN_AND_MEAN
#include <windows.h>

// Main dialog procedure: initialisation, Unzip, Close, Help, About, Browse, Run, timer.
INT_PTR CALLBACK main_dialog_proc(HWND window, UINT message, WPARAM wparam, LPARAM lparam);
// Registers the "Meter" window class of the progress meter.
ATOM register_meter_class(void* instance);
#endif

#include "sys/sys.h"

// Asks for the password when one is needed; false when the user cancelled.
bool ask_password(SysWindow owner);
