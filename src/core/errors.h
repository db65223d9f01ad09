// Error reporting and the one non-local exit.
//
// Every failure that stops work shows one message box and leaves through abort_run,
// which returns to the resume point armed last: start-up's (the program ends) or the
// running extraction's (the run returns the code). Nothing in between runs any further
// step of its own.
#pragma once
#include <stdint.h>

#include "sys/resume.h"

enum { ABORT_CANCEL = 1,   // Cancel at the overwrite question
       ABORT_ERROR = 2 };  // everything else

extern ResumePoint startup_point;   // armed by start-up; also the point between runs
extern ResumePoint run_point;       // armed by each extraction run
extern ResumePoint* armed_point;    // where abort_run goes

[[noreturn]] void abort_run(int code);
// Error box (stop icon, OK) with text, then abort_run(ABORT_ERROR).
[[noreturn]] void fatal_error(const char* text);
[[noreturn]] void fatal_header_corrupt();
// A read of the archive came up short: MSG_READ_ERROR naming the own file, then " <code>".
[[noreturn]] void read_error(int code);
// Time between two looks at the message queue during a run: well below what a person
// notices in a repaint or a reaction to a click.
enum { POLL_INTERVAL_MS = 10 };
extern uint32_t last_poll_time;   // tick count of the last look

// After every write of output data: written must equal expected (-1 is a failed write);
// then, when POLL_INTERVAL_MS have passed since the last look, pending window messages
// are processed and a confirmed abort ends the run.
void check_write(int32_t written, uint32_t expected);
bool ask_ok_cancel(const char* text);

extern const char HEADER_CORRUPT_TEXT[];
