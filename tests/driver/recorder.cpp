// recorder.exe: a stand-in for a program that another program starts. It writes its own
// command line, exactly as it received it, to the file named by the environment variable
// TARVIK_RECORD (inherited from the program that started it), and ends with exit code 0.
#include <windows.h>

int WINAPI WinMain(HINSTANCE, HINSTANCE, LPSTR, int) {
    char path[MAX_PATH];
    if (!GetEnvironmentVariableA("TARVIK_RECORD", path, sizeof path)) return 1;
    const char* line = GetCommandLineA();
    HANDLE file = CreateFileA(path, GENERIC_WRITE, 0, nullptr, CREATE_ALWAYS, 0, nullptr);
    if (file == INVALID_HANDLE_VALUE) return 1;
    DWORD written = 0;
    WriteFile(file, line, lstrlenA(line), &written, nullptr);
    CloseHandle(file);
    return 0;
}
