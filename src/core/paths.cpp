/*
 * Works out destination folders and edits path text in place. default_folder tries TMP, then TEMP,
 * then the Windows folder's TEMP, each checked with has_unsupported_chars, and trims a trailing
 * backslash before copying the first that qualifies into out.
 */
#include "core/paths.h"

#include <string.h>

#include "core/catalog.h"
#include "core/core_internal.h"
#include "sys/sys.h"

bool has_unsupported_chars(const char* path) {
    if (!path) return false;
    while (*path) {
        const char* next = sys_char_next(path);
        // A step of two bytes is a double-byte character, and either byte equal to a slash would
        // be read as a separator.
        if (next - path > 1) {
            for (const char* b = path; b < path + 2; ++b)
                if (*b == '/' || *b == '\\') return true;
        }
        path = next;
    }
    return false;
}

void append_backslash(char* text) {
    size_t n = strlen(text);
    if (n == 0 || (text[n - 1] != '/' && text[n - 1] != '\\')) {
        text[n] = '\\';
        text[n + 1] = 0;
    }
}

void trim_trailing_backslash(char* text) {
    size_t n = strlen(text);
    // Keeps the backslash of a root: "C:\" and "\\" stay as they are, while "C:\Temp\" becomes
    // "C:\Temp".
    if (n > 2 && text[n - 1] == '\\' && text[n - 2] != '\\' && text[n - 2] != ':')
        text[n - 1] = 0;
}

// A value that does not fit SYS_PATH_MAX characters is refused like a missing one.
static bool from_environment(const char* name, char* candidate) {
    uint32_t n = sys_get_env(name, candidate, SYS_PATH_SIZE);
    return n > 0 && n <= SYS_PATH_MAX && !has_unsupported_chars(candidate);
}

// TEMP inside the Windows folder, created when nothing of that name exists; a file of
// that name refuses the candidate.
static bool windows_temp(char* candidate) {
    enum { WINDOWS_FOLDER_ROOM = 249 };   // leaves room for a backslash and "TEMP"
    uint32_t n = sys_windows_folder(candidate, WINDOWS_FOLDER_ROOM + 1);
    // Zero means failure, and a longer path would leave no room for what is appended after it.
    if (n == 0 || n > WINDOWS_FOLDER_ROOM) return false;
    append_backslash(candidate);
    strcat(candidate, catalog_text(MSG_TEMP_FOLDER));
    switch (sys_find(candidate, nullptr)) {
        case SYS_FOUND_NONE:
            if (!sys_create_folder(candidate)) return false;
            break;
        case SYS_FOUND_FILE:
            return false;
        // An existing folder qualifies as it is.
        default:
            break;
    }
    return !has_unsupported_chars(candidate);
}

bool default_folder(char* out) {
    char candidate[SYS_PATH_SIZE + 8] = {0};
    if (!from_environment("TMP", candidate) && !from_environment("TEMP", candidate) &&
        !windows_temp(candidate))
        return false;
    trim_trailing_backslash(candidate);
    strcpy(out, candidate);
    return true;
}

void choose_destination(char* destination) {
    // default_folder leaves destination untouched when it fails, so an empty destination stays
    // empty.
    if (!destination[0]) default_folder(destination);
    else if (destination[0] == '.' && !destination[1]) current_folder(destination);
}

char* current_folder(char* out) {
    sys_current_folder(out, SYS_PATH_SIZE);
    return out;
}

const char* file_name_part(const char* path) {
    size_t i = strlen(path);
    // i stops at 1, so a separator at index 0 is never taken: "\a" returns the whole path.
    while (i-- > 1)
        if (path[i] == '\\' || path[i] == '/') return path + i + 1;
    return path;
}
