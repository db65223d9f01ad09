// The parts of a PE32 image that mksfx reads and changes: the file header's section
// count, the optional header's entry point, alignments and image size, and the section
// table.
#pragma once
#include "common.h"

struct PeSection {
    std::string name;  // up to 8 bytes, without padding zeros
    uint32_t virtual_size;
    uint32_t virtual_address;
    uint32_t raw_size;
    uint32_t raw_pointer;
    uint32_t characteristics;
};

struct PeImage {
    uint32_t nt_headers;       // e_lfanew
    uint32_t section_table;    // file offset of the first section header
    uint32_t entry_point;      // AddressOfEntryPoint
    uint32_t image_base;
    uint32_t section_alignment;
    uint32_t file_alignment;
    uint32_t size_of_image;
    uint32_t size_of_headers;
    uint16_t subsystem;
    std::vector<PeSection> sections;
};

enum {
    PE_DOS_HEADER_SIZE     = 64,   // through e_lfanew
    PE_FILE_HEADER_SIZE    = 20,   // COFF file header after the 4-byte "PE\0\0"
    PE32_OPTIONAL_SIZE     = 224,  // PE32 optional header with 16 data directories
    PE_SECTION_HEADER_SIZE = 40,
    PE_SECTION_NAME_SIZE   = 8,
};

// Fields, from the start of the NT headers ("PE\0\0").
enum {
    NT_MACHINE = 4, NT_NUMBER_OF_SECTIONS = 6, NT_SIZE_OF_OPTIONAL_HEADER = 20,
    NT_OPTIONAL_MAGIC = 24, NT_ENTRY_POINT = 24 + 16, NT_IMAGE_BASE = 24 + 28, NT_SECTION_ALIGNMENT = 24 + 32,
    NT_FILE_ALIGNMENT = 24 + 36, NT_SIZE_OF_IMAGE = 24 + 56, NT_SIZE_OF_HEADERS = 24 + 60,
    NT_CHECKSUM = 24 + 64, NT_SUBSYSTEM = 24 + 68,
};
// Fields of a section header.
enum {
    SEC_VIRTUAL_SIZE = 8, SEC_VIRTUAL_ADDRESS = 12, SEC_RAW_SIZE = 16, SEC_RAW_POINTER = 20,
    SEC_CHARACTERISTICS = 36,
};

enum : uint32_t {
    PE_MACHINE_I386 = 0x14C,
    PE32_MAGIC = 0x10B,
    // initialised data, discardable, readable: the archive is data the stub reads from
    // its file, never code and never written, so it is mapped neither executable nor
    // writable
    SFX_SECTION_CHARACTERISTICS = 0x42000040,
};
#define SFX_SECTION_NAME "_tarvik_"

// Reads the headers of a PE32 image for i386; anything else fails with
// "<what>: not a PE32 executable (<reason>)".
PeImage read_pe(const Bytes& file, const std::string& what);

// Where a section appended to `file` goes: the file size rounded up to the file
// alignment. Fails unless the section table has room for one more header in front of
// the first section's raw data.
uint32_t next_section_raw_pointer(const PeImage& pe, const Bytes& file, const std::string& what);

// The virtual address the next section gets: after the last one, section aligned.
uint32_t next_section_address(const PeImage& pe);

// The image checksum of the optional header: the file summed as 16-bit little-endian
// words with the carries folded back into 16 bits, plus the file's length. The checksum
// field itself must be zero while the file is summed. Fed in pieces of even length (the
// last may be odd).
struct PeChecksum {
    uint32_t sum = 0;
    uint64_t length = 0;
};
void pe_checksum_add(PeChecksum& checksum, const uint8_t* data, size_t size);
uint32_t pe_checksum_value(const PeChecksum& checksum);

// Adds the header of a last section `name` whose raw data, `raw_length` bytes, will
// follow the file: zero-fills the file up to the raw pointer chosen above; the raw size
// is `raw_length` rounded up to the file alignment, and the section's virtual address
// follows the last section, rounded up to the section alignment; the section count and
// SizeOfImage are brought up to date.
void add_section_header(Bytes& file, PeImage& pe, const std::string& name, uint32_t raw_length,
                        uint32_t characteristics);
