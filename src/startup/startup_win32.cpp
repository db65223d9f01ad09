// What start-up does only on Windows: fonts, cursors, the program's folder, the shell
// functions, window classes and the main dialog.
#define WIN32_LEAN_AND_MEAN
#include <windows.h>

#include <string.h>

#include "core/catalog.h"
#include "core/state.h"
#include "startup/startup.h"
#include "ui/dialogs.h"

// The East Asian code pages get a font of their own for the dialogs' texts.
static bool is_asian_code_page(UINT code_page) {
    return code_page == 874 || code_page == 932 || code_page == 936 || code_page == 949 ||
           code_page == 950;
}

static HFONT create_helv_font() {
    LOGFONTA font;
    memset(&font, 0, sizeof font);
    font.lfHeight = 14;
    font.lfCharSet = SHIFTJIS_CHARSET;
    font.lfClipPrecision = CLIP_LH_ANGLES | CLIP_STROKE_PRECIS;
    font.lfQuality = PROOF_QUALITY;
    font.lfPitchAndFamily = VARIABLE_PITCH | FF_DONTCARE;
    strcpy(font.lfFaceName, "Helv");
    return CreateFontIndirectA(&font);
}

// Makes the folder that holds the program current, so that relative folder names are
// taken relative to it. A program in a drive's root leaves "C:".
static void enter_program_folder() {
    char path[SYS_PATH_SIZE];
    if (!sys_own_path(path)) return;
    char* last = strrchr(path, '\\');
    if (last) *last = 0;
    SetCurrentDirectoryA(path);
}

// Takes the program's folder (a Downloads folder holds whatever a web page dropped there)
// and the current folder out of the search for DLLs that are loaded by name, before
// anything is: system folder only where the system has SetDefaultDllDirectories, else at
// least no current folder. Both are looked up, so that systems without them still run.
static void restrict_dll_search() {
    typedef BOOL(WINAPI * SetDefaultDllDirectoriesCall)(DWORD);
    typedef BOOL(WINAPI * SetDllDirectoryCall)(LPCSTR);
    HMODULE kernel = GetModuleHandleA("KERNEL32.DLL");
    if (!kernel) return;
    auto set_default = reinterpret_cast<SetDefaultDllDirectoriesCall>(
        reinterpret_cast<void*>(GetProcAddress(kernel, "SetDefaultDllDirectories")));
    if (set_default && set_default(LOAD_LIBRARY_SEARCH_SYSTEM32)) return;
    auto set_directory = reinterpret_cast<SetDllDirectoryCall>(
        reinterpret_cast<void*>(GetProcAddress(kernel, "SetDllDirectoryA")));
    if (set_directory) set_directory("");
}

// The shell library by its full path in the system folder, never by search.
static HMODULE load_system_library(const char* name) {
    char path[SYS_PATH_SIZE];
    const UINT length = GetSystemDirectoryA(path, SYS_PATH_SIZE);
    if (length == 0 || length + 1 + strlen(name) >= SYS_PATH_SIZE) return nullptr;
    path[length] = '\\';
    strcpy(path + length + 1, name);
    return LoadLibraryA(path);
}

static void load_shell_functions() {
    HMODULE shell = load_system_library("SHELL32.DLL");
    startup.shell_library = shell;
    if (!shell) return;
    startup.sh_browse_for_folder = reinterpret_cast<void*>(GetProcAddress(shell, "SHBrowseForFolder"));
    startup.sh_get_malloc = reinterpret_cast<void*>(GetProcAddress(shell, "SHGetMalloc"));
    startup.sh_get_path_from_id_list =
        reinterpret_cast<void*>(GetProcAddress(shell, "SHGetPathFromIDList"));
}

// The dialog template must start on a four-byte boundary; its place in the catalogue
// need not, so it is copied into a fresh block first.
bool platform_run_dialog() {
    void* block = sys_alloc(MAIN_TEMPLATE_COPY);
    if (!block) return false;
    memcpy(block, catalog_text(RES_MAIN_DIALOG), MAIN_TEMPLATE_COPY);
    INT_PTR shown = DialogBoxIndirectParamA(static_cast<HINSTANCE>(startup.instance),
                                            static_cast<LPCDLGTEMPLATEA>(block), nullptr,
                                            main_dialog_proc, 0);
    sys_free(block);
    return shown != -1;
}

void platform_start() {
    restrict_dll_search();
    startup.asian_code_page = is_asian_code_page(GetACP());
    if (startup.asian_code_page) startup.helv_font = create_helv_font();
    startup.wait_cursor = LoadCursorA(nullptr, IDC_WAIT);
    startup.arrow_cursor = LoadCursorA(nullptr, IDC_ARROW);
    enter_program_folder();
    startup.instance = GetModuleHandleA(nullptr);
    SetErrorMode(SEM_FAILCRITICALERRORS | SEM_NOOPENFILEERRORBOX);
    load_shell_functions();
}

void platform_register_classes() { register_meter_class(startup.instance); }

void platform_end() {
    if (startup.shell_library) FreeLibrary(static_cast<HMODULE>(startup.shell_library));
}
