// Destination folder defaults and the small path-text operations shared by the main
// dialog and entry extraction.
#pragma once

// True when a double-byte character of path (in the ANSI code page) has a slash or a
// backslash as its first or second byte. Null or empty paths have none.
bool has_unsupported_chars(const char* path);
// The user's temporary folder: TMP, else TEMP, else TEMP in the Windows folder (created
// when missing). Fills out (SYS_PATH_SIZE bytes) and returns true when one qualifies.
bool default_folder(char* out);
// The folder a run starts with: an empty destination becomes the default folder (and
// stays empty when none qualifies), "." the current folder; any other is kept.
void choose_destination(char* destination);
// The process's current folder into out (SYS_PATH_SIZE bytes); returns out.
char* current_folder(char* out);
// Adds a backslash unless text is non-empty and ends in a slash or backslash.
void append_backslash(char* text);
// The text after the last backslash or slash (searched from the last character down to
// the second), or the whole path.
const char* file_name_part(const char* path);
