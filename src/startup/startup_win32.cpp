// The stub's spine: start-up sequence, the main dialog, shutdown.
#define WIN32_LEAN_AND_MEAN
#include <windows.h>

#include <string.h>

#include "extract/errors.h"
#include "extract/session.h"
#include "resources/catalog.h"
#include "startup/layout.h"
#include "startup/startup.h"
#include "startup/switches.h"
#include "ui/dialogs.h"
#include "ui/ui.h"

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

// Whether ansi names, in the ANSI code page, exactly the wide path.
static bool same_path(const char* ansi, const WCHAR* wide) {
    WCHAR back[MAX_PATH];
    return MultiByteToWideChar(CP_ACP, 0, ansi, -1, back, MAX_PATH) > 0 && lstrcmpW(back, wide) == 0;
}

// The own path in the ANSI code page, into SYS_PATH_SIZE bytes. A folder or file name the
// code page cannot hold comes back from GetModuleFileNameA with '?' or best-fit letters in
// it and cannot be opened; then the short (8.3) form of the path is used, which names the
// same file in plain characters wherever the file system keeps short names. Windows 95
// has no wide calls, and its ANSI path is always whole.
static bool own_path(char* out) {
    if (!GetModuleFileNameA(nullptr, out, SYS_PATH_SIZE)) return false;
    typedef DWORD(WINAPI * WidePathCall)(LPCWSTR, LPWSTR, DWORD);
    typedef DWORD(WINAPI * ModuleNameCall)(HMODULE, LPWSTR, DWORD);
    HMODULE kernel = GetModuleHandleA("KERNEL32.DLL");
    auto module_name = reinterpret_cast<ModuleNameCall>(
        reinterpret_cast<void*>(GetProcAddress(kernel, "GetModuleFileNameW")));
    auto short_path = reinterpret_cast<WidePathCall>(
        reinterpret_cast<void*>(GetProcAddress(kernel, "GetShortPathNameW")));
    WCHAR wide[MAX_PATH];
    DWORD length = module_name ? module_name(nullptr, wide, MAX_PATH) : 0;
    if (length == 0 || length >= MAX_PATH || same_path(out, wide)) return true;
    length = short_path ? short_path(wide, wide, MAX_PATH) : 0;
    char ansi[SYS_PATH_SIZE];
    if (length > 0 && length < MAX_PATH &&
        WideCharToMultiByte(CP_ACP, 0, wide, -1, ansi, SYS_PATH_SIZE, nullptr, nullptr) &&
        same_path(ansi, wide))
        lstrcpynA(out, ansi, SYS_PATH_SIZE);
    return true;
}

// Makes the folder that holds the program current, so that relative folder names are
// taken relative to it. A program in a drive's root leaves "C:".
static void enter_program_folder() {
    char path[SYS_PATH_SIZE];
    if (!own_path(path)) return;
    char* last = strrchr(path, '\\');
    if (last) *last = 0;
    SetCurrentDirectoryA(path);
}

static void load_shell_functions() {
    HMODULE shell = LoadLibraryA("Shell32.dll");
    startup.shell_library = shell;
    if (!shell) return;
    startup.sh_browse_for_folder = reinterpret_cast<void*>(GetProcAddress(shell, "SHBrowseForFolder"));
    startup.sh_get_malloc = reinterpret_cast<void*>(GetProcAddress(shell, "SHGetMalloc"));
    startup.sh_get_path_from_id_list =
        reinterpret_cast<void*>(GetProcAddress(shell, "SHGetPathFromIDList"));
}

static int error_box(int message) {
    MessageBoxA(static_cast<HWND>(main_dialog), catalog_text(message), SFX_TITLE_TEXT, MB_ICONERROR);
    return 0;
}

// The start-up message: an OK box, or a question (Yes/No, or OK/Cancel); declining it
// ends the program. Returns false when declined.
static bool show_startup_message() {
    if (!startup.startup_message) return true;
    const char* title = (sfx_config.flags & SFX_MSGBOX_CAPTION) && startup.caption[0]
                            ? startup.caption : SFX_TITLE_TEXT;
    UINT buttons = MB_OK;
    if (sfx_config.flags & SFX_STARTUP_QUERY)
        buttons = (sfx_config.flags & SFX_STARTUP_OKCANCEL) ? MB_OKCANCEL : MB_YESNO;
    int answer = MessageBoxA(nullptr, startup.startup_message, title, MB_TASKMODAL | buttons);
    if (answer == IDNO || answer == IDCANCEL) return false;
    sys_free(startup.startup_message);
    startup.startup_message = nullptr;
    return true;
}

// The dialog template must start on a four-byte boundary; its place in the catalogue
// need not, so it is copied into a fresh block first.
static void run_main_dialog() {
    void* block = sys_alloc(MAIN_TEMPLATE_COPY);
    if (!block) return;
    memcpy(block, catalog_text(RES_MAIN_DIALOG), MAIN_TEMPLATE_COPY);
    DialogBoxIndirectParamA(static_cast<HINSTANCE>(startup.instance),
                            static_cast<LPCDLGTEMPLATEA>(block), nullptr, main_dialog_proc, 0);
    sys_free(block);
}

int sfx_main(SysHandle instance, char* tail) {
    startup.asian_code_page = is_asian_code_page(GetACP());
    if (startup.asian_code_page) startup.helv_font = create_helv_font();
    startup.wait_cursor = LoadCursorA(nullptr, IDC_WAIT);
    startup.arrow_cursor = LoadCursorA(nullptr, IDC_ARROW);
    enter_program_folder();
    startup.instance = instance;
    SetErrorMode(SEM_FAILCRITICALERRORS | SEM_NOOPENFILEERRORBOX);
    DWORD version = GetVersion();
    load_shell_functions();

    // Armed before the text buffers are allocated, so that a failure there is reported
    // like the other allocation failures of start-up.
    armed_point = &startup_point;
    if (RESUME_ARM(&startup_point)) return 0;
    if (!allocate_text_buffers()) fatal_header_corrupt();
    own_path(startup.module_path);
    use_long_module_name(startup.module_path);
    sfx_load();

    if (!check_entry_point()) return error_box(MSG_DAMAGED);
    if (find_info_switch(tail)) {
        MessageBoxA(nullptr, startup.info_text, SFX_TITLE_TEXT, MB_OK);
        return 0;
    }
    BYTE major = LOBYTE(LOWORD(version));
    if (version & 0x80000000) {
        if (major < 4) {
            MessageBoxA(nullptr, catalog_text(MSG_NEEDS_WIN95), SFX_TITLE_TEXT, MB_OK);
            return 0;
        }
        startup.new_shell = true;
    } else {
        startup.new_shell = major >= 4;
    }
    if (sfx_config.complete == 0) return error_box(MSG_INCOMPLETE);
    session.overwrite = (sfx_config.flags & SFX_OVERWRITE) != 0;
    session.password_needed = (sfx_config.flags & SFX_PASSWORD) != 0;
    register_meter_class(instance);
    if (!show_startup_message()) return 0;
    if (sfx_config.flags & SFX_AUTO) session.unattended = true;
    parse_switches(tail);
    run_main_dialog();
    shutdown();
    if (startup.shell_library) FreeLibrary(static_cast<HMODULE>(startup.shell_library));
    return 0;
}
