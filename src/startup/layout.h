// The checks the stub makes of its own file, and the header block reader.
#pragma once
#include <stdint.h>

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
