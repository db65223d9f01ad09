/*
 * Rebuilds an existing ZIP archive at a new base offset. It locates the end record and refuses
 * ZIP64 and multi-disk archives. It reads the central directory in directory order, then walks the
 * local records in file order through a sorted list of pointers. Each record is checked and copied
 * with its CRC-32 and sizes patched in, and its new offset is stored in its CentralEntry. A second
 * pass copies the central headers in their original order, patching in those offsets, and then
 * writes the end record.
 */
#include "zip_wrap.h"

#include <algorithm>

#include "startup/sfx_config.h"
#include "zip_records.h"

namespace {

// One central directory header. header_offset and header_size mark the bytes the second pass
// copies verbatim, comment included.
struct CentralEntry {
    size_t header_offset;  // of the central header in the input
    size_t header_size;    // with name, extra field and comment
    uint64_t local_offset; // of the local header in the input
    uint16_t flags;
    uint16_t method;
    uint32_t crc;
    uint32_t compressed_size;
    uint32_t uncompressed_size;
    std::string name;
    // Zero until the layout loop in wrap_zip sets it. The central directory pass then reads it.
    uint32_t new_local_offset;
};

[[noreturn]] void damaged(const std::string& what, const std::string& detail) {
    fail(what + " is a damaged ZIP archive (" + detail + ")");
}

[[noreturn]] void refuse_zip64(const std::string& what) {
    fail(what + " uses ZIP64 extensions, which the self-extractor cannot read");
}

[[noreturn]] void refuse_split(const std::string& what) {
    fail(what + " is a split or spanned archive, which mksfx cannot wrap");
}

// The end record: the last signature, scanning back from the end, whose comment reaches
// exactly to the end of the file; failing that, the last one whose comment fits.
size_t find_end_record(const Bytes& in, const std::string& what) {
    if (in.size() < ZIP_END_RECORD_SIZE)
        fail(what + " is not a ZIP archive (no end of central directory record)");
    const size_t last = in.size() - ZIP_END_RECORD_SIZE;
    const size_t first = last > ZIP_COMMENT_MAX ? last - ZIP_COMMENT_MAX : 0;
    size_t fallback = SIZE_MAX;
    // Scans from last down to first, inclusive. The record cannot start earlier than first,
    // because its comment is at most ZIP_COMMENT_MAX bytes. With a 100-byte file and a 22-byte
    // record, positions 78 down to 0 are tried.
    for (size_t pos = last + 1; pos-- > first;) {
        if (get32(&in[pos]) != ZIP_SIG_END) continue;
        const size_t end = pos + ZIP_END_RECORD_SIZE + get16(&in[pos + END_COMMENT_LENGTH]);
        // Data or a comment can hold the signature bytes, so an exact fit to the file end is
        // preferred over any other match.
        if (end == in.size()) return pos;
        // The first hit in the backward scan is the highest position, so the fallback is the last
        // candidate in the file whose comment still fits.
        if (end < in.size() && fallback == SIZE_MAX) fallback = pos;
    }
    if (fallback == SIZE_MAX)
        fail(what + " is not a ZIP archive (no end of central directory record)");
    return fallback;
}

// Only the block ids are read. The walk stops once fewer than four bytes remain, including after a
// block whose stated size runs past the field.
bool has_zip64_extra(const uint8_t* extra, size_t size) {
    // extra field blocks: 16-bit id, 16-bit data size, data
    for (size_t pos = 0; pos + 4 <= size; pos += 4 + get16(extra + pos + 2))
        if (get16(extra + pos) == ZIP_EXTRA_ZIP64) return true;
    return false;
}

std::vector<CentralEntry> read_central_directory(const Bytes& in, const std::string& what,
                                                 size_t cd_start, size_t cd_end,
                                                 size_t entries, uint64_t shift) {
    std::vector<CentralEntry> list;
    size_t pos = cd_start;
    for (size_t i = 0; i < entries; ++i) {
        // The fixed part must lie inside the directory before its length fields are read. The
        // whole header is then checked again once its size is known.
        if (!in_range(pos, ZIP_CENTRAL_HEADER_SIZE, cd_end) || get32(&in[pos]) != ZIP_SIG_CENTRAL)
            damaged(what, "central directory entry " + std::to_string(i + 1) + " is missing");
        const uint8_t* h = &in[pos];
        const size_t size = ZIP_CENTRAL_HEADER_SIZE + size_t(get16(h + CEN_NAME_LENGTH)) +
                            get16(h + CEN_EXTRA_LENGTH) + get16(h + CEN_COMMENT_LENGTH);
        if (!in_range(pos, size, cd_end))
            damaged(what, "central directory entry " + std::to_string(i + 1) + " is cut off");
        CentralEntry e = {};
        e.header_offset = pos;
        e.header_size = size;
        e.flags = get16(h + CEN_FLAGS);
        e.method = get16(h + CEN_METHOD);
        e.crc = get32(h + CEN_CRC);
        e.compressed_size = get32(h + CEN_COMPRESSED);
        e.uncompressed_size = get32(h + CEN_UNCOMPRESSED);
        e.name.assign(reinterpret_cast<const char*>(h + ZIP_CENTRAL_HEADER_SIZE),
                      get16(h + CEN_NAME_LENGTH));
        const uint32_t local = get32(h + CEN_LOCAL_OFFSET);
        const uint16_t disk = get16(h + CEN_DISK_START);
        // All-ones sizes, offset or disk are the ZIP64 markers meaning the real value sits in a
        // ZIP64 extra block, so any of them is refused like the block itself.
        if (e.compressed_size == 0xFFFFFFFFu || e.uncompressed_size == 0xFFFFFFFFu ||
            local == 0xFFFFFFFFu || disk == 0xFFFF ||
            has_zip64_extra(h + ZIP_CENTRAL_HEADER_SIZE + e.name.size(),
                            get16(h + CEN_EXTRA_LENGTH)))
            refuse_zip64(what);
        if (disk != 0) refuse_split(what);
        if (e.method != ZIP_METHOD_STORED && e.method != ZIP_METHOD_DEFLATED)
            fail(what + ": entry " + quoted(e.name) + " uses compression method " +
                 std::to_string(e.method) + "; only stored (0) and deflated (8) can be extracted");
        if (e.flags & ZIP_FLAG_STRONG)
            fail(what + ": entry " + quoted(e.name) +
                 " uses strong encryption; only traditional encryption can be extracted");
        if (e.name.size() > ENTRY_NAME_MAX)
            fail(what + ": entry name " + quoted(e.name) + " is " +
                 std::to_string(e.name.size()) + " bytes; at most " +
                 std::to_string(int(ENTRY_NAME_MAX)) + " are allowed");
        // Turns an archive offset into a file position. For example, with a 100-byte prefix,
        // cd_offset 500 and cd_start 600 give shift 100, so local offset 0 becomes file position
        // 100.
        e.local_offset = local + shift;
        list.push_back(e);
        pos += size;
    }
    return list;
}

}  // namespace

