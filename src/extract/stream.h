// The archive input stream and the output sink (records in codec/codec_io.h).
#pragma once
#include <stdint.h>

#include "codec/codec_io.h"
#include "core/catalog.h"
#include "core/sfx_config.h"

enum { PROGRESS_STEP = 65536 };  // bytes between two moves of the meter
// "Unzipping NAME": the last part of a stored name, which is at most ENTRY_NAME_MAX bytes.
enum { UNZIPPING_TEXT_SIZE = formatted_length(MSG_UNZIPPING, ENTRY_NAME_MAX) + 1 };

// Reads count bytes straight from the archive file (not through the buffer) into dest
// and stores a zero byte at dest[count]; anything short is read_error(READ_EXACT).
void stream_read_exact(uint32_t count, char* dest);
// Moves the archive file forward over count bytes that are not read (never back, so every
// step of the walk ends past where it began and no archive can make it go round). A skip
// past the end of the file shows as the short read of the next record; in a spanned set it
// goes on over the next volumes instead. A failed one is MSG_SEEK_ERROR.
void stream_skip(uint32_t count);
// Counts the buffered bytes against the entry's declared size before they are written:
// data that unpacks to more than its header says is damaged, read_error(READ_DAMAGED_DATA), and nothing
// beyond the declared size reaches the file.
void sink_check_size();

// bytes_done in percent of the total size, for the meter.
uint16_t meter_percent();

// "Unzipping NAME" for the current entry into out (UNZIPPING_TEXT_SIZE bytes).
void unzipping_text(char* out);
// Puts the unzipping text into the status line unless the meter has taken its place.
void show_unzipping_status();
