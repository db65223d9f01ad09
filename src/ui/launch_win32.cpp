#include <string.h>

#include "core/catalog.h"
#include "core/state.h"
#include "ui/dialogs.h"
#include "ui/launch.h"
#include "ui/ui.h"

// WinExec results above this mean the program was started.
enum { WINEXEC_STARTED_ABOVE = 31 };

// Where the blank that ends the registered command's first word is looked for: a
// program path in double quotes keeps its blanks up to the closing quote.
static char* blank_search_start(char* command) {
    if (command[0] != '"') return command;
    char* closing = strchr(command + 1, '"');
    return closing ? closing + 1 : command + strlen(command);
}

// The registered open command's first word and one blank (the placeholders after it are
// dropped), then the own path in double quotes. Spanned archives whose later volumes are
// .ZIP files pass the path ending in "zip". An empty command counts as not registered,
// and a command that cannot be started is reported as the archiver not being found.
bool launch_archiver() {
    char command[SYS_PATH_SIZE];
    LONG size = sizeof command;
    bool registered = !(GetKeyState(VK_SHIFT) & 0x8000) &&
                      RegQueryValueA(HKEY_CLASSES_ROOT, "tarvik\\shell\\open\\command", command,
                                     &size) == ERROR_SUCCESS;
    command[SYS_PATH_SIZE - 1] = 0;   // a value of exactly the room's size has no terminator
    if (registered && command[0]) {
        // The first word, a blank and the quoted path can exceed one path's room.
        char line[2 * SYS_PATH_SIZE + 4];
        char* blank = strchr(blank_search_start(command), ' ');
        if (blank) blank[1] = 0;
        strcpy(line, command);
        if (!blank) strcat(line, " ");
        strcat(line, "\"");
        strcat(line, startup.module_path);
        size_t length = strlen(line);
        if (session.spanned && !session.span_exe && strlen(startup.module_path) >= 3)
            memcpy(line + length - 3, "zip", 3);
        strcat(line, "\"");
        if (WinExec(line, SW_SHOWNORMAL) > WINEXEC_STARTED_ABOVE) return true;
    }
    MessageBoxA(static_cast<HWND>(main_dialog), catalog_text(MSG_NO_ARCHIVER), SFX_TITLE_TEXT, MB_OK);
    return false;
}
