/*
 * Checks and converts stored entry names without system calls. is_safe_entry_name walks a name
 * part by part and asks is_device_name about each part, while decode_utf8 and checked_form turn a
 * UTF-8 name into the one-byte form that those checks read.
 */
#include "core/names.h"

#include <string.h>

static bool is_separator(char c) { return c == '/' || c == '\\'; }

bool is_device_name(const char* part, const char* end) {
    static const char* const DEVICES[] = {"CON", "PRN", "AUX", "NUL", "CONIN$", "CONOUT$"};
    const char* base_end = part;
    while (base_end < end && *base_end != '.') ++base_end;
    while (base_end > part && base_end[-1] == ' ') --base_end;
    size_t length = static_cast<size_t>(base_end - part);
    char base[8];
    // Three to seven bytes cover every device name, from "CON" to "CONOUT$", and keep base[8] room
    // for its terminator.
    if (length < 3 || length > 7) return false;
    for (size_t i = 0; i < length; ++i)
        base[i] = part[i] >= 'a' && part[i] <= 'z' ? static_cast<char>(part[i] - 32) : part[i];
    base[length] = 0;
    for (const char* device : DEVICES)
        if (strncmp(base, device, sizeof base) == 0) return true;
    unsigned char digit = static_cast<unsigned char>(base[3]);
    bool port_digit = (digit >= '0' && digit <= '9') || digit == 0xB9 || digit == 0xB2 || digit == 0xB3;
    return length == 4 && port_digit && (memcmp(base, "COM", 3) == 0 || memcmp(base, "LPT", 3) == 0);
}

bool is_safe_entry_name(const char* stored) {
    const char* name = is_separator(stored[0]) ? stored + 1 : stored;
    if (!name[0] || is_separator(name[0]) || strchr(name, ':')) return false;
    for (const char* part = name; *part;) {
        const char* end = part;
        int dots = 0;
        bool only_dots_and_blanks = true;
        for (; *end && !is_separator(*end); ++end) {
            if (*end == '.') ++dots;
            else if (*end != ' ') only_dots_and_blanks = false;
        }
        // A part is last when the name ends here or only its final separator follows: in "a/./"
        // the "." is last and is refused.
        bool last = !*end || !end[1];
        if (only_dots_and_blanks && (dots >= 2 || last)) return false;
        if (is_device_name(part, end)) return false;
        part = *end ? end + 1 : end;
    }
    return true;
}

Utf8Result decode_utf8(const char* name, uint16_t* wide) {
    static const uint32_t LOWEST[] = {0, 0x80, 0x800, 0x10000};   // shortest form's start
    Utf8Result result = UTF8_OK;
    uint32_t length = 0;
    for (const uint8_t* p = reinterpret_cast<const uint8_t*>(name); *p;) {
        uint32_t c = *p++;
        int follow = c >= 0xF0 ? 3 : c >= 0xE0 ? 2 : c >= 0xC0 ? 1 : 0;
        Utf8Result problem = c >= 0x80 && (c < 0xC2 || c > 0xF4) ? UTF8_MALFORMED : UTF8_OK;
        // A missing follower, the terminator included, stops the sequence without consuming it, so
        // the walk never passes the end of the name.
        for (int i = 0; i < follow; ++i) {
            if ((*p & 0xC0) != 0x80) {   // left for the next character
                problem = UTF8_MALFORMED;
                break;
            }
            c = c << 6 | (*p++ & 0x3F);
        }
        if (problem == UTF8_OK && follow) {
            // Keeps the payload bits, 11, 16 or 21 of them: C3 A9 gives (0xC3 << 6 | 0x29) & 0x7FF
            // = 0xE9.
            c &= (1u << (5 * follow + 6)) - 1;
            if (c < LOWEST[follow] || (c >= 0xD800 && c <= 0xDFFF) || c > 0x10FFFF)
                problem = UTF8_MALFORMED;
            else if (c > 0xFFFF)
                problem = UTF8_BEYOND_BMP;
        }
        if (problem != UTF8_OK) {
            if (result == UTF8_OK) result = problem;
            c = '?';
        }
        wide[length++] = static_cast<uint16_t>(c);
    }
    wide[length] = 0;
    return result;
}

void checked_form(const uint16_t* wide, char* out) {
    // Mapping to 'x' keeps a wide character from turning into a separator, dot or colon when it is
    // narrowed.
    for (; *wide; ++wide, ++out) {
        uint16_t c = *wide;
        *out = c < 0x80 || c == 0xB9 || c == 0xB2 || c == 0xB3 ? static_cast<char>(c) : 'x';
    }
    *out = 0;
}
