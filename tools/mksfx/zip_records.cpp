/*
 * Serialises ZIP records into a growing byte buffer through put16 and put32. Local and central
 * headers share one run of fields, and the end record describes a single-disk archive. Two helpers
 * build the timestamp extra field and print DOS times.
 */
#include "zip_records.h"

#include <stdio.h>

// The fields local and central headers share, from the general purpose flags to the
// extra field length.
static void put_shared_fields(Bytes& out, const ZipEntryFields& entry) {
    put16(out, entry.flags);
    put16(out, entry.method);
    put16(out, entry.dos_time);
    put16(out, entry.dos_date);
    put32(out, entry.crc);
    put32(out, entry.compressed_size);
    put32(out, entry.uncompressed_size);
    put16(out, uint16_t(entry.name.size()));
    put16(out, uint16_t(entry.extra.size()));
}

void put_local_header(Bytes& out, const ZipEntryFields& entry) {
    put32(out, ZIP_SIG_LOCAL);
    put16(out, ZIP_VERSION_NEEDED);
    put_shared_fields(out, entry);
    put_text(out, entry.name);
    put_bytes(out, entry.extra.data(), entry.extra.size());
}

void put_central_header(Bytes& out, const ZipEntryFields& entry, uint32_t external_attributes,
                        uint32_t local_offset) {
    put32(out, ZIP_SIG_CENTRAL);
    put16(out, ZIP_MADE_BY_UNIX);
    put16(out, ZIP_VERSION_NEEDED);
    put_shared_fields(out, entry);
    put16(out, 0);  // file comment length
    put16(out, 0);  // disk number start
    put16(out, 0);  // internal attributes
    put32(out, external_attributes);
    put32(out, local_offset);
    put_text(out, entry.name);
    put_bytes(out, entry.extra.data(), entry.extra.size());
}

// The field is nine bytes: block id, data size 5, one flag byte and the 32-bit time. A negative
// time such as -1 is written as 0xFFFFFFFF.
Bytes timestamp_extra(int64_t mtime) {
    enum : uint16_t { EXTENDED_TIMESTAMP = 0x5455 };
    enum : uint8_t { HAS_MTIME = 1 };
    Bytes extra;
    // A time outside the signed 32-bit range gives an empty field, so callers add no extra field
    // rather than a wrapped time.
    if (mtime < INT32_MIN || mtime > INT32_MAX) return extra;
    put16(extra, EXTENDED_TIMESTAMP);
    put16(extra, 5);  // flags and one time
    extra.push_back(HAS_MTIME);
    put32(extra, uint32_t(int32_t(mtime)));
    return extra;
}

void put_end_record(Bytes& out, uint16_t entries, uint32_t cd_size, uint32_t cd_offset) {
    put32(out, ZIP_SIG_END);
    put16(out, 0);  // number of this disk
    put16(out, 0);  // disk with the central directory
    // Entries on this disk and entries in all are the same count, because the archive has one
    // disk.
    put16(out, entries);
    put16(out, entries);
    put32(out, cd_size);
    put32(out, cd_offset);
    put16(out, 0);  // comment length
}

std::string dos_time_text(uint16_t dos_date, uint16_t dos_time) {
    char text[32];
    // The date holds years since 1980, month and day in bits 9-15, 5-8 and 0-4. The time holds
    // hours, minutes and halved seconds in bits 11-15, 5-10 and 0-4. For example, dos_time 35887
    // (17<<11 | 33<<5 | 15) prints 17:33:30.
    snprintf(text, sizeof text, "%04u-%02u-%02u %02u:%02u:%02u", 1980u + (dos_date >> 9),
             (dos_date >> 5) & 15u, dos_date & 31u, dos_time >> 11, (dos_time >> 5) & 63u,
             (dos_time & 31u) * 2);
    return text;
}
