#include "startup/switches.h"

#include <string.h>

#include "core/catalog.h"
#include "core/errors.h"
#include "core/state.h"

char* command_tail(char* line) {
    if (!*line) return line;
    char end = *line == '"' ? '"' : ' ';
    char* p = line + 1;
    while (*p && *p != end) ++p;
    return *p ? p + 1 : p;
}

bool find_info_switch(const char* tail) {
    static const char INFO[] = "-info";
    for (; *tail; ++tail)
        if (strncmp(tail, INFO, 5) == 0) return true;   // stops at the terminator
    return false;
}

static bool starts_with(const char* text, const char* word) {
    return strncmp(text, word, strlen(word)) == 0;
}

// Only the first hyphen or slash of the tail is looked at. The token after it, up to the
// first blank, is upper-cased by clearing bit 0x20 of every byte (letters or not). After
// AUTO and any blanks, the rest of the line is the folder; a folder in double quotes ends
// at its closing quote. A folder longer than the destination's 260 characters is refused
// (cutting it would unpack somewhere else than asked).
void parse_switches(char* tail) {
    const char* noauto = catalog_text(MSG_SWITCH_NOAUTO);
    const char* autoword = catalog_text(MSG_SWITCH_AUTO);
    char* token = tail;
    while (*token && *token != '-' && *token != '/') ++token;
    if (!*token) return;
    ++token;
    size_t shortest = strlen(autoword) < strlen(noauto) ? strlen(autoword) : strlen(noauto);
    if (strlen(token) < shortest) return;
    for (char* p = token; *p && *p != ' '; ++p) *p = static_cast<char>(*p & 0xDF);
    if (starts_with(token, noauto)) {
        session.unattended = false;
        return;
    }
    if (!starts_with(token, autoword)) return;
    session.unattended = true;
    const char* folder = token + strlen(autoword);
    while (*folder == ' ') ++folder;
    if (!*folder) return;
    size_t n;
    if (*folder == '"') {
        ++folder;
        const char* close = strchr(folder, '"');
        n = close ? static_cast<size_t>(close - folder) : strlen(folder);
    } else {
        n = strlen(folder);
    }
    if (n > SYS_PATH_MAX) fatal_error(catalog_text(MSG_BAD_CMDLINE_FOLDER));
    memcpy(session.destination, folder, n);
    session.destination[n] = 0;
}
