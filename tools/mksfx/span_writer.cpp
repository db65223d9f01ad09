#include "span_writer.h"

#include <dirent.h>
#include <errno.h>
#include <stdio.h>
#include <string.h>
#include <sys/stat.h>

#include <algorithm>
#include <map>

#include "core/sfx_config.h"
#include "zip_records.h"

namespace {

enum : uint32_t {
    DISKS_MAX = 65535,   // disk numbers are 16-bit fields
};

// Where a record or a byte of the ZIP data lands: the disk (counted from 0, as the ZIP
// format counts them) and the offset in that disk's volume file.
struct Place {
    uint16_t disk;
    uint32_t offset;
};

// The volumes being filled, in order. Records go whole onto one volume (a new one when
// the current one has no room left for them); entry data fills every volume up to its
// capacity.
struct Volumes {
    std::vector<Bytes> zip;      // the ZIP bytes of each volume
    uint64_t first_capacity;     // ZIP bytes that fit on disk 1
    uint64_t capacity;           // ... on every later disk
    uint32_t first_base;         // file offset of the ZIP data in the first volume
    uint64_t disk_size;

    uint64_t room() const {
        return (zip.size() == 1 ? first_capacity : capacity) - zip.back().size();
    }
    Place here() const {
        const uint32_t base = zip.size() == 1 ? first_base : 0;
        return {uint16_t(zip.size() - 1), uint32_t(base + zip.back().size())};
    }
    void next_volume() {
        if (zip.size() == DISKS_MAX) fail("the set would need more than 65535 disks");
        zip.emplace_back();
    }
    Place record(const uint8_t* bytes, size_t size) {
        if (size > room()) {
            if (size > capacity)
                fail("a ZIP record of " + std::to_string(size) + " bytes does not fit on a disk of " +
                     std::to_string(disk_size) + " bytes");
            next_volume();
        }
        const Place at = here();
        put_bytes(zip.back(), bytes, size);
        return at;
    }
    void data(const uint8_t* bytes, size_t size) {
        while (size > 0) {
            if (room() == 0) next_volume();
            const size_t part = size_t(std::min<uint64_t>(size, room()));
            put_bytes(zip.back(), bytes, part);
            bytes += part;
            size -= part;
        }
    }
};

[[noreturn]] void bad_archive(const std::string& why) {
    fail("cannot lay out the archive over disks: " + why);
}

// Lays the records of `zip` (first byte at offset 0) out over the volumes and returns
// where the end record went. The first volume starts with the spanning signature.
//
// The first volume of a set whose ZIP data starts in NAME.exe ends in zero padding up to
// the file alignment, unless entry data fills it to the end. The stub passes over such
// padding as it looks for the next record signature; it must never stand where the stub
// skips bytes instead: between an entry's data and its data descriptor.
Place lay_out(const ZipImage& image, Volumes& v, bool padded_first) {
    const Bytes& z = image.data;
    const size_t end_at = size_t(image.summary.end_record_offset);
    if (!in_range(end_at, ZIP_END_RECORD_SIZE, z.size())) bad_archive("no end record");
    const uint8_t* end = &z[end_at];
    const size_t cd_at = get32(end + END_CD_OFFSET);
    const uint16_t entries = get16(end + END_ENTRIES);

    Bytes spanning;
    put32(spanning, ZIP_SIG_SPANNING);
    v.record(spanning.data(), spanning.size());

    std::map<uint32_t, Place> moved;   // old local header offset -> new place
    for (size_t pos = 0; pos < cd_at;) {
        if (!in_range(pos, ZIP_LOCAL_HEADER_SIZE, cd_at) || get32(&z[pos]) != ZIP_SIG_LOCAL)
            bad_archive("no local header at " + std::to_string(pos));
        const uint8_t* h = &z[pos];
        const uint16_t flags = get16(h + LOC_FLAGS);
        const uint32_t compressed = get32(h + LOC_COMPRESSED);
        const size_t header = ZIP_LOCAL_HEADER_SIZE + get16(h + LOC_NAME_LENGTH) + get16(h + LOC_EXTRA_LENGTH);
        // The stub reads an encryption header straight after the name: it stays with the record.
        const size_t crypt = (flags & ZIP_FLAG_ENCRYPTED) ? std::min<size_t>(compressed, ZIP_CRYPT_HEADER_SIZE) : 0;
        const size_t data_at = pos + header + crypt;
        const size_t data_size = compressed - crypt;
        size_t descriptor = 0;
        if (flags & ZIP_FLAG_DESCRIPTOR) {
            const size_t after = data_at + data_size;
            descriptor = in_range(after, ZIP_SIG_SIZE, cd_at) && get32(&z[after]) == ZIP_SIG_SPANNING
                             ? ZIP_DESCRIPTOR_SIZE : ZIP_DESCRIPTOR_SIZE - ZIP_SIG_SIZE;
        }
        if (!in_range(pos, header + crypt + data_size + descriptor, cd_at))
            bad_archive("the entry at " + std::to_string(pos) + " runs past its end");
        if (padded_first && v.zip.size() == 1 && header + crypt <= v.room()) {
            const uint64_t left = v.room() - header - crypt;
            if (data_size < left && left < data_size + descriptor) v.next_volume();
        }
        moved[uint32_t(pos)] = v.record(h, header + crypt);
        v.data(&z[data_at], data_size);
        if (descriptor) v.record(&z[data_at + data_size], descriptor);
        pos = data_at + data_size + descriptor;
    }

    Place first_central = v.here();
    std::vector<uint16_t> central_disks;
    size_t pos = cd_at;
    for (uint16_t n = 0; n < entries; ++n) {
        if (!in_range(pos, ZIP_CENTRAL_HEADER_SIZE, end_at) || get32(&z[pos]) != ZIP_SIG_CENTRAL)
            bad_archive("no central header at " + std::to_string(pos));
        const size_t size = ZIP_CENTRAL_HEADER_SIZE + get16(&z[pos + CEN_NAME_LENGTH]) +
                            get16(&z[pos + CEN_EXTRA_LENGTH]) + get16(&z[pos + CEN_COMMENT_LENGTH]);
        if (!in_range(pos, size, end_at)) bad_archive("a central header runs past the end record");
        Bytes central(z.begin() + ptrdiff_t(pos), z.begin() + ptrdiff_t(pos + size));
        const auto local = moved.find(get32(&central[CEN_LOCAL_OFFSET]));
        if (local == moved.end()) bad_archive("a central header names no local header");
        set16(&central[CEN_DISK_START], local->second.disk);
        set32(&central[CEN_LOCAL_OFFSET], local->second.offset);
        const Place at = v.record(central.data(), central.size());
        if (n == 0) first_central = at;
        central_disks.push_back(at.disk);
        pos += size;
    }
    if (pos != end_at) bad_archive("bytes between the central directory and the end record");

    const size_t record_size = z.size() - end_at;
    const Place end_place = v.record(&z[end_at], record_size);
    uint8_t* r = &v.zip.back()[v.zip.back().size() - record_size];
    // end of central directory record: this disk, the disk where the central directory
    // starts, its entries on this disk, entries in all, its size, its offset on its disk
    set16(r + END_DISK, end_place.disk);
    set16(r + END_CD_DISK, first_central.disk);
    set16(r + END_ENTRIES_ON_DISK,
          uint16_t(std::count(central_disks.begin(), central_disks.end(), end_place.disk)));
    set32(r + END_CD_OFFSET, first_central.offset);
    return end_place;
}

std::string join(const std::string& folder, const std::string& name) {
    return folder.empty() || folder.back() == '/' ? folder + name : folder + "/" + name;
}

void make_folder(const std::string& path) {
    if (mkdir(path.c_str(), 0777) != 0) fail("cannot create '" + path + "': " + strerror(errno));
}

// The set's folder must be new or empty: nothing of an earlier set may be mistaken for a
// disk of this one.
// False when the folder does not exist yet; fails when it is no folder or not empty.
bool check_folder_usable(const std::string& folder) {
    struct stat st;
    if (stat(folder.c_str(), &st) != 0) return false;
    if (!S_ISDIR(st.st_mode)) fail("'" + folder + "' is not a folder");
    DIR* dir = opendir(folder.c_str());
    if (!dir) fail("cannot read '" + folder + "': " + strerror(errno));
    bool empty = true;
    while (const dirent* d = readdir(dir))
        if (strcmp(d->d_name, ".") != 0 && strcmp(d->d_name, "..") != 0) empty = false;
    closedir(dir);
    if (!empty) fail("'" + folder + "' is not empty; give a new or empty folder for the set");
    return true;
}

// Disk 1 of a set: the program's name and the room its last section leaves there for
// the ZIP data. Everything here is known before the archive is made.
struct FirstDisk {
    std::string exe_name, zip_name;
    Volumes volumes;
};

FirstDisk plan_first_disk(const std::string& output, const SpanOptions& span,
                          const StubImage& stub, const std::string& stub_path,
                          const Bytes& header_block) {
    if (span.folder.empty()) usage_error("--disk-size and --span-exe need --span DIR");
    if (span.disk_size == 0) usage_error("--span needs --disk-size SIZE");
    const size_t slash = output.find_last_of('/');
    const std::string name = slash == std::string::npos ? output : output.substr(slash + 1);
    if (name.size() < 5 || strcasecmp(name.c_str() + name.size() - 4, ".exe") != 0)
        usage_error("the program of a spanned set must be named NAME.exe, not '" + name + "'");
    FirstDisk d;
    d.exe_name = name;
    d.zip_name = name.substr(0, name.size() - 4) + ".zip";

    // Disk 1: the program, its last section (header block, and with exe_volumes the first
    // part of the ZIP data) zero-filled to the file alignment.
    const uint64_t block_offset = header_block_offset(stub, stub_path);
    const uint64_t alignment = stub.pe.file_alignment;
    Volumes& v = d.volumes;
    v.disk_size = span.disk_size;
    v.capacity = span.disk_size;
    const uint64_t program_size = block_offset + align_up(header_block.size(), alignment);
    if (span.exe_volumes) {
        const uint64_t section = span.disk_size < block_offset ? 0
                                 : (span.disk_size - block_offset) / alignment * alignment;
        v.first_capacity = section > header_block.size() ? section - header_block.size() : 0;
        v.first_base = uint32_t(block_offset + header_block.size());
    } else {
        v.first_capacity = span.disk_size > program_size ? span.disk_size - program_size : 0;
        v.first_base = 0;
    }
    if (v.first_capacity < ZIP_SIG_SIZE)
        fail(d.exe_name + " alone takes " + std::to_string(program_size) +
             " bytes of disk 1; --disk-size must leave room for ZIP data beside it");
    return d;
}

}  // namespace

