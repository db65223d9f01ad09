// Process entry of the stub: no C runtime, so this is where the process starts.
#define WIN32_LEAN_AND_MEAN
#include <windows.h>

#include "startup/startup.h"

// Finds the command tail: after a quoted program name it starts at the closing quote's
// successor (normally the blank before the arguments); after an unquoted one, right
// after the first blank. Nothing else is skipped.
char* command_tail(char* line) {
    if (!*line) return line;
    char end = *line == '"' ? '"' : ' ';
    char* p = line + 1;
    while (*p && *p != end) ++p;
    return *p ? p + 1 : p;
}

extern "C" void __stdcall sfx_entry() {
    char* tail = command_tail(GetCommandLineA());
    ExitProcess(static_cast<UINT>(sfx_main(GetModuleHandleA(nullptr), tail)));
}
