// Controls of the host seam for tests: injected faults, scripted answers and a record of
// what the engine showed. Host build only.
#pragma once
#include <deque>
#include <functional>
#include <map>
#include <string>
#include <vector>

#include "sys/sys.h"

// The operations that can fail, each with a counter of its own. HOST_SEEK counts
// sys_seek and the position query sys_bytes_left; HOST_SKIP sys_skip.
enum HostOp { HOST_OPEN, HOST_CREATE, HOST_READ, HOST_WRITE, HOST_SEEK, HOST_SKIP, HOST_ALLOC,
              HOST_CREATE_FOLDER, HOST_FIND, HOST_SET_TIMES, HOST_LABEL, HOST_ENV,
              HOST_MESSAGE_BOX, HOST_OP_COUNT };

// Replacements for the calls that touch the destination, for a caller that runs the
// engine without writing anything (mksfx --test): each one that is set answers instead of
// the host's own file system. Faults are injected before a replacement is asked.
struct HostFileCalls {
    SysFile (*create)(const char* path) = nullptr;
    bool (*create_folder)(const char* path) = nullptr;
    int (*find)(const char* path, char* long_name) = nullptr;
    void (*set_file_times)(SysFile file, uint16_t dos_date, uint16_t dos_time) = nullptr;
};

struct HostBox {
    SysWindow   owner;
    std::string text;
    std::string title;
    uint32_t    type;
};

struct HostState {
    // Faults: call number `fail_at[op]` (1-based, counted from the last reset) fails;
    // with `fail_persist[op]` every later call fails too. 0 = no fault.
    int  fail_at[HOST_OP_COUNT];
    bool fail_persist[HOST_OP_COUNT];
    int  calls[HOST_OP_COUNT];
    // A short write: writes of more than this many bytes in all fail after it (disk full).
    long long write_budget = -1;
    HostFileCalls files;

    std::deque<int>      answers;            // message-box answers, in order
    std::vector<HostBox> boxes;              // every box shown
    // Called at every message box, after it is recorded and before it is answered: what
    // a user does while a box is open (a scripted drive swaps disks there).
    std::function<void(const HostBox&)> on_box;
    std::deque<SysMessage> queue;            // the thread's message queue
    std::vector<SysMessage> dispatched;      // messages translated and dispatched
    std::map<SysWindow, SysWindow> parents;  // GetParent
    SysHandle cursor = nullptr;
    int peeks = 0;                           // sys_peek_message calls
    // The clock: sys_tick_count returns tick_count, then adds tick_step to it.
    uint32_t tick_count = 0;
    uint32_t tick_step = 0;

    std::map<std::string, std::string> env;  // environment variables
    // What a search answers as the long name of a host path (default: its last component).
    std::map<std::string, std::string> long_names;
    std::string windows_folder = "/nonexistent-windows";
    std::string own_path;                    // what sys_own_path answers; empty = failure
    uint32_t windows_version = 0x0206;       // GetVersion: Windows 8, major 6 minor 2
    std::map<char, uint32_t> drive_types;    // by upper-case letter; missing = 1 (no root)
    std::map<char, std::string> labels;      // volume labels by drive letter
    // 932 steps over Shift-JIS double bytes. The wide conversions hold U+0000-U+00FF as
    // single bytes (Latin-1), map the fullwidth forms U+FF01-U+FF5E best-fit to ASCII as
    // Windows does, and turn anything else into '?'.
    uint32_t code_page = 1252;
    // Whether the wide file calls exist (an NT-family system); without them, as on
    // Windows 95, a name the code page cannot hold is refused. Wide paths are stored as
    // UTF-8 host paths.
    bool wide_files = false;
    long live_blocks = 0;                    // sys_alloc minus sys_free
    int open_files = 0;
    struct Stamp { std::string path; uint16_t date, time; };
    std::vector<Stamp> stamps;               // sys_set_file_times calls
};

extern HostState host;

// Back to a clean state: no faults, no script, nothing recorded (env and tables too).
void host_reset();
// Fails the nth call of op from now (counting restarts), once or from then on.
void host_fail(HostOp op, int nth, bool persistent = false);
// The host path for an engine path: backslashes become slashes.
std::string host_path(const char* path);
