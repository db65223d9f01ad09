// The archive of a self-extractor taken from an existing ZIP file made by any tool.
#pragma once
#include "zip_build.h"

// Reads `archive` (named `what` in messages, e.g. "'a.zip'") from its central directory
// and lays its records out again with the first local header at file offset `base`:
// the local records in file order, each with its name, extra field and data unchanged,
// its CRC-32 and sizes taken from the central directory (so that the local headers of an
// archive written to a pipe, which hold zeros there, become usable), and a data
// descriptor, when flag bit 3 says there is one, written as the 16-byte form with its
// signature; then the central directory with the new local header offsets, and the end
// record with the new central directory offset and the archive comment. Bytes between
// or in front of the records are dropped. Refuses ZIP64, split or spanned archives,
// methods other than stored and deflated, strong encryption and names over 200 bytes.
ZipImage wrap_zip(const Bytes& archive, const std::string& what, uint32_t base);
