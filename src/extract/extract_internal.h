// The steps of the run, shared by the walk, entry and volume code and called one by one
// by the tests.
#pragma once
#include <stdint.h>

#include "core/names.h"
#include "extract/extract.h"

// The records from the current position to the end record, each read and handled.
void walk_archive();
void skip_central_header();
void skip_end_record();

void process_local_entry();
// What the walk does at each local header. The host build lets a caller step in front of
// process_local_entry (mksfx --test reports entry by entry and goes on after a failure);
// in the stub it is process_local_entry itself.
#ifdef SFX_HOST_BUILD
extern void (*local_entry_step)();
#else
#define local_entry_step process_local_entry
#endif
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
// The disk number in the volume label of drive ("A:"), or -1 when the label cannot be
// read or does not have the form PKBACK#, a blank or full stop, then digits.
int32_t volume_disk_number(const char* drive);
