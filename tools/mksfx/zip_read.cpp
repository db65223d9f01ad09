/*
 * Reads the directory of an existing ZIP archive, checks it, and copies its records into the
 * output with new offsets. read_zip finds the end record, by scanning the file's tail or at an
 * offset a self-extractor's configuration gives, refuses ZIP64 and split archives, reads the
 * central directory and checks each local record against it and against its neighbours. wrap_zip
 * then copies the local records in file order, filling in their sizes and rewriting data
 * descriptors, and writes the central headers and end record with the new offsets. With checked
 * false, names, local names and local CRCs and sizes are not compared.
 */
#include "zip_read.h"

#include <stdio.h>

#include <algorithm>
#include <map>

#include "core/sfx_config.h"
#include "names.h"
#include "zip_records.h"

namespace {

// Entry data is copied in blocks of 1 MiB, so memory does not grow with the entry's size.
enum : size_t { COPY_BLOCK = 1 << 20 };

// These end in fail, so callers go on as if the check had passed.
[[noreturn]] void damaged(const InputFile& file, const std::string& detail) {
    fail(file.what + " is a damaged ZIP archive (" + detail + ")");
}

[[noreturn]] void refuse_zip64(const InputFile& file) {
    fail(file.what + " uses ZIP64 extensions, which the self-extractor cannot read");
}

[[noreturn]] void refuse_split(const InputFile& file) {
    fail(file.what + " is a split or spanned archive, which mksfx cannot wrap");
}

[[noreturn]] void refuse_entry(const InputFile& file, const std::string& name,
                               const std::string& detail) {
    fail(file.what + ": entry " + quoted(name) + " " + detail);
}

// Example: "1 file", "2 files".
std::string count_text(uint64_t n, const char* what) {
    return std::to_string(n) + " " + what + (n == 1 ? "" : "s");
}

// The end record: the last signature, scanning back from the end, whose comment reaches
// exactly to the end of the file; failing that (a self-extractor pads its section with
// zeros), the last one whose comment fits.
uint64_t find_end_record(const InputFile& file, const Bytes& tail, uint64_t tail_start) {
    if (tail.size() < ZIP_END_RECORD_SIZE)
        fail(file.what + " is not a ZIP archive (no end of central directory record)");
    uint64_t fallback = UINT64_MAX;
    // pos starts at the last place a whole record fits and counts down to 0. A record found n
    // bytes plus ZIP_END_RECORD_SIZE before the end with a comment length of n ends the scan at
    // once.
    for (size_t pos = tail.size() - ZIP_END_RECORD_SIZE + 1; pos-- > 0;) {
        if (get32(&tail[pos]) != ZIP_SIG_END) continue;
        const size_t end = pos + ZIP_END_RECORD_SIZE + get16(&tail[pos + END_COMMENT_LENGTH]);
        if (end == tail.size()) return tail_start + pos;
        // The first match found scanning back is kept, which is the last in the file whose comment
        // lies within the tail.
        if (end < tail.size() && fallback == UINT64_MAX) fallback = tail_start + pos;
    }
    if (fallback == UINT64_MAX)
        fail(file.what + " is not a ZIP archive (no end of central directory record)");
    return fallback;
}

bool has_extra(const uint8_t* extra, size_t size, uint16_t id) {
    // extra field blocks: 16-bit id, 16-bit data size, data
    for (size_t pos = 0; pos + 4 <= size; pos += 4 + get16(extra + pos + 2))
        if (get16(extra + pos) == id) return true;
    return false;
}

void check_method(const InputFile& file, const ZipEntry& e, const uint8_t* extra, size_t extra_size) {
    // AES is caught both by its method number and by its extra block, so an entry whose method
    // field shows another number is still refused.
    if (e.method == ZIP_METHOD_AES || has_extra(extra, extra_size, ZIP_EXTRA_AES))
        refuse_entry(file, e.name,
                     "is encrypted with AES; the self-extractor decrypts only traditional "
                     "encryption");
    if (e.method != ZIP_METHOD_STORED && e.method != ZIP_METHOD_DEFLATED)
        refuse_entry(file, e.name, "uses compression method " + std::to_string(e.method) +
                                       "; only stored (0) and deflated (8) can be extracted");
    if (e.flags & ZIP_FLAG_STRONG)
        refuse_entry(file, e.name,
                     "uses strong encryption; only traditional encryption can be extracted");
}

// The central directory, walked by its size: every header must lie whole inside it and
// the headers must fill it exactly.
std::vector<ZipEntry> read_central_directory(const InputFile& file, const Bytes& cd,
                                             uint64_t cd_start, uint64_t shift,
                                             uint32_t counted, bool checked) {
    std::vector<ZipEntry> list;
    std::map<std::string, std::string> names;   // by folded name
    size_t pos = 0;
    // Checked, headers are read until the directory's bytes are used up; unchecked, only as many
    // as the end record counts, and any bytes after them are ignored.
    while (checked ? pos < cd.size() : list.size() < counted) {
        const std::string number = std::to_string(list.size() + 1);
        if (!in_range(pos, ZIP_CENTRAL_HEADER_SIZE, cd.size()) || get32(&cd[pos]) != ZIP_SIG_CENTRAL)
            damaged(file, "central directory entry " + number + " is missing");
        const uint8_t* h = &cd[pos];
        const size_t name_length = get16(h + CEN_NAME_LENGTH);
        const size_t extra_length = get16(h + CEN_EXTRA_LENGTH);
        const size_t size = ZIP_CENTRAL_HEADER_SIZE + name_length + extra_length +
                            get16(h + CEN_COMMENT_LENGTH);
        if (!in_range(pos, size, cd.size()))
            damaged(file, "central directory entry " + number + " is cut off");
        ZipEntry e = central_entry(h);
        e.central_offset = cd_start + pos;
        e.central_size = uint32_t(size);
        const uint8_t* extra = h + ZIP_CENTRAL_HEADER_SIZE + name_length;
        const uint32_t local = get32(h + CEN_LOCAL_OFFSET);
        const uint16_t disk = get16(h + CEN_DISK_START);
        // 0xFFFFFFFF in a size or offset and 0xFFFF as the start disk mean the real value sits in
        // a ZIP64 extra block.
        if (e.compressed_size == 0xFFFFFFFFu || e.uncompressed_size == 0xFFFFFFFFu ||
            local == 0xFFFFFFFFu || disk == 0xFFFF || has_extra(extra, extra_length, ZIP_EXTRA_ZIP64))
            refuse_zip64(file);
        if (disk != 0) refuse_split(file);
        check_method(file, e, extra, extra_length);
        // The UTF-8 flag decides how the name's bytes are judged.
        const std::string problem = windows_name_problem(e.name, e.flags & ZIP_FLAG_UTF8);
        if (checked && !problem.empty())
            fail(file.what + ": entry name " + quoted(e.name) + " " + problem);
        if (checked) {   // the stub would replace the first with the second
            const auto known = names.emplace(folded_name(e.name), e.name);
            if (!known.second) fail(file.what + ": " + name_clash(known.first->second, e.name));
        }
        // shift turns the recorded offset into a position in this file. Example: a 1000-byte
        // prefix added later: the end record says the directory is at 5000 but it starts at 6000,
        // so shift is 1000 and a local offset of 0 becomes 1000.
        e.local_offset = local + shift;
        list.push_back(e);
        pos += size;
    }
    // In checked mode this catches headers that fill the directory but do not match the count.
    if (list.size() != counted)
        damaged(file, "the end record counts " + std::to_string(counted) +
                          (counted == 1 ? " entry" : " entries") +
                          " but the central directory holds " + std::to_string(list.size()));
    return list;
}

// The local header of `e` must agree with its central header; fills in local_size and
// descriptor_size. Data must end before `limit` (the central directory).
void check_local_record(const InputFile& file, ZipEntry& e, uint64_t limit, bool checked) {
    const std::string entry = "entry " + quoted(e.name);
    if (!in_range(e.local_offset, ZIP_LOCAL_HEADER_SIZE, limit))
        damaged(file, "the local header of " + entry + " is missing");
    // The fixed part is read first to learn the name and extra lengths.
    const Bytes fixed = read_at(file, e.local_offset, ZIP_LOCAL_HEADER_SIZE);
    const uint8_t* h = fixed.data();
    if (get32(h) != ZIP_SIG_LOCAL) damaged(file, "the local header of " + entry + " is missing");
    const size_t name_length = get16(h + LOC_NAME_LENGTH);
    const size_t extra_length = get16(h + LOC_EXTRA_LENGTH);
    e.local_size = uint32_t(ZIP_LOCAL_HEADER_SIZE + name_length + extra_length);
    if (!in_range(e.local_offset, e.local_size, limit))
        damaged(file, "the local header of " + entry + " is cut off");
    const Bytes rest = read_at(file, e.local_offset + ZIP_LOCAL_HEADER_SIZE, name_length + extra_length);
    const std::string local_name(rest.begin(), rest.begin() + ptrdiff_t(name_length));
    if (checked && local_name != e.name)
        damaged(file, "the local header of " + entry + " names it " + quoted(local_name));
    if (get32(h + LOC_COMPRESSED) == 0xFFFFFFFFu || get32(h + LOC_UNCOMPRESSED) == 0xFFFFFFFFu ||
        has_extra(rest.data() + name_length, extra_length, ZIP_EXTRA_ZIP64))
        refuse_zip64(file);
    const uint16_t local_flags = get16(h + LOC_FLAGS);
    // Only these flag bits must match between the two headers; the others may differ.
    const uint16_t shared = ZIP_FLAG_ENCRYPTED | ZIP_FLAG_DESCRIPTOR | ZIP_FLAG_UTF8;
    bool agree = get16(h + LOC_METHOD) == e.method && (local_flags & shared) == (e.flags & shared);
    // With a descriptor the local CRC and sizes may be zero, so they are compared only without
    // one, and only when checked.
    if (checked && agree && !(local_flags & ZIP_FLAG_DESCRIPTOR))  // without a descriptor they must match
        agree = get32(h + LOC_CRC) == e.crc && get32(h + LOC_COMPRESSED) == e.compressed_size &&
                get32(h + LOC_UNCOMPRESSED) == e.uncompressed_size;
    if (!agree) damaged(file, "the local header of " + entry + " disagrees with the central directory");
    // The data's length comes from the central header, since the local one may hold zeros.
    const uint64_t data_end = e.local_offset + e.local_size + e.compressed_size;
    if (data_end > limit) damaged(file, "the data of " + entry + " is cut off");
    if (local_flags & ZIP_FLAG_DESCRIPTOR) {
        // data descriptor: [signature] CRC-32, compressed size, uncompressed size
        uint8_t d[ZIP_DESCRIPTOR_SIZE] = {};
        // At most ZIP_DESCRIPTOR_SIZE bytes are read, fewer when the directory starts sooner; d
        // starts zeroed, so unread bytes stay 0.
        const size_t available = size_t(std::min<uint64_t>(ZIP_DESCRIPTOR_SIZE, limit - data_end));
        read_at(file, data_end, d, available);
        // The signed form, signature then CRC, is tried first; otherwise the unsigned form, which
        // starts with the CRC and is one signature shorter.
        if (available == ZIP_DESCRIPTOR_SIZE && get32(d) == ZIP_SIG_SPANNING && get32(d + ZIP_SIG_SIZE) == e.crc)
            e.descriptor_size = ZIP_DESCRIPTOR_SIZE;
        else if (available >= ZIP_DESCRIPTOR_SIZE - ZIP_SIG_SIZE && get32(d) == e.crc)
            e.descriptor_size = ZIP_DESCRIPTOR_SIZE - ZIP_SIG_SIZE;
        else
            damaged(file, "the data descriptor of " + entry + " disagrees with the central directory");
    }
}

// Where the entry's record ends, descriptor included; read_zip compares it with the next record's
// start.
uint64_t record_end(const ZipEntry& e) {
    return e.local_offset + e.local_size + e.compressed_size + e.descriptor_size;
}

}  // namespace