void check_span(const std::string& output, const SpanOptions& span, const StubImage& stub,
                const std::string& stub_path, const Bytes& header_block) {
    plan_first_disk(output, span, stub, stub_path, header_block);
    check_folder_usable(span.folder);
}

uint64_t parse_disk_size(const std::string& text) {
    const std::string bad = "--disk-size takes a number of bytes, optionally followed by k or M, not '" +
                            text + "'";
    uint64_t value = 0;
    size_t i = 0;
    for (; i < text.size() && text[i] >= '0' && text[i] <= '9'; ++i) {
        value = value * 10 + uint64_t(text[i] - '0');
        if (value > 0xFFFFFFFFu) usage_error("--disk-size is more than 4 GiB - 1 bytes");
    }
    if (i == 0) usage_error(bad);
    if (i + 1 == text.size() && (text[i] == 'k' || text[i] == 'K')) value <<= 10;
    else if (i + 1 == text.size() && (text[i] == 'm' || text[i] == 'M')) value <<= 20;
    else if (i != text.size()) usage_error(bad);
    if (value > 0xFFFFFFFFu) usage_error("--disk-size is more than 4 GiB - 1 bytes");
    if (value == 0) usage_error("--disk-size must be more than 0");
    return value;
}

std::string volume_label(unsigned number) {
    char text[16];
    snprintf(text, sizeof text, "PKBACK# %03u", number);
    return text;
}

