// What the engine shares with the main dialog: control ids, the meter messages and the
// flag that says whether the meter replaces the status line during the current run.
#pragma once
#include <stdint.h>

#include "sys/sys.h"

// windows.h names a cursor IDC_HELP; the stub never uses that cursor.
#ifdef IDC_HELP
#undef IDC_HELP
#endif

enum {
    IDC_INTRO = 101, IDC_OVERWRITE = 102, IDC_RUN_NOTE = 103, IDC_HELP = 104,
    IDC_FOLDER_LABEL = 105, IDC_FOLDER = 106, IDC_STATUS = 109, IDC_RUN_AFTER = 111,
    IDC_ABOUT = 112, IDC_RUN_ARCHIVER = 113, IDC_BROWSE = 115, IDC_METER = 201,
    IDC_PW_PROMPT = 401, IDC_PASSWORD = 402,
};

// Messages of the progress meter control (WM_USER and up).
enum { MTR_SETRANGE = 0x400, MTR_GETRANGE = 0x401, MTR_SETPOS = 0x402, MTR_GETPOS = 0x403 };

extern bool meter_visible;
