// ZIP records as mksfx writes them; the layout's constants are core/zip_format.h.
#pragma once
#include "common.h"
#include "codec/zipcrypto.h"   // ZIP_CRYPT_HEADER_SIZE
#include "core/zip_format.h"

// The fields that a local header and its central directory header share.
struct ZipEntryFields {
    uint16_t flags = 0;
    uint16_t method = ZIP_METHOD_STORED;
    uint16_t dos_time = 0;
    uint16_t dos_date = 0;
    uint32_t crc = 0;
    uint32_t compressed_size = 0;
    uint32_t uncompressed_size = 0;
    std::string name;
    Bytes extra;  // extra field, the same in both headers
};

// The extended timestamp extra field (0x5455) with the modification time alone, in
// seconds since 1970 UTC; empty when the time does not fit its signed 32 bits.
Bytes timestamp_extra(int64_t mtime);

// local file header: signature, version needed, flags, method, time, date, CRC-32,
// compressed size, uncompressed size, name length, extra length, name, extra field
void put_local_header(Bytes& out, const ZipEntryFields& entry);

// central directory file header: signature, version made by, version needed, flags,
// method, time, date, CRC-32, sizes, name length, extra length, comment length (0),
// disk number start (0), internal attributes (0), external attributes, local header
// offset, name, extra field
void put_central_header(Bytes& out, const ZipEntryFields& entry, uint32_t external_attributes,
                        uint32_t local_offset);

// end of central directory record: signature, this disk (0), central directory disk (0),
// entries on this disk, entries in all, central directory size and offset, comment length
// (0)
void put_end_record(Bytes& out, uint16_t entries, uint32_t cd_size, uint32_t cd_offset);

// "YYYY-MM-DD HH:MM:SS" of a DOS date and time.
std::string dos_time_text(uint16_t dos_date, uint16_t dos_time);
