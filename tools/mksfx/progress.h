// What mksfx shows while it writes an archive: with -v a line per entry on standard
// output ("  adding: NAME (deflated 63%)"); otherwise, when standard error is a terminal
// and the run has taken more than a second, one progress line there, redrawn in place.
#pragma once
#include <stdint.h>

#include <string>

// The run's clock: called first thing, so that "more than a second" counts the whole run.
void progress_start_clock();
// The archive about to be written: its files' bytes and its entries.
void progress_begin(uint64_t total_bytes, uint32_t total_entries);
// `bytes` more of the files' bytes read and compressed.
void progress_bytes(uint64_t bytes);
// One entry written: `stored_size` is its data in the archive, encryption header aside.
void progress_entry(const std::string& name, uint64_t size, uint64_t stored_size, bool deflated);
// The archive is written: a progress line shown is completed and ended.
void progress_end();
