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

// Words are separated by blanks (byte 32 only); a blank between double quotes belongs to
// its word. Returns the start of the next word at or after text (the terminator when
// there is none) and its end in *end.
static const char* next_word(const char* text, const char** end) {
    while (*text == ' ') ++text;
    bool quoted = false;
    const char* p = text;
    for (; *p && (quoted || *p != ' '); ++p)
        if (*p == '"') quoted = !quoted;
    *end = p;
    return text;
}

bool find_info_switch(const char* tail) {
    static const char INFO[] = "-info";
    for (const char* end; *(tail = next_word(tail, &end)); tail = end)
        if (end - tail == 5 && strncmp(tail, INFO, 5) == 0) return true;
    return false;
}

// Whether the text begins with word, comparing with bit 0x20 of each text byte cleared
// (the switch words are upper case).
static bool starts_with_word(const char* text, const char* word) {
    for (; *word; ++text, ++word)
        if ((*text & 0xDF) != *word) return false;
    return true;
}

// What the switch words ask for. A switch word starts with '-' or '/'; the words are read
// from the first on while they are switches: QUIET, NOAUTO (which ends the reading, as a
// folder after it is ignored) and AUTO, whose folder is the text glued to the word or else
// the rest of the line from the next word that is not QUIET. Before AUTO other switch
// words are passed over and a word that is no switch ends the reading.
struct SwitchWords {
    bool        quiet;
    int         mode;     // MODE_...
    const char* folder;   // after AUTO: where the folder argument starts; null = none
};
enum { MODE_KEPT, MODE_AUTO, MODE_NOAUTO };

// With upper_case every switch word of at least the shorter switch word's length has bit
// 0x20 of every byte cleared, in place.
static SwitchWords read_switch_words(const char* tail, const char* autoword, const char* noauto,
                                     bool upper_case) {
    static const char QUIET[] = "QUIET";
    size_t shortest = strlen(autoword) < strlen(noauto) ? strlen(autoword) : strlen(noauto);
    SwitchWords found = {false, MODE_KEPT, nullptr};
    for (const char* end; *(tail = next_word(tail, &end)); tail = end) {
        const char* word = tail + 1;
        size_t length = static_cast<size_t>(end - word);
        bool is_switch = *tail == '-' || *tail == '/';
        bool quiet = is_switch && length == sizeof QUIET - 1 && starts_with_word(word, QUIET);
        if (found.mode == MODE_AUTO && !quiet) {
            found.folder = tail;
            break;
        }
        if (!is_switch) break;
        if (upper_case && length >= shortest)
            for (char* p = const_cast<char*>(word); p < end; ++p) *p = static_cast<char>(*p & 0xDF);
        if (quiet) {
            found.quiet = true;
        } else if (starts_with_word(word, noauto)) {
            found.mode = MODE_NOAUTO;
            break;
        } else if (length >= strlen(autoword) && starts_with_word(word, autoword)) {
            found.mode = MODE_AUTO;
            if (length > strlen(autoword)) {   // a folder glued to the word
                found.folder = word + strlen(autoword);
                break;
            }
        }
    }
    return found;
}

// Looked for before the catalogue is unpacked (a failure on the way must show no box):
// the switch words are the catalogue's MSG_SWITCH_AUTO and MSG_SWITCH_NOAUTO as written.
bool find_quiet_switch(const char* tail) {
    return read_switch_words(tail, "AUTO", "NOAUTO", false).quiet;
}

// A folder in double quotes ends at its closing quote; an unquoted one is the rest of the
// line. A folder longer than the destination's 260 characters is refused (cutting it
// would unpack somewhere else than asked).
void parse_switches(char* tail) {
    SwitchWords found = read_switch_words(tail, catalog_text(MSG_SWITCH_AUTO),
                                          catalog_text(MSG_SWITCH_NOAUTO), true);
    if (found.mode == MODE_NOAUTO) session.unattended = false;
    if (found.mode != MODE_AUTO) return;
    session.unattended = true;
    const char* folder = found.folder;
    if (!folder) return;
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
