// The host build's record of what the engine showed during a run. Host build only.
#pragma once
#include <stdint.h>

#include <string>
#include <vector>

struct ProgressCall {
    enum Kind { SHOW, STATUS, REPAINT } kind;
    uint16_t    percent;   // SHOW
    std::string text;      // STATUS
};

struct ProgressRecord {
    uint16_t meter_position = 0;   // what progress_show set last
    std::vector<ProgressCall> calls;
};

extern ProgressRecord progress_record;

// Shows the status line (meter_visible false) and forgets every call.
void progress_record_reset();
