// The seam's host implementation: POSIX files and folders, scripted message boxes and
// message queue, and injectable faults for every call that can fail.
#include "sys/sys_host.h"

#include <dirent.h>
#include <fcntl.h>
#include <stdarg.h>
#include <stdio.h>
#include <stdlib.h>
#include <string.h>
#include <sys/stat.h>
#include <time.h>
#include <unistd.h>

// All scripted inputs, injected faults and recorded calls of the host seam live in this one
// object, and every sys_ function below reads or updates it.
HostState host;

// Clears every script and record but carries live_blocks over, so a block allocated before the
// reset and never freed still shows in the count afterwards.
void host_reset() {
    long blocks = host.live_blocks;
    host = HostState();
    host.live_blocks = blocks;
}

// Restarts the call count of op, so nth counts from the next call. With nth 2, the first call
// passes and the second fails, and persistent makes every later call fail too. An nth of 0 turns
// the fault off.
void host_fail(HostOp op, int nth, bool persistent) {
    host.calls[op] = 0;
    host.fail_at[op] = nth;
    host.fail_persist[op] = persistent;
}

static bool faulted(HostOp op) {
    int n = ++host.calls[op];
    if (!host.fail_at[op]) return false;
    return n == host.fail_at[op] || (host.fail_persist[op] && n > host.fail_at[op]);
}

// Engine paths use backslashes and the host needs slashes, so each one is swapped; nothing else,
// such as a drive letter, is changed.
std::string host_path(const char* path) {
    std::string p(path);
    for (char& c : p)
        if (c == '\\') c = '/';
    return p;
}

// The share mode has no POSIX counterpart and is ignored; open_files counts descriptors opened
// here and not yet closed.
SysFile sys_open_read(const char* path, uint32_t) {
    if (faulted(HOST_OPEN)) return SYS_FILE_ERROR;
    int fd = open(host_path(path).c_str(), O_RDONLY);
    if (fd >= 0) host.open_files++;
    return fd >= 0 ? fd : SYS_FILE_ERROR;
}

SysFile sys_create(const char* path) {
    if (faulted(HOST_CREATE)) return SYS_FILE_ERROR;
    // A test may script creation through host.files.create, and its descriptor is counted like any
    // other.
    int fd = host.files.create ? host.files.create(path)
                               : open(host_path(path).c_str(), O_WRONLY | O_CREAT | O_TRUNC, 0644);
    if (fd >= 0) host.open_files++;
    return fd >= 0 ? fd : SYS_FILE_ERROR;
}

int32_t sys_read(SysFile file, void* buffer, uint32_t count) {
    if (faulted(HOST_READ)) return -1;
    ssize_t n = read(file, buffer, count);
    return n < 0 ? -1 : static_cast<int32_t>(n);
}

int32_t sys_write(SysFile file, const void* buffer, uint32_t count) {
    if (faulted(HOST_WRITE)) return -1;
    // A negative budget means unlimited. Otherwise a larger write is cut short: with 10 bytes
    // left, a 25-byte write writes and returns 10, and the next write returns -1, as a full disk
    // would.
    if (host.write_budget >= 0) {
        if (host.write_budget == 0) return -1;
        if (count > host.write_budget) count = static_cast<uint32_t>(host.write_budget);
        host.write_budget -= count;
    }
    ssize_t n = write(file, buffer, count);
    return n < 0 ? -1 : static_cast<int32_t>(n);
}

int32_t sys_seek(SysFile file, int32_t offset, int origin) {
    if (faulted(HOST_SEEK)) return -1;
    // Any origin other than set or current is taken as end.
    int whence = origin == SYS_SEEK_SET ? SEEK_SET : origin == SYS_SEEK_CUR ? SEEK_CUR : SEEK_END;
    off_t at = lseek(file, offset, whence);
    return at < 0 ? -1 : static_cast<int32_t>(at);
}

bool sys_skip(SysFile file, uint32_t count) {
    if (faulted(HOST_SKIP)) return false;
    // lseek allows a position past the end, which matches sys.h's promise that it only shows as a
    // short read.
    return lseek(file, static_cast<off_t>(count), SEEK_CUR) >= 0;
}

// A position query counts as a seek for the injected faults.
bool sys_bytes_left(SysFile file, uint32_t* left) {
    if (faulted(HOST_SEEK)) return false;
    struct stat st;
    // The result is clamped at 0 when the position lies past the end, and at 0xFFFFFFFF when more
    // remains than 32 bits hold.
    off_t at = lseek(file, 0, SEEK_CUR);
    if (at < 0 || fstat(file, &st) != 0) return false;
    off_t rest = st.st_size > at ? st.st_size - at : 0;
    *left = rest > 0xFFFFFFFF ? 0xFFFFFFFFu : static_cast<uint32_t>(rest);
    return true;
}

