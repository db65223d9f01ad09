// Process entry of the stub: no C runtime, so this is where the process starts.
#define WIN32_LEAN_AND_MEAN
#include <windows.h>

#include "startup/startup.h"
#include "startup/switches.h"

extern "C" void __stdcall sfx_entry() {
    char* tail = command_tail(GetCommandLineA());
    ExitProcess(static_cast<UINT>(sfx_run(tail)));
}
