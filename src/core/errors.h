// Error reporting and the one non-local exit.
//
// Every failure that stops work shows one message box and leaves through abort_run,
// which returns to the resume point armed last: start-up's (the program ends) or the
// running extraction's (the run returns the code). Nothing in between runs any further
// step of its own.
#pragma once
#include <stdint.h>

#include "sys/resume.h"

enum { ABORT_CANCEL = 1,   // the user stopped: Cancel at the overwrite question, Yes to
                           // the abort question, Abort or Cancel at a disk prompt
       ABORT_ERROR = 2 };  // everything else: a failure

// The program's exit codes. 0 when it did what was asked (files the user chose not to
// replace count as done) and for -info; 1 when anything failed (a refused file at start-up,
// any error stop); 2 when the user cancelled (the start-up message declined, an
// ABORT_CANCEL stop, or the dialog closed without a run).
enum { SFX_EXIT_DONE = 0, SFX_EXIT_FAILED = 1, SFX_EXIT_CANCELLED = 2 };
// The exit code of a run or of start-up that ended with abort code (0: it completed).
int exit_code_of(int abort_code);

extern ResumePoint startup_point;   // armed by start-up; also the point between runs
extern ResumePoint run_point;       // armed by each extraction run
extern ResumePoint* armed_point;    // where abort_run goes

[[noreturn]] void abort_run(int code);
// Error box (stop icon, OK) with text, then abort_run(ABORT_ERROR). In quiet mode no box.
[[noreturn]] void fatal_error(const char* text);
[[noreturn]] void fatal_header_corrupt();
// The code a read error shows after its text, in angle brackets: what could not be read.
// The numbers are the ones users see and report; they never change.
enum ReadErrorCode {
    READ_CHECK_RESTART = 0,        // mksfx --test: the next entry after a failed one
    READ_EXACT = 1,                // an entry's name, read straight from the file
    READ_DATA = 2,                 // entry data: the file ends first, or a read fails
    READ_LOCAL_HEADER_AGAIN = 3,   // a local header, from the next volume of a set
    READ_LOCAL_HEADER = 4,         // a local header
    READ_CENTRAL_HEADER = 6,       // a central directory header
    READ_END_RECORD = 7,           // the end of central directory record
    READ_SIGNATURE_AGAIN = 8,      // a record's signature, from the next volume of a set
    READ_SIGNATURE = 9,            // a record's signature
    READ_CRYPT_HEADER = 14,        // the 12-byte encryption header
    READ_DAMAGED_DATA = 16,        // data that does not decode, or not to the declared size
};
// A read of the archive failed: MSG_READ_ERROR naming the own file, then " <code>".
[[noreturn]] void read_error(ReadErrorCode code);
// Time between two looks at the message queue during a run: well below what a person
// notices in a repaint or a reaction to a click.
enum { POLL_INTERVAL_MS = 10 };
extern uint32_t last_poll_time;   // tick count of the last look

// After every write of output data: written must equal expected (-1 is a failed write);
// then, when POLL_INTERVAL_MS have passed since the last look, pending window messages
// are processed and a confirmed abort ends the run.
void check_write(int32_t written, uint32_t expected);
// Every message box goes through here: owned by the main dialog (none before it exists),
// titled SFX_TITLE_TEXT unless `title` is given. A box that cannot be shown (the system
// returns 0) answers `if_failed`, which each caller chooses as the safe answer for its
// question; boxes that only inform pass 0.
int message_box(const char* text, uint32_t type, int if_failed, const char* title = nullptr);
// OK and Cancel; a box that cannot be shown is Cancel.
bool ask_ok_cancel(const char* text);
// An error box owned by the main dialog (none before it exists), unless in quiet mode.
void error_box(const char* text);

extern const char HEADER_CORRUPT_TEXT[];
