// The ZIP format as the stub, mksfx and the tests read and write it (application note
// layout, every number little-endian). Constants only. Sizes and offsets count from the
// first byte of a record's signature. The traditional encryption header in front of an
// encrypted entry's data is ZIP_CRYPT_HEADER_SIZE of codec/zipcrypto.h.
//
// The stub never uses a whole signature as a value: its image must not hold the four
// bytes of one, which a ZIP reader could take for a record of the appended archive (see
// zip_signatures in extract/walk.cpp).
#pragma once
#include <stdint.h>

// Record signatures, as 32-bit values of the bytes 50 4B xx xx.
enum : uint32_t {
    ZIP_SIG_LOCAL       = 0x04034B50,  // 50 4B 03 04 local file header
    ZIP_SIG_CENTRAL     = 0x02014B50,  // 50 4B 01 02 central directory file header
    ZIP_SIG_END         = 0x06054B50,  // 50 4B 05 06 end of central directory record
    ZIP_SIG_SPANNING    = 0x08074B50,  // 50 4B 07 08 spanning signature, also the data descriptor's
    ZIP_SIG_SPAN_MARKER = 0x30304B50,  // 50 4B 30 30 temporary spanning marker
    ZIP64_SIG_END       = 0x06064B50,  // 50 4B 06 06 zip64 end of central directory record
    ZIP64_SIG_LOCATOR   = 0x07064B50,  // 50 4B 06 07 zip64 end of central directory locator
};

enum {
    ZIP_SIG_SIZE            = 4,
    ZIP_LOCAL_HEADER_SIZE   = 30,  // signature + 26 bytes of fields, before the name
    ZIP_CENTRAL_HEADER_SIZE = 46,  // signature + 42 bytes of fields, before the name
    ZIP_END_RECORD_SIZE     = 22,  // signature + 18 bytes of fields, before the comment
    ZIP_DESCRIPTOR_SIZE     = 16,  // signature, CRC-32, compressed size, uncompressed size
    ZIP64_LOCATOR_SIZE      = 20,  // zip64 locator, directly in front of the end record
    ZIP_COMMENT_MAX         = 65535,  // the comment length is a 16-bit field
    ZIP_ENTRIES_MAX         = 65535,  // entry counts are 16-bit fields
};

// Local file header fields.
enum {
    LOC_VERSION_NEEDED = 4, LOC_FLAGS = 6, LOC_METHOD = 8, LOC_TIME = 10, LOC_DATE = 12,
    LOC_CRC = 14, LOC_COMPRESSED = 18, LOC_UNCOMPRESSED = 22, LOC_NAME_LENGTH = 26,
    LOC_EXTRA_LENGTH = 28,
};
// Central directory file header fields.
enum {
    CEN_VERSION_MADE_BY = 4, CEN_VERSION_NEEDED = 6, CEN_FLAGS = 8, CEN_METHOD = 10,
    CEN_TIME = 12, CEN_DATE = 14, CEN_CRC = 16, CEN_COMPRESSED = 20, CEN_UNCOMPRESSED = 24,
    CEN_NAME_LENGTH = 28, CEN_EXTRA_LENGTH = 30, CEN_COMMENT_LENGTH = 32, CEN_DISK_START = 34,
    CEN_INTERNAL_ATTR = 36, CEN_EXTERNAL_ATTR = 38, CEN_LOCAL_OFFSET = 42,
};
// End of central directory record fields.
enum {
    END_DISK = 4, END_CD_DISK = 6, END_ENTRIES_ON_DISK = 8, END_ENTRIES = 10, END_CD_SIZE = 12,
    END_CD_OFFSET = 16, END_COMMENT_LENGTH = 20,
};

// General-purpose flag bits.
enum : uint16_t {
    ZIP_FLAG_ENCRYPTED  = 0x1,   // bit 0: traditional encryption
    ZIP_FLAG_DESCRIPTOR = 0x8,   // bit 3: sizes and CRC-32 follow the data in a descriptor
    ZIP_FLAG_STRONG     = 0x40,  // bit 6: strong encryption, which the stub cannot read
    ZIP_FLAG_UTF8       = 0x800, // bit 11: the name is UTF-8
};

// Methods, versions and extra field ids.
enum : uint16_t {
    ZIP_METHOD_STORED   = 0,
    ZIP_METHOD_DEFLATED = 8,
    ZIP_METHOD_AES      = 99,      // WinZip AES: the real method sits in extra field 0x9901
    ZIP_VERSION_NEEDED  = 20,      // 2.0: deflate, folders, traditional encryption
    ZIP_MADE_BY_DOS     = 0x0014,  // host 0 (MS-DOS attributes), version 2.0
    ZIP_MADE_BY_UNIX    = 0x0314,  // host 3 (Unix: mode in the high external bits), version 2.0
    ZIP_EXTRA_ZIP64     = 0x0001,  // extra field id of the zip64 sizes
    ZIP_EXTRA_AES       = 0x9901,
};
