// The checks the stub makes of its own file, the header block reader, and the ZIP record
// signatures.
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

// CRC-32 of the file from its start (or from e_lfanew + 248 with SFX_CRC_AFTER_HEADERS)
// to `length`, with the four bytes after the first occurrence of marker taken as zero,
// must equal expected_crc. Every failure is the header-corrupt text.
void check_stub_crc(uint32_t length, uint32_t expected_crc, const uint8_t* marker);
// Fills destination, startup_message, caption and info_text from the header block.
void read_header_block();
// The end-of-central-directory signature must stand at its recorded offset (MSG_DAMAGED).
void check_end_record();
// 1 when the PE header's AddressOfEntryPoint equals the recorded one, else 0.
int check_entry_point();
