// The seam's Win32 implementation: thin wrappers over KERNEL32 and USER32.
#define WIN32_LEAN_AND_MEAN
#include <windows.h>
#include <stdarg.h>

#include "sys/sys.h"

static_assert(sizeof(SysMessage) == sizeof(MSG), "SysMessage mirrors MSG");
static_assert(SYS_WM_SETCURSOR == WM_SETCURSOR && SYS_WM_VKEYTOITEM == WM_VKEYTOITEM &&
              SYS_WM_NCMOUSEMOVE == WM_NCMOUSEMOVE && SYS_WM_NCLBUTTONDOWN == WM_NCLBUTTONDOWN &&
              SYS_WM_NCLBUTTONDBLCLK == WM_NCLBUTTONDBLCLK && SYS_WM_KEYDOWN == WM_KEYDOWN &&
              SYS_WM_CHAR == WM_CHAR && SYS_WM_MOUSEMOVE == WM_MOUSEMOVE &&
              SYS_WM_LBUTTONDOWN == WM_LBUTTONDOWN && SYS_WM_LBUTTONDBLCLK == WM_LBUTTONDBLCLK,
              "the seam's window messages are Win32's");

SysFile sys_open_read(const char* path, uint32_t share) {
    return _lopen(path, OF_READ | share);
}
SysFile sys_create(const char* path) {
    HANDLE file = CreateFileA(path, GENERIC_WRITE, FILE_SHARE_READ, nullptr, CREATE_ALWAYS,
                              FILE_ATTRIBUTE_NORMAL, nullptr);
    return static_cast<SysFile>(reinterpret_cast<intptr_t>(file));   // -1 on failure
}
int32_t sys_read(SysFile file, void* buffer, uint32_t count) {
    return static_cast<int32_t>(_lread(file, buffer, count));
}
int32_t sys_write(SysFile file, const void* buffer, uint32_t count) {
    return static_cast<int32_t>(_lwrite(file, static_cast<LPCCH>(buffer), count));
}
int32_t sys_seek(SysFile file, int32_t offset, int origin) { return _llseek(file, offset, origin); }
// With a high part the distance is 64 bits wide: count is always forward.
bool sys_skip(SysFile file, uint32_t count) {
    LONG high = 0;
    HANDLE handle = reinterpret_cast<HANDLE>(static_cast<intptr_t>(file));
    SetLastError(NO_ERROR);   // a new position whose low part is all ones is no failure
    return SetFilePointer(handle, static_cast<LONG>(count), &high, FILE_CURRENT) !=
               INVALID_SET_FILE_POINTER ||
           GetLastError() == NO_ERROR;
}
// Size and position as 64-bit values: a volume on the user's disk may be of any size.
bool sys_bytes_left(SysFile file, uint32_t* left) {
    HANDLE handle = reinterpret_cast<HANDLE>(static_cast<intptr_t>(file));
    DWORD size_high = 0;
    LONG at_high = 0;
    SetLastError(NO_ERROR);   // all-ones low parts are valid values, not failures
    DWORD size_low = GetFileSize(handle, &size_high);
    if (size_low == INVALID_FILE_SIZE && GetLastError() != NO_ERROR) return false;
    DWORD at_low = SetFilePointer(handle, 0, &at_high, FILE_CURRENT);
    if (at_low == INVALID_SET_FILE_POINTER && GetLastError() != NO_ERROR) return false;
    uint64_t size = static_cast<uint64_t>(size_high) << 32 | size_low;
    uint64_t at = static_cast<uint64_t>(static_cast<uint32_t>(at_high)) << 32 | at_low;
    uint64_t rest = size > at ? size - at : 0;
    *left = rest > 0xFFFFFFFFu ? 0xFFFFFFFFu : static_cast<uint32_t>(rest);
    return true;
}
void sys_close(SysFile file) { _lclose(file); }

