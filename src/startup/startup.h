// The program's start-up sequence: the checks of its own file, the messages that can end
// it before the dialog, and shutdown. The order is portable code; what only Windows does
// (fonts, cursors, the shell, window classes, the dialog) is behind the platform calls,
// implemented in startup_win32.cpp and, for the host tests, startup_host.cpp.
#pragma once

// The whole program after the process entry: the start-up sequence, the main dialog and
// shutdown, which runs on every path. Returns the exit code (SFX_EXIT_... of core/errors.h).
int sfx_run(char* command_tail);

// ---- platform calls
// Before anything else: code page and fonts, cursors, the program's folder made current,
// critical-error boxes off, the shell functions looked up.
void platform_start();
// Registers the window classes the dialogs use.
void platform_register_classes();
// Shows the main dialog until it closes; false when it could not be shown.
bool platform_run_dialog();
// After shutdown: what platform_start loaded.
void platform_end();
