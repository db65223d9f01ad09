// The extraction run: the archive walk and the extraction of each entry.
#pragma once
#include <stdint.h>

#include "core/zip_format.h"

// The five ZIP record signatures the walk knows, each followed by a zero byte. The image
// stores only the three bytes after the 'P' of each, so that it holds no complete
// signature that a ZIP reader could take for a record of the appended archive; start-up
// writes the 'P'.
enum ZipRecordKind { RECORD_LOCAL, RECORD_CENTRAL, RECORD_END, RECORD_SPAN_MARKER,
                     RECORD_SPANNING, RECORD_KIND_COUNT };
extern char zip_signatures[RECORD_KIND_COUNT][ZIP_SIG_SIZE + 1];
void assemble_zip_signatures();

// Unpacks the whole archive once. Returns 0 when the walk reached its end, ABORT_CANCEL
// or ABORT_ERROR when the run was left through abort_run.
int run_extraction();
void walk_archive();
void skip_central_header();
void skip_end_record();

void process_local_entry();
// Destination, a backslash and the stored name (one leading separator dropped), with
// backslashes only, into dest (SYS_PATH_SIZE bytes); a path over 260 characters is
// refused before anything is created.
void join_destination(const char* stored, char* dest);
// Creates the missing folders of path: every component before the last separator.
void make_folders(char* path);
// Forgets the folders and drive make_folders has seen: every run tests them afresh.
void forget_known_folders();
bool confirm_overwrite();
void create_output();
void extract_entry();
void set_entry_time();
// 1: the password opens the entry's encryption header; 0: no password, or a wrong one.
int read_crypt_header();
// False when the stored name could lead outside the destination folder.
bool is_safe_entry_name(const char* stored);