// Without a name to return, the attributes alone answer: cheaper than a search, and a
// name with wildcard characters is not taken for a pattern.
int sys_find(const char* path, char* long_name) {
    DWORD attributes;
    if (long_name) {
        WIN32_FIND_DATAA found;
        HANDLE search = FindFirstFileA(path, &found);
        if (search == INVALID_HANDLE_VALUE) return SYS_FOUND_NONE;
        FindClose(search);
        lstrcpynA(long_name, found.cFileName, SYS_PATH_SIZE);
        attributes = found.dwFileAttributes;
    } else {
        attributes = GetFileAttributesA(path);
        if (attributes == INVALID_FILE_ATTRIBUTES) return SYS_FOUND_NONE;
    }
    return (attributes & FILE_ATTRIBUTE_DIRECTORY) ? SYS_FOUND_FOLDER : SYS_FOUND_FILE;
}
bool sys_create_folder(const char* path) { return CreateDirectoryA(path, nullptr) != 0; }
uint32_t sys_drive_type(const char* root) { return GetDriveTypeA(root); }
bool sys_volume_label(const char* root, char label[32]) {
    return GetVolumeInformationA(root, label, 32, nullptr, nullptr, nullptr, nullptr, 0) != 0;
}
void sys_set_file_times(SysFile file, uint16_t dos_date, uint16_t dos_time) {
    FILETIME local, utc;
    if (!DosDateTimeToFileTime(dos_date, dos_time, &local)) return;
    if (!LocalFileTimeToFileTime(&local, &utc)) return;
    SetFileTime(reinterpret_cast<HANDLE>(static_cast<intptr_t>(file)), &utc, &utc, &utc);
}
uint32_t sys_get_env(const char* name, char* out, uint32_t size) {
    return GetEnvironmentVariableA(name, out, size);
}
uint32_t sys_windows_folder(char* out, uint32_t size) { return GetWindowsDirectoryA(out, size); }
uint32_t sys_current_folder(char* out, uint32_t size) { return GetCurrentDirectoryA(size, out); }

// Looked up once; GetProcAddress keeps them out of the import table, so that the program
// still loads where they are missing. The Windows 95 family exports CreateFileW and the
// others as stubs that always fail, so bit 31 of the version rules that family out.
struct WideFileCalls {
    bool looked_up;
    HANDLE(WINAPI* create_file)(LPCWSTR, DWORD, DWORD, LPSECURITY_ATTRIBUTES, DWORD, DWORD, HANDLE);
    BOOL(WINAPI* create_directory)(LPCWSTR, LPSECURITY_ATTRIBUTES);
    DWORD(WINAPI* get_file_attributes)(LPCWSTR);
};
static WideFileCalls wide_calls;

template <class Call>
static void look_up(HMODULE kernel, const char* name, Call* call) {
    *call = reinterpret_cast<Call>(reinterpret_cast<void*>(GetProcAddress(kernel, name)));
}

bool sys_has_wide_files() {
    WideFileCalls& w = wide_calls;
    if (!w.looked_up) {
        w.looked_up = true;
        if (!(GetVersion() & 0x80000000u)) {
            HMODULE kernel = GetModuleHandleA("KERNEL32.DLL");
            look_up(kernel, "CreateFileW", &w.create_file);
            look_up(kernel, "CreateDirectoryW", &w.create_directory);
            look_up(kernel, "GetFileAttributesW", &w.get_file_attributes);
        }
    }
    return w.create_file && w.create_directory && w.get_file_attributes;
}
int sys_find_wide(const uint16_t* path) {
    DWORD attributes = wide_calls.get_file_attributes(reinterpret_cast<LPCWSTR>(path));
    if (attributes == INVALID_FILE_ATTRIBUTES) return SYS_FOUND_NONE;
    return (attributes & FILE_ATTRIBUTE_DIRECTORY) ? SYS_FOUND_FOLDER : SYS_FOUND_FILE;
}
bool sys_create_folder_wide(const uint16_t* path) {
    return wide_calls.create_directory(reinterpret_cast<LPCWSTR>(path), nullptr) != 0;
}
SysFile sys_create_wide(const uint16_t* path) {
    HANDLE file = wide_calls.create_file(reinterpret_cast<LPCWSTR>(path), GENERIC_WRITE,
                                         FILE_SHARE_READ, nullptr, CREATE_ALWAYS,
                                         FILE_ATTRIBUTE_NORMAL, nullptr);
    return static_cast<SysFile>(reinterpret_cast<intptr_t>(file));   // -1 on failure
}

