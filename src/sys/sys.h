// The narrow seam between the engine and the system.
//
// Everything the start-up, extraction and folder code needs from the operating system
// goes through these functions. sys_win32.cpp implements them with Win32 calls (the
// product); sys_host.cpp with POSIX calls, scripted message-box answers and injectable
// faults (the host tests). Window code of ui/ calls Win32 directly and is not here.
#pragma once
#include <stddef.h>
#include <stdint.h>

typedef int32_t SysFile;   // handle of the classic file calls; 0 = none, -1 = failure
typedef void* SysWindow;   // HWND
typedef void* SysHandle;   // cursors, fonts, modules

enum { SYS_FILE_ERROR = -1 };
enum { SYS_SHARE_DENY_WRITE = 0x20, SYS_SHARE_DENY_NONE = 0x40 };
enum { SYS_SEEK_SET = 0, SYS_SEEK_CUR = 1, SYS_SEEK_END = 2 };
enum { SYS_PATH_MAX = 260, SYS_PATH_SIZE = 261 };

// ---- files (the classic _lopen family: handles are small integers, -1 is failure)
SysFile sys_open_read(const char* path, uint32_t share);   // _lopen, read access
// A new file, or an existing one truncated, normal attributes, open for writing. Others
// may read it while it is open but not write it: a second run into the same folder
// cannot interleave its data with ours.
SysFile sys_create(const char* path);
int32_t sys_read(SysFile file, void* buffer, uint32_t count);         // bytes read or -1
int32_t sys_write(SysFile file, const void* buffer, uint32_t count);  // bytes written or -1
int32_t sys_seek(SysFile file, int32_t offset, int origin);           // new position or -1
// Moves count bytes forward from the current position (up to 4 GiB - 1, never back); a
// position past the end of the file only shows as a short read there. False on failure.
bool    sys_skip(SysFile file, uint32_t count);
// Bytes from the current position to the end of the file (at most 4 GiB - 1) into *left.
// False on failure.
bool    sys_bytes_left(SysFile file, uint32_t* left);
void    sys_close(SysFile file);

// ---- names and folders
enum SysFound { SYS_FOUND_NONE = 0, SYS_FOUND_FILE = 1, SYS_FOUND_FOLDER = 2 };
// Whether path names a file or a folder. With long_name (room for SYS_PATH_SIZE bytes)
// a search (FindFirstFileA) also returns the entry's long name.
int      sys_find(const char* path, char* long_name);
bool     sys_create_folder(const char* path);
uint32_t sys_drive_type(const char* root);   // GetDriveTypeA: 0 unknown, 1 no root, ...
bool     sys_volume_label(const char* root, char label[32]);
// Stamps creation, access and write time with a DOS date and time taken as local time.
void     sys_set_file_times(SysFile file, uint16_t dos_date, uint16_t dos_time);
uint32_t sys_get_env(const char* name, char* out, uint32_t size);     // GetEnvironmentVariableA
uint32_t sys_windows_folder(char* out, uint32_t size);                // GetWindowsDirectoryA
uint32_t sys_current_folder(char* out, uint32_t size);                // GetCurrentDirectoryA
// The program's own file, in the ANSI code page, into SYS_PATH_SIZE bytes; false when
// the system does not say.
bool     sys_own_path(char* out);
// GetVersion: the major version in the low byte, the minor in the next; bit 31 set on the
// Windows 95 family and Win32s.
uint32_t sys_windows_version();

// ---- names in wide characters (UTF-16, zero-terminated, '\\' between parts), for names
// the ANSI code page cannot hold. The Windows NT family has these calls; the Windows 95
// family has none that work, and then sys_has_wide_files is false and the others are
// never called.
bool    sys_has_wide_files();
int     sys_find_wide(const uint16_t* path);            // GetFileAttributesW: SYS_FOUND_...
bool    sys_create_folder_wide(const uint16_t* path);   // CreateDirectoryW
SysFile sys_create_wide(const uint16_t* path);          // CreateFileW, as sys_create

// ---- code pages and text
const char* sys_char_next(const char* text);        // CharNextA
void        sys_oem_to_ansi(char* text, uint32_t length);   // OemToCharBuffA in place
// Wide (UTF-16) to ANSI code page and back, without a terminator: the bytes or
// characters written, 0 on failure (WideCharToMultiByte and MultiByteToWideChar, CP_ACP).
uint32_t sys_wide_to_ansi(const uint16_t* wide, uint32_t length, char* out, uint32_t size);
uint32_t sys_ansi_to_wide(const char* text, uint32_t length, uint16_t* out, uint32_t size);
int         sys_format(char* out, const char* format, ...); // wsprintfA: %d %s %08lx

// ---- memory: zero-filled blocks, owned by the caller until sys_free
void* sys_alloc(uint32_t size);
void  sys_free(void* block);

// ---- message boxes and the message queue
enum {
    SYS_MB_OK = 0, SYS_MB_OKCANCEL = 1, SYS_MB_ABORTRETRYIGNORE = 2, SYS_MB_YESNOCANCEL = 3,
    SYS_MB_YESNO = 4, SYS_MB_ICONERROR = 0x10, SYS_MB_ICONQUESTION = 0x20,
    SYS_MB_DEFBUTTON2 = 0x100, SYS_MB_TASKMODAL = 0x2000,
};
enum { SYS_IDOK = 1, SYS_IDCANCEL = 2, SYS_IDABORT = 3, SYS_IDRETRY = 4, SYS_IDIGNORE = 5,
       SYS_IDYES = 6, SYS_IDNO = 7 };
int sys_message_box(SysWindow owner, const char* text, const char* title, uint32_t type);

// The window messages the engine looks at while it polls the queue (Win32's numbers).
enum {
    SYS_WM_SETCURSOR = 0x0020, SYS_WM_VKEYTOITEM = 0x002E, SYS_WM_NCMOUSEMOVE = 0x00A0,
    SYS_WM_NCLBUTTONDOWN = 0x00A1, SYS_WM_NCLBUTTONDBLCLK = 0x00A3, SYS_WM_KEYDOWN = 0x0100,
    SYS_WM_CHAR = 0x0102, SYS_WM_MOUSEMOVE = 0x0200, SYS_WM_LBUTTONDOWN = 0x0201,
    SYS_WM_LBUTTONDBLCLK = 0x0203,
};

// Same layout as Win32's MSG.
struct SysMessage {
    SysWindow window;
    uint32_t  message;
    uintptr_t wparam;
    intptr_t  lparam;
    uint32_t  time;
    int32_t   x, y;
};
bool      sys_peek_message(SysMessage* message);      // PeekMessageA, PM_REMOVE, no filter
void      sys_dispatch_message(const SysMessage* message);  // TranslateMessage + DispatchMessageA
SysWindow sys_parent(SysWindow window);
void      sys_set_cursor(SysHandle cursor);
// GetTickCount: milliseconds since the system started, wrapping to 0 after 2^32 (49.7 days).
uint32_t  sys_tick_count();