void sys_close(SysFile file) {
    // Only a close that succeeds lowers the count.
    if (close(file) == 0) host.open_files--;
}

int sys_find(const char* path, char* long_name) {
    if (faulted(HOST_FIND)) return SYS_FOUND_NONE;
    // A scripted find replaces the file system entirely, long name included.
    if (host.files.find) return host.files.find(path, long_name);
    std::string p = host_path(path);
    struct stat st;
    if (stat(p.c_str(), &st) != 0) return SYS_FOUND_NONE;
    // The long name comes from host.long_names, keyed by the slash form of the path; otherwise it
    // is the path's last component: "a/b/Long.txt" yields "Long.txt".
    if (long_name) {
        size_t slash = p.find_last_of('/');
        auto scripted = host.long_names.find(p);
        snprintf(long_name, SYS_PATH_SIZE, "%s",
                 scripted != host.long_names.end() ? scripted->second.c_str()
                                                   : p.c_str() + (slash == std::string::npos ? 0 : slash + 1));
    }
    return S_ISDIR(st.st_mode) ? SYS_FOUND_FOLDER : SYS_FOUND_FILE;
}

bool sys_create_folder(const char* path) {
    if (faulted(HOST_CREATE_FOLDER)) return false;
    if (host.files.create_folder) return host.files.create_folder(path);
    return mkdir(host_path(path).c_str(), 0755) == 0;
}

uint32_t sys_drive_type(const char* root) {
    auto it = host.drive_types.find(static_cast<char>(toupper(static_cast<unsigned char>(root[0]))));
    // Drives are looked up by their upper-cased first letter, and an unscripted drive answers 1,
    // no root.
    return it == host.drive_types.end() ? 1 : it->second;
}

bool sys_volume_label(const char* root, char label[32]) {
    if (faulted(HOST_LABEL)) return false;
    auto it = host.labels.find(static_cast<char>(toupper(static_cast<unsigned char>(root[0]))));
    // A label longer than 31 characters fails, because label needs room for the terminator too.
    if (it == host.labels.end() || it->second.size() > 31) return false;
    memcpy(label, it->second.c_str(), it->second.size() + 1);
    return true;
}

// DOS date and time taken as local time in TZ, stored as the file's access and write time.
void sys_set_file_times(SysFile file, uint16_t dos_date, uint16_t dos_time) {
    if (faulted(HOST_SET_TIMES)) return;   // a failure is ignored, as SetFileTime's is
    if (host.files.set_file_times) return host.files.set_file_times(file, dos_date, dos_time);
    struct tm t = {};
    // tm_year counts from 1900 and the DOS year field from 1980, hence the 80. The DOS month is
    // 1-based and tm_mon 0-based. DOS seconds are in two-second units, so a field of 29 is 58
    // seconds.
    t.tm_year = 80 + (dos_date >> 9);
    t.tm_mon = ((dos_date >> 5) & 15) - 1;
    t.tm_mday = dos_date & 31;
    t.tm_hour = dos_time >> 11;
    t.tm_min = (dos_time >> 5) & 63;
    t.tm_sec = (dos_time & 31) * 2;
    // -1 lets mktime decide whether daylight saving applies to that local time.
    t.tm_isdst = -1;
    char link[64], target[4096];
    snprintf(link, sizeof link, "/proc/self/fd/%d", file);
    // Resolves the descriptor to its path through /proc, so the stamp is recorded by file name, or
    // by an empty name if that fails. It is recorded before mktime, so it appears even when the
    // time cannot be converted.
    ssize_t n = readlink(link, target, sizeof target - 1);
    host.stamps.push_back({n > 0 ? std::string(target, n) : std::string(), dos_date, dos_time});
    time_t when = mktime(&t);
    if (when == static_cast<time_t>(-1)) return;
    struct timespec times[2] = {{when, 0}, {when, 0}};
    futimens(file, times);
}

uint32_t sys_get_env(const char* name, char* out, uint32_t size) {
    if (faulted(HOST_ENV)) return 0;   // GetEnvironmentVariableA's failure, as for no variable
    auto it = host.env.find(name);
    if (it == host.env.end()) return 0;
    uint32_t length = static_cast<uint32_t>(it->second.size());
    // As with GetEnvironmentVariableA, a buffer that is too small returns the size needed
    // including the terminator, which always exceeds size, whereas a success always returns less
    // than size.
    if (length + 1 > size) return length + 1;   // too small: the size needed
    memcpy(out, it->second.c_str(), length + 1);
    return length;
}