const char* sys_char_next(const char* text) { return CharNextA(text); }
void sys_oem_to_ansi(char* text, uint32_t length) { OemToCharBuffA(text, text, length); }
uint32_t sys_wide_to_ansi(const uint16_t* wide, uint32_t length, char* out, uint32_t size) {
    return static_cast<uint32_t>(WideCharToMultiByte(CP_ACP, 0, reinterpret_cast<LPCWSTR>(wide),
                                                     static_cast<int>(length), out,
                                                     static_cast<int>(size), nullptr, nullptr));
}
uint32_t sys_ansi_to_wide(const char* text, uint32_t length, uint16_t* out, uint32_t size) {
    return static_cast<uint32_t>(MultiByteToWideChar(CP_ACP, 0, text, static_cast<int>(length),
                                                     reinterpret_cast<LPWSTR>(out),
                                                     static_cast<int>(size)));
}
int sys_format(char* out, const char* format, ...) {
    va_list args;
    va_start(args, format);
    int n = wvsprintfA(out, format, args);
    va_end(args);
    return n;
}

void* sys_alloc(uint32_t size) { return LocalAlloc(LPTR, size); }
void sys_free(void* block) { LocalFree(block); }

int sys_message_box(SysWindow owner, const char* text, const char* title, uint32_t type) {
    return MessageBoxA(static_cast<HWND>(owner), text, title, type);
}
bool sys_peek_message(SysMessage* message) {
    return PeekMessageA(reinterpret_cast<MSG*>(message), nullptr, 0, 0, PM_REMOVE) != 0;
}
void sys_dispatch_message(const SysMessage* message) {
    const MSG* msg = reinterpret_cast<const MSG*>(message);
    TranslateMessage(msg);
    DispatchMessageA(msg);
}
SysWindow sys_parent(SysWindow window) { return GetParent(static_cast<HWND>(window)); }
void sys_set_cursor(SysHandle cursor) { SetCursor(static_cast<HCURSOR>(cursor)); }
uint32_t sys_tick_count() { return GetTickCount(); }

// Whether ansi names, in the ANSI code page, exactly the wide path.
static bool same_path(const char* ansi, const WCHAR* wide) {
    WCHAR back[MAX_PATH];
    return MultiByteToWideChar(CP_ACP, 0, ansi, -1, back, MAX_PATH) > 0 && lstrcmpW(back, wide) == 0;
}

// A folder or file name the code page cannot hold comes back from GetModuleFileNameA
// with '?' or best-fit letters in it and cannot be opened; then the short (8.3) form of
// the path is used, which names the same file in plain characters wherever the file
// system keeps short names. Windows 95
// has no wide calls, and its ANSI path is always whole.
bool sys_own_path(char* out) {
    if (!GetModuleFileNameA(nullptr, out, SYS_PATH_SIZE)) return false;
    typedef DWORD(WINAPI * WidePathCall)(LPCWSTR, LPWSTR, DWORD);
    typedef DWORD(WINAPI * ModuleNameCall)(HMODULE, LPWSTR, DWORD);
    HMODULE kernel = GetModuleHandleA("KERNEL32.DLL");
    auto module_name = reinterpret_cast<ModuleNameCall>(
        reinterpret_cast<void*>(GetProcAddress(kernel, "GetModuleFileNameW")));
    auto short_path = reinterpret_cast<WidePathCall>(
        reinterpret_cast<void*>(GetProcAddress(kernel, "GetShortPathNameW")));
    WCHAR wide[MAX_PATH];
    DWORD length = module_name ? module_name(nullptr, wide, MAX_PATH) : 0;
    if (length == 0 || length >= MAX_PATH || same_path(out, wide)) return true;
    length = short_path ? short_path(wide, wide, MAX_PATH) : 0;
    char ansi[SYS_PATH_SIZE];
    if (length > 0 && length < MAX_PATH &&
        WideCharToMultiByte(CP_ACP, 0, wide, -1, ansi, SYS_PATH_SIZE, nullptr, nullptr) &&
        same_path(ansi, wide))
        lstrcpynA(out, ansi, SYS_PATH_SIZE);
    return true;
}

uint32_t sys_windows_version() { return GetVersion(); }
