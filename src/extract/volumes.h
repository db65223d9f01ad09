// Spanned archives: one volume per removable disk, each disk labelled "PKBACK#" and its
// number, each volume named like the program with .EXE or .ZIP.
#pragma once
#include <stdint.h>

// Makes sure disk `number` is in the program's drive (asking as often as needed) and
// opens its volume as the archive file. Abort or Cancel by the user, or a volume that
// cannot be opened, do not return.
void ask_for_disk(uint16_t number, bool exe_names);
#ifdef SFX_HOST_BUILD
// Host build only: when set, answers every request for a disk instead of the prompts
// (mksfx --test opens each disk's volume from a set's folder).
extern void (*disk_request_step)(uint16_t number, bool exe_names);
#endif
