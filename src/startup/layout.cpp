#include "startup/layout.h"

#include <string.h>

#include "codec/crc32.h"
#include "core/catalog.h"
#include "core/errors.h"
#include "core/state.h"
#include "extract/extract.h"
#include "extract/stream.h"
#include "extract/volumes.h"
#include "startup/startup.h"

static uint32_t read_u32(const uint8_t* p) {
    return p[0] | p[1] << 8 | p[2] << 16 | static_cast<uint32_t>(p[3]) << 24;
}

// Reads the covered stretch, zeroes the CRC field behind the first marker (only bytes of
// the stretch: a marker at its very end has its field outside) and compares the CRC-32.
static bool stub_crc_matches(uint8_t* block, uint32_t length, uint32_t expected_crc,
                             const uint8_t* marker) {
    if (sys_seek(archive_stream.file, 0, SYS_SEEK_SET) != 0) return false;
    if (sys_read(archive_stream.file, block, length) != static_cast<int32_t>(length)) return false;
    if (length < SFX_MARKER_SIZE) return false;
    uint32_t p = 0;
    for (;; ++p) {
        if (p > length - SFX_MARKER_SIZE) return false;
        if (block[p] == marker[0] && memcmp(block + p, marker, SFX_MARKER_SIZE) == 0) break;
    }
    for (uint32_t i = p + SFX_CRC_FIELD_OFFSET; i < p + SFX_CRC_FIELD_OFFSET + 4 && i < length; ++i)
        block[i] = 0;
    uint32_t start = 0;
    if (sfx_config.flags & SFX_CRC_AFTER_HEADERS) {
        if (length < PE_LFANEW_OFFSET + 4) return false;
        start = read_u32(block + PE_LFANEW_OFFSET) + PE_NT_HEADERS_SIZE;
        if (start < PE_NT_HEADERS_SIZE || start > length) return false;   // wrapped or past the end
    }
    crc_register = 0xFFFFFFFF;
    crc32_update(block + start, length - start);
    return ~crc_register == expected_crc;
}

void check_stub_crc(uint32_t length, uint32_t expected_crc, const uint8_t* marker) {
    uint8_t* block = length ? static_cast<uint8_t*>(sys_alloc(length)) : nullptr;
    if (!block) fatal_header_corrupt();
    bool ok = stub_crc_matches(block, length, expected_crc, marker);
    sys_free(block);
    if (!ok) fatal_header_corrupt();
}

// Copies the next zero-terminated text of the block into dest (room for limit characters
// and the terminator; longer texts are cut) and returns where the text after it starts.
// The block is followed by a zero byte, so a missing terminator ends the text at the end
// of the block and every later text is empty.
static const char* take_text(const char* p, const char* end, char* dest, uint32_t limit) {
    uint32_t length = static_cast<uint32_t>(strlen(p));
    if (dest) {
        uint32_t n = length < limit ? length : limit;
        memcpy(dest, p, n);
        dest[n] = 0;
    }
    p += length;
    return p < end ? p + 1 : end;
}

// A block longer than HEADER_BLOCK_MAX, or one that ends before it starts, is refused
// as damaged; inside the block, over-long texts are cut to their places and missing
// texts are empty.
void read_header_block() {
    if (sfx_config.header_block_offset == 0) return;
    uint32_t length = sfx_config.zip_data_offset - sfx_config.header_block_offset;
    if (sfx_config.zip_data_offset < sfx_config.header_block_offset || length > HEADER_BLOCK_MAX)
        fatal_header_corrupt();
    if (session.spanned) ask_for_disk(1, true);
    int32_t at = static_cast<int32_t>(sfx_config.header_block_offset);
    if (at < 0 || sys_seek(archive_stream.file, at, SYS_SEEK_SET) != at) fatal_header_corrupt();
    char block[HEADER_BLOCK_MAX + 1];
    if (sys_read(archive_stream.file, block, length) != static_cast<int32_t>(length))
        fatal_header_corrupt();
    block[length] = 0;
    const char* end = block + length;
    const char* p = take_text(block, end, session.destination, HEADER_DEST_MAX);
    p = take_text(p, end, nullptr, 0);
    if (*p) {
        startup.startup_message = static_cast<char*>(sys_alloc(STARTUP_MESSAGE_SIZE));
        if (!startup.startup_message) fatal_header_corrupt();
    }
    p = take_text(p, end, startup.startup_message, HEADER_MESSAGE_MAX);
    p = take_text(p, end, (sfx_config.flags & SFX_MSGBOX_CAPTION) ? startup.caption : nullptr,
                  HEADER_CAPTION_MAX);
    take_text(p, end, startup.info_text, HEADER_INFO_MAX);
}

void check_end_record() {
    char signature[ZIP_SIG_SIZE];
    int32_t at = static_cast<int32_t>(sfx_config.end_record_offset);
    if (at < 0 || sys_seek(archive_stream.file, at, SYS_SEEK_SET) != at ||
        sys_read(archive_stream.file, signature, ZIP_SIG_SIZE) != ZIP_SIG_SIZE ||
        memcmp(signature, zip_signatures[RECORD_END], ZIP_SIG_SIZE) != 0)
        fatal_error(catalog_text(MSG_DAMAGED));
}

// Reads the PE header through a second handle of the own file, so that the archive
// stream keeps its position.
int check_entry_point() {
    uint8_t* headers = static_cast<uint8_t*>(sys_alloc(PE_NT_HEADERS_SIZE));
    if (!headers) return 0;
    int result = 0;
    SysFile file = sys_open_read(startup.module_path, SYS_SHARE_DENY_NONE);
    if (file != SYS_FILE_ERROR) {
        enum { DOS_HEADER_SIZE = 64 };
        int32_t lfanew;
        if (sys_read(file, headers, DOS_HEADER_SIZE) == DOS_HEADER_SIZE &&
            (lfanew = static_cast<int32_t>(read_u32(headers + PE_LFANEW_OFFSET))) >= 0 &&
            sys_seek(file, lfanew, SYS_SEEK_SET) == lfanew &&
            sys_read(file, headers, PE_NT_HEADERS_SIZE) == PE_NT_HEADERS_SIZE &&
            read_u32(headers + PE_ENTRY_POINT_OFFSET) == sfx_config.expected_entry_point)
            result = 1;
        sys_close(file);
    }
    sys_free(headers);
    return result;
}
