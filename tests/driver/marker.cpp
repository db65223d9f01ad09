// A DLL that leaves a mark when it is loaded: on process attach it creates the file named
// like itself with ".loaded" added ("shcore.dll.loaded" beside "shcore.dll"). Copied
// under the names of system DLLs into a program's folder, it shows whether the program
// loaded any of them from there. It returns FALSE, so that the process goes on with
// nothing of it (a planted DLL's code has run by then all the same).
#include <windows.h>

extern "C" BOOL WINAPI marker_entry(HINSTANCE instance, DWORD reason, LPVOID) {
    if (reason != DLL_PROCESS_ATTACH) return TRUE;
    char path[MAX_PATH + 8];
    const DWORD length = GetModuleFileNameA(instance, path, MAX_PATH);
    if (length == 0 || length >= MAX_PATH) return FALSE;
    lstrcpyA(path + length, ".loaded");
    HANDLE file = CreateFileA(path, GENERIC_WRITE, 0, nullptr, CREATE_ALWAYS, 0, nullptr);
    if (file != INVALID_HANDLE_VALUE) CloseHandle(file);
    return FALSE;
}