uint32_t sys_windows_folder(char* out, uint32_t size) {
    uint32_t length = static_cast<uint32_t>(host.windows_folder.size());
    // An empty scripted folder counts as a failure, just like a buffer that is too small.
    if (length == 0 || length + 1 > size) return 0;
    memcpy(out, host.windows_folder.c_str(), length + 1);
    return length;
}

bool sys_own_path(char* out) {
    // Fails when the path is unscripted, or when the path and its terminator do not fit in
    // SYS_PATH_SIZE.
    if (host.own_path.empty() || host.own_path.size() >= SYS_PATH_SIZE) return false;
    memcpy(out, host.own_path.c_str(), host.own_path.size() + 1);
    return true;
}

uint32_t sys_windows_version() { return host.windows_version; }

uint32_t sys_current_folder(char* out, uint32_t size) {
    // A buffer too small for getcwd gives 0, not the size needed.
    if (!getcwd(out, size)) return 0;
    return static_cast<uint32_t>(strlen(out));
}

// CharNextA: in code page 932, lead bytes 0x81-0x9F and 0xE0-0xFC start two-byte characters.
const char* sys_char_next(const char* text) {
    if (!*text) return text;
    unsigned char c = static_cast<unsigned char>(*text);
    bool lead = host.code_page == 932 && ((c >= 0x81 && c <= 0x9F) || (c >= 0xE0 && c <= 0xFC));
    // A lead byte right before the terminator moves one byte only, so the result never passes the
    // end of the text.
    return lead && text[1] ? text + 2 : text + 1;
}

// OEM code page 437 to ANSI 1252 for the characters the catalogue may use; characters
// below 128 are unchanged.
void sys_oem_to_ansi(char* text, uint32_t length) {
    static const unsigned char cp437_high[128] = {
        0xC7, 0xFC, 0xE9, 0xE2, 0xE4, 0xE0, 0xE5, 0xE7, 0xEA, 0xEB, 0xE8, 0xEF, 0xEE, 0xEC, 0xC4, 0xC5,
        0xC9, 0xE6, 0xC6, 0xF4, 0xF6, 0xF2, 0xFB, 0xF9, 0xFF, 0xD6, 0xDC, 0xA2, 0xA3, 0xA5, 0x50, 0x83,
        0xE1, 0xED, 0xF3, 0xFA, 0xF1, 0xD1, 0xAA, 0xBA, 0xBF, 0x2D, 0xAC, 0xBD, 0xBC, 0xA1, 0xAB, 0xBB,
        0x5F, 0x5F, 0x5F, 0xA6, 0xA6, 0xA6, 0xA6, 0x2B, 0x2B, 0xA6, 0xA6, 0x2B, 0x2B, 0x2B, 0x2B, 0x2B,
        0x2B, 0x2D, 0x2D, 0x2B, 0x2D, 0x2B, 0xA6, 0xA6, 0x2B, 0x2B, 0x2D, 0x2D, 0xA6, 0x2D, 0x2B, 0x2D,
        0x2D, 0x2D, 0x2D, 0x2B, 0x2B, 0x2B, 0x2B, 0x2B, 0x2B, 0x2B, 0x2B, 0x5F, 0x5F, 0xA6, 0xA6, 0x5F,
        0x61, 0xDF, 0x47, 0x70, 0x53, 0x73, 0xB5, 0x74, 0x46, 0x54, 0x4F, 0x64, 0x38, 0x66, 0x65, 0x6E,
        0x3D, 0xB1, 0x3D, 0x3D, 0x28, 0x29, 0xF7, 0x98, 0xB0, 0xB7, 0xB7, 0x76, 0x6E, 0xB2, 0xA6, 0xA0};
    for (uint32_t i = 0; i < length; ++i) {
        unsigned char c = static_cast<unsigned char>(text[i]);
        // Each high byte indexes the table at c - 128. The length is explicit, so zero bytes
        // inside it stay as they are, like every byte below 128.
        if (c >= 128) text[i] = static_cast<char>(cp437_high[c - 128]);
    }
}

// A wide engine path as the UTF-8 engine path that names the same host file.
static std::string utf8_of(const uint16_t* wide) {
    std::string out;
    for (; *wide; ++wide) {
        uint32_t c = *wide;
        // Each UTF-16 unit is encoded on its own as one, two or three UTF-8 bytes: 0xE9 becomes
        // 0xC3 0xA9.
        if (c < 0x80) {
            out += static_cast<char>(c);
        } else if (c < 0x800) {
            out += static_cast<char>(0xC0 | c >> 6);
            out += static_cast<char>(0x80 | (c & 0x3F));
        } else {
            out += static_cast<char>(0xE0 | c >> 12);
            out += static_cast<char>(0x80 | (c >> 6 & 0x3F));
            out += static_cast<char>(0x80 | (c & 0x3F));
        }
    }
    return out;
}

