// Spanned archives: one volume per removable disk, each disk labelled "PKBACK#" and its
// number, each volume named like the program with .EXE or .ZIP.
#pragma once
#include <stdint.h>

// Makes sure disk `number` is in the program's drive (asking as often as needed) and
// opens its volume as the archive file. Abort or Cancel by the user, or a volume that
// cannot be opened, do not return.
void ask_for_disk(uint16_t number, bool exe_names);
// The disk number in the volume label of drive ("A:"), or -1 when the label cannot be
// read or does not have the form PKBACK#, a blank or full stop, then digits.
int32_t volume_disk_number(const char* drive);
