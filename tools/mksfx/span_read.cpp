/*
 * Reads back a spanned set from its folder. find_span_set takes the single NAME.exe in DIR/disk1,
 * reads its SfxConfig for the spanning flags and the end record's offset, and counts the diskN
 * folders. read_span_directory uses that SpanSet to read the end record on the last volume and
 * follow the central directory across volumes. SetReader loads each volume whole, at most once, as
 * the walk reaches it, so read_span_directory relies on the disks and end_record_offset that
 * find_span_set filled in.
 */
#include "span_read.h"

#include <dirent.h>
#include <errno.h>
#include <string.h>
#include <strings.h>
#include <sys/stat.h>

#include <algorithm>

#include "core/sfx_config.h"
#include "core/zip_format.h"
#include "sfx_image.h"

namespace {

// A slash goes in only when one is missing: join("a/", "b") and join("a", "b") both give "a/b",
// and join("", "b") gives "b".
std::string join(const std::string& folder, const std::string& name) {
    return folder.empty() || folder.back() == '/' ? folder + name : folder + "/" + name;
}

std::string disk_folder(const std::string& folder, unsigned number) {
    return join(folder, "disk" + std::to_string(number));
}

// The volumes' bytes from disk `disk` (counted from 0), offset `offset`, to the end of
// the set: records are never cut by the end of a volume.
struct SetReader {
    const SpanSet& set;
    std::vector<Bytes> volumes;  // read as they are needed, by disk counted from 0

    // Disks count from 0 here but from 1 in SpanSet::volume, hence disk + 1. The cache grows to
    // hold any disk asked for, and an empty slot means the volume is not read yet.
    const Bytes& volume(unsigned disk) {
        if (volumes.size() <= disk) volumes.resize(disk + 1);
        if (volumes[disk].empty()) {
            InputFile file;
            open_input(file, set.volume(disk + 1), "'" + set.volume(disk + 1) + "'");
            volumes[disk] = read_at(file, 0, size_t(file.size));
        }
        return volumes[disk];
    }
};

[[noreturn]] void set_damaged(const SpanSet& set, const std::string& why) {
    fail("the set in '" + set.folder + "' is damaged (" + why + ")");
}

}  // namespace

bool is_folder(const std::string& path) {
    struct stat st;
    return stat(path.c_str(), &st) == 0 && S_ISDIR(st.st_mode);
}

std::string SpanSet::volume(unsigned number) const {
    return join(disk_folder(folder, number), exe_volumes ? program_name : stem + ".zip");
}

SpanSet find_span_set(const std::string& folder) {
    SpanSet set;
    set.folder = folder;
    const std::string first = disk_folder(folder, 1);
    DIR* dir = opendir(first.c_str());
    if (!dir) fail("'" + folder + "' is no spanned set: cannot read '" + first + "': " + strerror(errno));
    std::vector<std::string> programs;
    while (const dirent* d = readdir(dir)) {
        const size_t n = strlen(d->d_name);
        // Names of five or more characters ending in ".exe" in any case count as programs.
        if (n > 4 && strcasecmp(d->d_name + n - 4, ".exe") == 0) programs.push_back(d->d_name);
    }
    closedir(dir);
    if (programs.size() != 1)
        fail("'" + folder + "' is no spanned set: '" + first + "' holds " +
             std::to_string(programs.size()) + " programs (NAME.exe), not one");
    set.program_name = programs[0];
    set.program = join(first, programs[0]);
    set.stem = programs[0].substr(0, programs[0].size() - 4);
    InputFile program;
    open_input(program, set.program, "'" + set.program + "'");
    // Only the flags and end_record_offset fields of the record are used.
    const Bytes record = read_at(program, find_config(program), sizeof(SfxConfig));
    const uint32_t flags = get32(&record[offsetof(SfxConfig, flags)]);
    if (!(flags & SFX_SPANNED)) fail("'" + set.program + "' is not the program of a spanned set");
    set.exe_volumes = flags & SFX_SPAN_EXE;
    set.end_record_offset = get32(&record[offsetof(SfxConfig, end_record_offset)]);
    while (is_folder(disk_folder(folder, set.disks + 1))) ++set.disks;
    return set;
}

ZipDirectory read_span_directory(const SpanSet& set) {
    SetReader reader{set, {}};
    // The end record lies in the last volume where the program's record says.
    const unsigned last = set.disks - 1;
    const Bytes& tail = reader.volume(last);
    const size_t end_at = set.end_record_offset;
    // The first test makes the comment length readable; the second checks that the record with its
    // comment fits in the volume.
    if (!in_range(end_at, ZIP_END_RECORD_SIZE, tail.size()) || get32(&tail[end_at]) != ZIP_SIG_END ||
        !in_range(end_at, ZIP_END_RECORD_SIZE + get16(&tail[end_at + END_COMMENT_LENGTH]), tail.size()))
        set_damaged(set, "no end record on its last disk, disk " + std::to_string(set.disks));
    ZipDirectory zip;
    const uint8_t* end = &tail[end_at];
    zip.end_record.assign(end, end + ZIP_END_RECORD_SIZE + get16(end + END_COMMENT_LENGTH));
    // END_DISK counts from 0, so it must equal last, and the message adds 1.
    if (get16(end + END_DISK) != last)
        set_damaged(set, "its end record says it is on disk " + std::to_string(get16(end + END_DISK) + 1));
    const uint16_t entries = get16(end + END_ENTRIES);
    unsigned disk = get16(end + END_CD_DISK);
    size_t at = get32(end + END_CD_OFFSET);
    while (zip.entries.size() < entries) {
        if (disk > last) set_damaged(set, "its central directory is cut off");
        const Bytes& v = reader.volume(disk);
        // No central header here means the rest of the volume is padding, so reading goes on at
        // offset 0 of the next disk. On the last disk there is no next one.
        if (!in_range(at, ZIP_CENTRAL_HEADER_SIZE, v.size()) || get32(&v[at]) != ZIP_SIG_CENTRAL) {
            if (disk == last) set_damaged(set, "its central directory is cut off");
            ++disk;  // the rest of the volume is padding: the next header starts the next
            at = 0;
            continue;
        }
        const uint8_t* h = &v[at];
        // A central header's full length is its fixed part plus its name, extra field and comment.
        const size_t size = ZIP_CENTRAL_HEADER_SIZE + get16(h + CEN_NAME_LENGTH) +
                            get16(h + CEN_EXTRA_LENGTH) + get16(h + CEN_COMMENT_LENGTH);
        if (!in_range(at, size, v.size())) set_damaged(set, "a central header is cut off");
        zip.entries.push_back(central_entry(h));
        at += size;
    }
    return zip;
}
