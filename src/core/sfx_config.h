// The configuration record that the builder writes into the stub's data, its flag bits,
// and the limits of the header block that precedes the ZIP data. Shared by the stub and
// by tools/mksfx, so it holds no code.
#pragma once
#include <stdint.h>

#pragma pack(push, 1)
struct SfxConfig {
    uint8_t  marker[8];            // SFX_MARKER: finds the record in the file
    uint32_t stub_crc;             // CRC-32 of the covered stretch with this field zero; 0 = no self-check
    uint32_t zip_data_offset;      // first local header; also the end of the header block
    uint32_t header_block_offset;  // 0 = no header block
    uint32_t end_record_offset;    // end-of-central-directory record; 0 = not checked
    uint32_t total_size;           // sum of the entries' uncompressed sizes
    uint32_t flags;                // SfxFlags
    uint8_t  reserved1[10];
    uint16_t complete;             // 0 = incomplete self-extractor; the builder writes 0xFFFF
    uint8_t  reserved2[10];
    uint32_t expected_entry_point; // AddressOfEntryPoint the PE header must hold
    uint8_t  reserved3[2];
};
#pragma pack(pop)
static_assert(sizeof(SfxConfig) == 60, "the record is 60 bytes in the file");
static_assert(__builtin_offsetof(SfxConfig, complete) == 42, "complete sits at offset 42");
static_assert(__builtin_offsetof(SfxConfig, expected_entry_point) == 54, "entry point at 54");

// "KVR", 1, "sfx", 2
#define SFX_MARKER_BYTES {0x4B, 0x56, 0x52, 0x01, 0x73, 0x66, 0x78, 0x02}
enum { SFX_MARKER_SIZE = 8, SFX_CRC_FIELD_OFFSET = 8 };

enum SfxFlags : uint32_t {
    SFX_OVERWRITE         = 0x2,       // overwrite check box starts checked
    SFX_MSGBOX_CAPTION    = 0x10,      // caption text is loaded and titles the start-up message
    SFX_PASSWORD          = 0x100,     // ask for a password before extracting
    SFX_AUTO              = 0x200,     // unattended by default
    SFX_CRC_AFTER_HEADERS = 0x800,     // self-check starts at e_lfanew + 248
    SFX_SPANNED           = 0x1000,    // archive spans labelled removable disks
    SFX_SPAN_EXE          = 0x8000,    // later volumes are named .EXE, not .ZIP
    SFX_TITLE             = 0x40000,   // main window titled with the caption, or "Setup"
    SFX_STARTUP_QUERY     = 0x80000,   // start-up message asks a question
    SFX_STARTUP_OKCANCEL  = 0x100000,  // ... with OK/Cancel instead of Yes/No
};

// The header block: five zero-terminated texts back to back. The limits are the sizes
// of the places the stub copies them to, less the terminator.
enum {
    HEADER_BLOCK_MAX     = 1256,
    HEADER_DEST_MAX      = 260,   // text 1: default destination folder
    HEADER_MESSAGE_MAX   = 513,   // text 3: start-up message
    HEADER_CAPTION_MAX   = 64,    // text 4: caption
    HEADER_INFO_MAX      = 511,   // text 5: info text
    ENTRY_NAME_MAX       = 200,   // longest stored entry name the stub accepts
};

// PE layout the checks rely on: e_lfanew at 60, NT headers of 248 bytes, entry point at 40.
enum { PE_LFANEW_OFFSET = 60, PE_NT_HEADERS_SIZE = 248, PE_ENTRY_POINT_OFFSET = 40 };
