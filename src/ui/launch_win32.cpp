#include <string.h>

#include "extract/session.h"
#include "resources/catalog.h"
#include "startup/startup.h"
#include "ui/dialogs.h"
#include "ui/launch.h"
#include "ui/ui.h"

// The registered open command up to and including its first blank (placeholders after
// it are dropped), then the own path in double quotes. Spanned archives whose volumes
// are .ZIP files pass the path ending in "zip".
bool launch_archiver() {
    char command[SYS_PATH_SIZE];
    LONG size = sizeof command;
    if (!(GetKeyState(VK_SHIFT) & 0x8000) &&
        RegQueryValueA(HKEY_CLASSES_ROOT, "tarvik\\shell\\open\\command", command, &size) ==
            ERROR_SUCCESS) {
        // The first word, a blank and the quoted path can exceed one path's room.
        char line[2 * SYS_PATH_SIZE + 4];
        char* blank = strchr(command, ' ');
        if (blank) blank[1] = 0;
        strcpy(line, command);
        if (!blank) strcat(line, " ");
        strcat(line, "\"");
        strcat(line, startup.module_path);
        size_t end = strlen(line);
        if (session.spanned && !session.span_exe && strlen(startup.module_path) >= 3)
            memcpy(line + end - 3, "zip", 3);
        strcat(line, "\"");
        return WinExec(line, SW_SHOWNORMAL) > 31;
    }
    MessageBoxA(static_cast<HWND>(main_dialog), catalog_text(MSG_NO_ARCHIVER), SFX_TITLE_TEXT, MB_OK);
    return false;
}
