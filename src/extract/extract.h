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
// or ABORT_ERROR when the run was left through abort_run; session.exit_code says the same
// as an exit code.
int run_extraction();