void write_spanned_set(const std::string& output, const SpanOptions& span, const StubImage& stub,
                       const std::string& stub_path, const Bytes& header_block,
                       const ZipImage& zip, SfxSettings settings) {
    FirstDisk first_disk = plan_first_disk(output, span, stub, stub_path, header_block);
    const std::string& exe_name = first_disk.exe_name;
    const std::string& zip_name = first_disk.zip_name;
    Volumes& v = first_disk.volumes;
    v.zip.emplace_back();
    const Place end = lay_out(zip, v, span.exe_volumes);

    settings.flags |= SFX_SPANNED | (span.exe_volumes ? SFX_SPAN_EXE : 0);
    ZipImage first{Bytes(), zip.summary};
    if (span.exe_volumes) first.data = v.zip[0];
    first.summary.end_record_offset = end.offset;   // on the last disk; the stub does not check it
    const Bytes program = finish_sfx(stub, header_block, first, settings);

    if (!check_folder_usable(span.folder)) make_folder(span.folder);
    for (size_t disk = 0; disk < v.zip.size(); ++disk) {
        const std::string folder = join(span.folder, "disk" + std::to_string(disk + 1));
        make_folder(folder);
        std::vector<std::pair<std::string, const Bytes*>> files;
        if (disk == 0) files.push_back({exe_name, &program});
        if (disk > 0 || !span.exe_volumes) files.push_back({span.exe_volumes ? exe_name : zip_name, &v.zip[disk]});
        uint64_t used = 0;
        printf("disk %zu: %s label \"%s\"\n", disk + 1, folder.c_str(),
               volume_label(unsigned(disk + 1)).c_str());
        for (const auto& file : files) {
            write_file_atomically(join(folder, file.first), *file.second);
            printf("  %s %zu bytes\n", file.first.c_str(), file.second->size());
            used += file.second->size();
        }
        if (used > span.disk_size) fail("disk " + std::to_string(disk + 1) + " came out too large");
    }
}