// The narrow calls do the work (their faults and counts included) on the UTF-8 path.
bool sys_has_wide_files() { return host.wide_files; }
int sys_find_wide(const uint16_t* path) { return sys_find(utf8_of(path).c_str(), nullptr); }
bool sys_create_folder_wide(const uint16_t* path) { return sys_create_folder(utf8_of(path).c_str()); }
SysFile sys_create_wide(const uint16_t* path) { return sys_create(utf8_of(path).c_str()); }

uint32_t sys_wide_to_ansi(const uint16_t* wide, uint32_t length, char* out, uint32_t size) {
    // Output is exactly as long as input, one byte per character, so the only size check is length
    // against size.
    if (length > size) return 0;
    for (uint32_t i = 0; i < length; ++i) {
        uint16_t c = wide[i];
        // Characters below 0x100 keep their value, and 0xFF01 to 0xFF5E lose 0xFEE0, so 0xFF21
        // becomes 0x41; every other character becomes '?'.
        out[i] = static_cast<char>(c < 0x100                   ? c
                                   : c >= 0xFF01 && c <= 0xFF5E ? c - 0xFEE0
                                                                : '?');
    }
    return length;
}

uint32_t sys_ansi_to_wide(const char* text, uint32_t length, uint16_t* out, uint32_t size) {
    if (length > size) return 0;
    // Each byte is zero-extended, so bytes 128 to 255 become characters 0x80 to 0xFF.
    for (uint32_t i = 0; i < length; ++i) out[i] = static_cast<unsigned char>(text[i]);
    return length;
}

// wsprintfA's 'l' means 32 bits; the host's vsnprintf would read a 64-bit long.
int sys_format(char* out, const char* format, ...) {
    std::string f;
    for (const char* p = format; *p; ++p) {
        f += *p;
        if (*p != '%') continue;
        while (p[1] && strchr("-0123456789", p[1])) f += *++p;
        if (p[1] == 'l') ++p;
        if (p[1]) f += *++p;
    }
    va_list args;
    va_start(args, format);
    // out must hold 1024 bytes. The return value is the length vsnprintf would have written, which
    // can exceed what was stored.
    int n = vsnprintf(out, 1024, f.c_str(), args);   // wsprintfA's output limit
    va_end(args);
    return n;
}

void* sys_alloc(uint32_t size) {
    if (faulted(HOST_ALLOC)) return nullptr;
    // calloc gives the zero fill that sys.h promises. A zero size still asks for one byte, so the
    // call returns a real block that counts as live.
    void* block = calloc(1, size ? size : 1);
    if (block) host.live_blocks++;
    return block;
}

void sys_free(void* block) {
    if (!block) return;
    host.live_blocks--;
    free(block);
}

// Scripted answer, or the first button of the box's type when the script is empty.
// A box that cannot be shown returns 0, as MessageBoxA does, and is not recorded.
int sys_message_box(SysWindow owner, const char* text, const char* title, uint32_t type) {
    if (faulted(HOST_MESSAGE_BOX)) return 0;
    host.boxes.push_back({owner, text, title, type});
    // on_box sees the box after it is recorded and before an answer is chosen, so a test can act
    // while the box is up.
    if (host.on_box) host.on_box(host.boxes.back());
    if (!host.answers.empty()) {
        int answer = host.answers.front();
        host.answers.pop_front();
        return answer;
    }
    // The low four bits select the button set: abort for abort-retry-ignore, yes for both yes-no
    // kinds, and OK for all others, OK-Cancel included.
    switch (type & 0xF) {
        case SYS_MB_ABORTRETRYIGNORE: return SYS_IDABORT;
        case SYS_MB_YESNOCANCEL:
        case SYS_MB_YESNO: return SYS_IDYES;
        default: return SYS_IDOK;
    }
}

bool sys_peek_message(SysMessage* message) {
    // Every poll is counted, including those that find the queue empty.
    host.peeks++;
    if (host.queue.empty()) return false;
    *message = host.queue.front();
    host.queue.pop_front();
    return true;
}

// Nothing reaches a window; the message is only kept for the test to inspect.
void sys_dispatch_message(const SysMessage* message) { host.dispatched.push_back(*message); }

SysWindow sys_parent(SysWindow window) {
    auto it = host.parents.find(window);
    return it == host.parents.end() ? nullptr : it->second;
}

void sys_set_cursor(SysHandle cursor) { host.cursor = cursor; }

uint32_t sys_tick_count() {
    uint32_t now = host.tick_count;
    // Each call returns the current value and then advances it by tick_step, so a loop polling the
    // clock sees time pass without a real wait.
    host.tick_count += host.tick_step;
    return now;
}
