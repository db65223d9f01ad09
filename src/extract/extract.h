// The extraction run: the archive walk and the extraction of each entry.
#pragma once
#include <stdint.h>

// The five ZIP record signatures, each followed by a zero byte. The image stores only
// the three bytes after the 'P' of each, so that it holds no complete signature that a
// ZIP reader could take for a record of the appended archive; start-up writes the 'P'.
enum ZipSignature { ZIP_SIG_LOCAL, ZIP_SIG_CENTRAL, ZIP_SIG_END, ZIP_SIG_SPAN_MARKER,
                    ZIP_SIG_SPANNING, ZIP_SIG_COUNT };
enum { ZIP_SIG_SIZE = 4 };
extern char zip_signatures[ZIP_SIG_COUNT][ZIP_SIG_SIZE + 1];
void assemble_zip_signatures();

// Unpacks the whole archive once. Returns 0 when the walk reached its end, ABORT_CANCEL
// or ABORT_ERROR when the run was left through abort_run.
int run_extraction();