// Only the fixed fields and the name; offsets and record sizes are left at 0 for the caller.
ZipEntry central_entry(const uint8_t* h) {
    ZipEntry e = {};
    e.flags = get16(h + CEN_FLAGS);
    e.method = get16(h + CEN_METHOD);
    e.dos_time = get16(h + CEN_TIME);
    e.dos_date = get16(h + CEN_DATE);
    e.crc = get32(h + CEN_CRC);
    e.compressed_size = get32(h + CEN_COMPRESSED);
    e.uncompressed_size = get32(h + CEN_UNCOMPRESSED);
    e.name.assign(reinterpret_cast<const char*>(h + ZIP_CENTRAL_HEADER_SIZE), get16(h + CEN_NAME_LENGTH));
    return e;
}

ZipDirectory read_zip(const InputFile& file, bool checked, uint64_t end_offset) {
    ZipDirectory zip;
    uint64_t tail_start;
    Bytes tail;
    if (end_offset == END_UNKNOWN) {
        // The last ZIP_END_RECORD_SIZE + ZIP_COMMENT_MAX bytes, enough for a record with the
        // longest comment, or the whole file when it is shorter.
        const uint64_t tail_size = std::min<uint64_t>(file.size, ZIP_END_RECORD_SIZE + ZIP_COMMENT_MAX);
        tail_start = file.size - tail_size;
        tail = read_at(file, tail_start, size_t(tail_size));
        zip.end_offset = find_end_record(file, tail, tail_start);
    } else {
        // Where the self-extractor's configuration says; whatever follows the archive (a
        // signature's certificates) does not matter.
        if (end_offset > file.size || file.size - end_offset < ZIP_END_RECORD_SIZE ||
            get32(read_at(file, end_offset, ZIP_SIG_SIZE).data()) != ZIP_SIG_END)
            fail(file.what + " has no end of central directory record where its configuration "
                             "says (" + std::to_string(end_offset) + ")");
        tail_start = end_offset;
        // The tail starts at the record here, so the record is at its index 0.
        tail = read_at(file, tail_start,
                       size_t(std::min<uint64_t>(file.size - end_offset, ZIP_END_RECORD_SIZE + ZIP_COMMENT_MAX)));
        zip.end_offset = end_offset;
    }
    const uint8_t* end = &tail[zip.end_offset - tail_start];
    // A ZIP64 locator just before the end record means the archive's real counts and offsets are
    // in ZIP64 records.
    if (zip.end_offset >= ZIP64_LOCATOR_SIZE &&
        get32(read_at(file, zip.end_offset - ZIP64_LOCATOR_SIZE, ZIP_SIG_SIZE).data()) == ZIP64_SIG_LOCATOR)
        refuse_zip64(file);
    const uint16_t entries = get16(end + END_ENTRIES);
    const uint32_t cd_size = get32(end + END_CD_SIZE);
    const uint32_t cd_offset = get32(end + END_CD_OFFSET);
    if (entries == 0xFFFF || get16(end + END_ENTRIES_ON_DISK) == 0xFFFF ||
        cd_size == 0xFFFFFFFFu || cd_offset == 0xFFFFFFFFu)
        refuse_zip64(file);
    if (get16(end + END_DISK) != 0 || get16(end + END_CD_DISK) != 0 ||
        get16(end + END_ENTRIES_ON_DISK) != entries)
        refuse_split(file);
    // Clipped to the file's end, so a comment length reaching past the file does not read beyond
    // the tail.
    const size_t end_size = std::min<size_t>(ZIP_END_RECORD_SIZE + get16(end + END_COMMENT_LENGTH),
                                             size_t(file.size - zip.end_offset));
    zip.end_record.assign(end, end + end_size);
    // The central directory ends at the end record. When the archive has data in front
    // of it that its offsets do not count (a prefix added after it was made), `shift` is
    // the length of that prefix.
    if (cd_size > zip.end_offset || uint64_t(cd_offset) > zip.end_offset - cd_size)
        damaged(file, "the central directory lies outside the file");
    // The directory is placed to end at the end record, whatever cd_offset says.
    zip.cd_start = zip.end_offset - cd_size;
    zip.cd_size = cd_size;
    const uint64_t shift = zip.cd_start - cd_offset;
    const Bytes cd = read_at(file, zip.cd_start, cd_size);
    zip.entries = read_central_directory(file, cd, zip.cd_start, shift, entries, checked);

    // Pointers into zip.entries stay valid because the vector is not resized after this.
    std::vector<ZipEntry*> by_offset;
    for (ZipEntry& e : zip.entries) {
        check_local_record(file, e, zip.cd_start, checked);
        by_offset.push_back(&e);
    }
    std::sort(by_offset.begin(), by_offset.end(), [](const ZipEntry* a, const ZipEntry* b) {
        return a->local_offset < b->local_offset;
    });
    // Sorted by start, each record must begin at or after the previous one's end: A from 0 to 100
    // and B at 90 overlap. Two central headers naming one local header fail too, as every local
    // size is nonzero.
    for (size_t i = 1; i < by_offset.size(); ++i)
        if (by_offset[i]->local_offset < record_end(*by_offset[i - 1]))
            damaged(file, "entry " + quoted(by_offset[i]->name) + " overlaps entry " +
                              quoted(by_offset[i - 1]->name));
    return zip;
}