ZipImage wrap_zip(const Bytes& in, const std::string& what, uint32_t base) {
    const size_t end_pos = find_end_record(in, what);
    const uint8_t* end = &in[end_pos];
    // A ZIP64 locator sits directly in front of the end record.
    if (end_pos >= ZIP64_LOCATOR_SIZE && get32(&in[end_pos - ZIP64_LOCATOR_SIZE]) == ZIP64_SIG_LOCATOR)
        refuse_zip64(what);
    const uint16_t entries = get16(end + END_ENTRIES);
    const uint32_t cd_size = get32(end + END_CD_SIZE);
    const uint32_t cd_offset = get32(end + END_CD_OFFSET);
    if (entries == 0xFFFF || get16(end + END_ENTRIES_ON_DISK) == 0xFFFF ||
        cd_size == 0xFFFFFFFFu || cd_offset == 0xFFFFFFFFu)
        refuse_zip64(what);
    // Every disk number must be 0, and the entries on this disk must equal the total.
    if (get16(end + END_DISK) != 0 || get16(end + END_CD_DISK) != 0 ||
        get16(end + END_ENTRIES_ON_DISK) != entries)
        refuse_split(what);
    // The central directory ends at the end record. When the archive has data in front
    // of it that its offsets do not count (a prefix added after it was made), `shift` is
    // the length of that prefix.
    if (cd_size > end_pos || uint64_t(cd_offset) > end_pos - cd_size)
        damaged(what, "the central directory lies outside the file");
    const size_t cd_start = end_pos - cd_size;
    const uint64_t shift = cd_start - cd_offset;

    std::vector<CentralEntry> central =
        read_central_directory(in, what, cd_start, end_pos, entries, shift);
    // Pointers into central: that vector must not grow after this point. Sorting the pointers
    // leaves central in directory order for the second pass.
    std::vector<CentralEntry*> by_offset;
    for (CentralEntry& e : central) by_offset.push_back(&e);
    std::sort(by_offset.begin(), by_offset.end(),
              [](const CentralEntry* a, const CentralEntry* b) {
                  return a->local_offset < b->local_offset;
              });

    ZipImage image;
    uint64_t total = 0;
    uint64_t next_free = 0;  // first input byte not yet taken by a local record
    for (CentralEntry* e : by_offset) {
        const std::string entry = "entry " + quoted(e->name);
        // Because records arrive in file order, one comparison with the previous record's end
        // catches overlaps. It also catches two central entries naming the same local header.
        if (e->local_offset < next_free) damaged(what, entry + " overlaps the one before it");
        const uint64_t pos = e->local_offset;
        if (!in_range(pos, ZIP_LOCAL_HEADER_SIZE, cd_start) || get32(&in[pos]) != ZIP_SIG_LOCAL)
            damaged(what, "the local header of " + entry + " is missing");
        const uint8_t* h = &in[pos];
        const size_t name_length = get16(h + LOC_NAME_LENGTH);
        const size_t extra_length = get16(h + LOC_EXTRA_LENGTH);
        // Uses the local header's own name and extra lengths, which may differ from the central
        // ones.
        const uint64_t data_pos = pos + ZIP_LOCAL_HEADER_SIZE + name_length + extra_length;
        // The compressed size comes from the central directory, because the local header may hold
        // zeros there.
        if (!in_range(data_pos, e->compressed_size, cd_start))
            damaged(what, "the data of " + entry + " is cut off");
        if (name_length > ENTRY_NAME_MAX)
            fail(what + ": the local header of " + entry + " has a name of " +
                 std::to_string(name_length) + " bytes; at most " +
                 std::to_string(int(ENTRY_NAME_MAX)) + " are allowed");
        if (get32(h + LOC_COMPRESSED) == 0xFFFFFFFFu || get32(h + LOC_UNCOMPRESSED) == 0xFFFFFFFFu ||
            has_zip64_extra(h + ZIP_LOCAL_HEADER_SIZE + name_length, extra_length))
            refuse_zip64(what);
        const uint16_t local_flags = get16(h + LOC_FLAGS);
        // Only the method and the encryption and descriptor bits must agree; other flag bits may
        // differ.
        if (get16(h + LOC_METHOD) != e->method ||
            (local_flags & (ZIP_FLAG_ENCRYPTED | ZIP_FLAG_DESCRIPTOR)) !=
                (e->flags & (ZIP_FLAG_ENCRYPTED | ZIP_FLAG_DESCRIPTOR)))
            damaged(what, "the local header of " + entry + " disagrees with the central directory");
        uint64_t record_end = data_pos + e->compressed_size;
        if (local_flags & ZIP_FLAG_DESCRIPTOR) {
            // data descriptor: [signature] CRC-32, compressed size, uncompressed size
            const uint64_t d = record_end;
            // The signed 16-byte form counts only when the CRC-32 after the signature matches. A
            // 12-byte descriptor whose CRC-32 equals the signature value then falls through to the
            // second test.
            if (in_range(d, ZIP_DESCRIPTOR_SIZE, cd_start) && get32(&in[d]) == ZIP_SIG_SPANNING &&
                get32(&in[d + 4]) == e->crc)
                record_end += ZIP_DESCRIPTOR_SIZE;
            else if (in_range(d, ZIP_DESCRIPTOR_SIZE - 4, cd_start) && get32(&in[d]) == e->crc)
                record_end += ZIP_DESCRIPTOR_SIZE - 4;
            else
                damaged(what, "the data descriptor of " + entry +
                                  " disagrees with the central directory");
        }
        next_free = record_end;

        check_zip_offset(uint64_t(base) + image.data.size());
        e->new_local_offset = uint32_t(base + image.data.size());
        const size_t header_at = image.data.size();
        // The header is copied with its name and extra field, then its CRC-32 and sizes are
        // overwritten. header_at is an index, taken before put_bytes, because growing the vector
        // can move its bytes.
        put_bytes(image.data, h, size_t(data_pos - pos));
        uint8_t* copy = &image.data[header_at];
        set32(copy + LOC_CRC, e->crc);
        set32(copy + LOC_COMPRESSED, e->compressed_size);
        set32(copy + LOC_UNCOMPRESSED, e->uncompressed_size);
        put_bytes(image.data, &in[data_pos], e->compressed_size);
        // The descriptor is always written in the 16-byte signed form, with the central
        // directory's values.
        if (local_flags & ZIP_FLAG_DESCRIPTOR) {
            put32(image.data, ZIP_SIG_SPANNING);
            put32(image.data, e->crc);
            put32(image.data, e->compressed_size);
            put32(image.data, e->uncompressed_size);
        }
        // The total is 64-bit, so a sum past 4 GiB can be detected below.
        total += e->uncompressed_size;
        if (e->flags & ZIP_FLAG_ENCRYPTED) image.encrypted = true;
    }
    if (total > 0xFFFFFFFFu) fail(what + ": the entries add up to more than 4 GiB");

    const uint64_t new_cd_offset = uint64_t(base) + image.data.size();
    // Each header is copied as it stands; only the local header offset is replaced.
    for (const CentralEntry& e : central) {
        const size_t at = image.data.size();
        put_bytes(image.data, &in[e.header_offset], e.header_size);
        set32(&image.data[at + CEN_LOCAL_OFFSET], e.new_local_offset);
    }
    const uint64_t new_end_offset = uint64_t(base) + image.data.size();
    // The record is copied with its comment, never past the end of the input. Bytes after the
    // comment are dropped.
    const size_t end_size = std::min<size_t>(ZIP_END_RECORD_SIZE + get16(end + END_COMMENT_LENGTH),
                                             in.size() - end_pos);
    check_zip_offset(new_end_offset + end_size);
    const size_t end_at = image.data.size();
    put_bytes(image.data, end, end_size);
    // The new central directory size is the total of the copied header sizes. The entry counts
    // stay as read, since every entry is copied.
    set32(&image.data[end_at + END_CD_SIZE], uint32_t(new_end_offset - new_cd_offset));
    set32(&image.data[end_at + END_CD_OFFSET], uint32_t(new_cd_offset));

    image.end_record_offset = uint32_t(new_end_offset);
    image.total_size = uint32_t(total);
    image.entry_count = entries;
    return image;
}