ZipSummary wrap_zip(OutputFile& out, const InputFile& file, const ZipDirectory& zip,
                    uint64_t file_limit) {
    std::vector<const ZipEntry*> by_offset;
    // The final size is worked out before anything is written; descriptors count at their full
    // signed size, the form they are rewritten in.
    uint64_t size = out.size + zip.cd_size + zip.end_record.size();
    ZipSummary summary;
    for (const ZipEntry& e : zip.entries) {
        by_offset.push_back(&e);
        size += e.local_size + uint64_t(e.compressed_size) +
                (e.descriptor_size ? ZIP_DESCRIPTOR_SIZE : 0);
        summary.total_size += e.uncompressed_size;
        if (e.flags & ZIP_FLAG_ENCRYPTED) summary.encrypted = true;
    }
    check_image_size(size, file_limit);
    if (summary.total_size > 0xFFFFFFFFu)
        fail(file.what + ": the entries add up to more than 4 GiB, which needs ZIP64");
    // Records are copied in file order; gaps between them and any prefix are left behind.
    std::sort(by_offset.begin(), by_offset.end(), [](const ZipEntry* a, const ZipEntry* b) {
        return a->local_offset < b->local_offset;
    });

    std::vector<uint32_t> new_offsets(zip.entries.size());
    Bytes block;
    for (const ZipEntry* e : by_offset) {
        // The index of e in zip.entries, from the pointer difference, so new_offsets lines up with
        // the central headers written below.
        new_offsets[size_t(e - zip.entries.data())] = uint32_t(out.size);
        Bytes header = read_at(file, e->local_offset, e->local_size);
        // The local header gets the central CRC and sizes, so one that left them zero for a
        // descriptor now carries them; its flags stay as they were.
        set32(&header[LOC_CRC], e->crc);
        set32(&header[LOC_COMPRESSED], e->compressed_size);
        set32(&header[LOC_UNCOMPRESSED], e->uncompressed_size);
        output_write(out, header);
        const uint64_t data = e->local_offset + e->local_size;
        for (uint64_t done = 0; done < e->compressed_size;) {
            const size_t n = size_t(std::min<uint64_t>(COPY_BLOCK, e->compressed_size - done));
            block.resize(n);
            read_at(file, data + done, block.data(), n);
            output_write(out, block);
            done += n;
        }
        if (e->descriptor_size) {
            Bytes d;
            // Every descriptor is written in the signed 16-byte form, whatever form it had.
            put32(d, ZIP_SIG_SPANNING);
            put32(d, e->crc);
            put32(d, e->compressed_size);
            put32(d, e->uncompressed_size);
            output_write(out, d);
        }
    }
    const uint64_t cd_offset = out.size;
    // Central headers keep their original order and bytes; only the local offset changes.
    for (size_t i = 0; i < zip.entries.size(); ++i) {
        Bytes header = read_at(file, zip.entries[i].central_offset, zip.entries[i].central_size);
        set32(&header[CEN_LOCAL_OFFSET], new_offsets[i]);
        output_write(out, header);
    }
    summary.end_record_offset = out.size;
    Bytes end = zip.end_record;
    // The size is taken from what was written, which can be smaller than cd_size when an unchecked
    // read ignored bytes after the counted headers.
    set32(&end[END_CD_SIZE], uint32_t(out.size - cd_offset));
    set32(&end[END_CD_OFFSET], uint32_t(cd_offset));
    output_write(out, end);
    summary.end = out.size;
    summary.entry_count = uint32_t(zip.entries.size());
    return summary;
}

void list_zip(const ZipDirectory& zip, const std::string& name) {
    printf("Archive:  %s\n", name.c_str());
    printf("  Length      Date    Time    Name\n");
    printf("---------  ---------- -----   ----\n");
    uint64_t total = 0;
    for (const ZipEntry& e : zip.entries) {
        const unsigned d = e.dos_date, t = e.dos_time;
        // The DOS date holds years since 1980 in bits 9-15, month in 5-8 and day in 0-4; the time
        // holds hours in 11-15 and minutes in 5-10, and seconds are not printed.
        printf("%9u  %04u-%02u-%02u %02u:%02u   %s\n", e.uncompressed_size, 1980 + (d >> 9),
               d >> 5 & 15, d & 31, t >> 11, t >> 5 & 63, e.name.c_str());
        total += e.uncompressed_size;
    }
    printf("---------                     -------\n");
    printf("%9llu                     %s\n", static_cast<unsigned long long>(total),
           count_text(zip.entries.size(), "file").c_str());
}
