/*
 * Turns the input paths into a list of entries and writes them as a ZIP archive straight into the
 * output. collect_inputs walks each path depth first through add_path, which sorts each folder's
 * children and passes every file and folder to add_entry, where names, clashes, the entry count
 * and the 32-bit sizes are checked. write_zip starts a ChunkPipeline over the chunks of every file
 * and has a ZipWriter take the results in the same order as it walks the entries, so chunk_jobs
 * and ZipWriter::file must agree on each file's chunk count. finish then appends the central
 * directory and end record.
 */
#include "zip_build.h"

#include <dirent.h>
#include <errno.h>
#include <string.h>

#include <algorithm>
#include <map>
#include <set>
#include <utility>

#include "compress.h"
#include "core/sfx_config.h"
#include "names.h"
#include "zip_crypt.h"
#include "zip_records.h"

namespace {

// Bits of the low byte of the external attributes, as DOS and Windows read them; the Unix mode
// goes in the high 16 bits.
enum : uint32_t {
    DOS_ATTR_READONLY = 0x01,
    DOS_ATTR_FOLDER   = 0x10,
};

// State shared by every add_path and add_entry call of one collect_inputs run; keep must be set
// before the walk starts.
struct Collector {
    std::vector<InputEntry> entries;
    // Maps each key to the first name seen with it, so a clash message can show both spellings;
    // with check_names off the key is the exact name and only exact duplicates clash.
    std::map<std::string, std::string> names;  // by ASCII lower case: Windows ignores case
    // Holds only the folders on the current path of the walk; add_path removes each on the way
    // out, so a folder reached twice by separate paths is not taken for a loop.
    std::set<std::pair<dev_t, ino_t>> open_folders;  // folders being walked, against loops
    const Protected* keep = nullptr;
    // Running sum of the file sizes, kept within 32 bits.
    uint64_t total = 0;
};

// stat follows symbolic links, so a link to a folder is walked like the folder itself, which is
// why add_path watches for loops.
struct stat stat_input(const std::string& path) {
    struct stat st;
    if (stat(path.c_str(), &st) != 0) fail("cannot read '" + path + "': " + strerror(errno));
    return st;
}

void add_entry(Collector& c, const std::string& name, const std::string& path,
               const struct stat& st) {
    // A bad name fails only when names are checked, but a name longer than ENTRY_NAME_MAX fails
    // even when they are not.
    const std::string problem = windows_name_problem(name, true);
    if (!problem.empty() && (c.keep->check_names || name.size() > ENTRY_NAME_MAX))
        fail("entry name " + quoted(name) + " " + problem);
    const auto known = c.names.emplace(c.keep->check_names ? folded_name(name) : name, name);
    if (!known.second) fail(name_clash(known.first->second, name));
    // Checked before pushing, so exactly ZIP_ENTRIES_MAX entries are allowed and only the next one
    // fails.
    if (c.entries.size() == ZIP_ENTRIES_MAX)
        fail("more than " + std::to_string(int(ZIP_ENTRIES_MAX)) + " entries need ZIP64");
    InputEntry e;
    e.name = name;
    e.path = path;
    e.folder = S_ISDIR(st.st_mode);
    e.mtime = st.st_mtime;
    e.mode = st.st_mode;
    e.size = e.folder ? 0 : uint64_t(st.st_size);
    // The largest size allowed is 0xFFFFFFFE because 0xFFFFFFFF in a size field marks ZIP64, which
    // read_zip refuses; folders count as 0.
    if (e.size > 0xFFFFFFFEu) fail("'" + path + "' is 4 GiB or larger, which needs ZIP64");
    c.total += e.size;
    // Example: files of 3 GiB and 2 GiB each pass alone, but the second brings the total past
    // 0xFFFFFFFF and fails.
    if (c.total > 0xFFFFFFFFu) fail("the files add up to more than 4 GiB, which needs ZIP64");
    c.entries.push_back(e);
}

// `name` is the entry name without the trailing slash, empty for "." or "/".
void add_path(Collector& c, const std::string& name, const std::string& path, bool given) {
    const struct stat st = stat_input(path);
    if (S_ISREG(st.st_mode)) {
        // The output file is skipped quietly when a walked folder holds it, and refused only when
        // named as an argument, the only case in which given is true.
        if (c.keep->output_exists && same_file(st, c.keep->output)) {
            if (given) fail("'" + path + "' is the output file; it cannot also be an input");
            return;
        }
        add_entry(c, name, path, st);
        return;
    }
    // Devices, pipes and sockets are refused.
    if (!S_ISDIR(st.st_mode)) fail("'" + path + "' is neither a file nor a folder");
    // Finding this folder's device and inode already open means a link leads back up the current
    // path.
    if (!c.open_folders.insert({st.st_dev, st.st_ino}).second)
        fail("'" + path + "' leads back into a folder that contains it");
    // An empty name, from "." or "/", gets no entry of its own; its children are named from the
    // top.
    if (!name.empty()) add_entry(c, name + "/", path, st);

    DIR* dir = opendir(path.c_str());
    if (!dir) fail("cannot read '" + path + "': " + strerror(errno));
    std::vector<std::string> children;
    // readdir returns null both at the end and on an error, so errno is cleared first and read
    // afterwards to tell them apart.
    errno = 0;
    while (const dirent* d = readdir(dir)) {
        if (strcmp(d->d_name, ".") != 0 && strcmp(d->d_name, "..") != 0)
            children.push_back(d->d_name);
    }
    const int error = errno;
    closedir(dir);
    if (error != 0) fail("cannot read '" + path + "': " + strerror(error));
    // Sorting by bytes makes the archive order independent of readdir order and the same on every
    // run.
    std::sort(children.begin(), children.end());
    // Keeps an argument such as "dir/" from yielding "dir//child".
    const std::string prefix = path.back() == '/' ? path : path + "/";
    for (const std::string& child : children)
        add_path(c, name.empty() ? child : name + "/" + child, prefix + child, false);
    c.open_folders.erase({st.st_dev, st.st_ino});
}

// The entry name of a path given on the command line, without a trailing slash.
std::string name_of_argument(const std::string& path) {
    // Splits on '/', drops empty parts and '.', and refuses '..'. Examples: "./a//b/" gives "a/b",
    // "/tmp/x" gives "tmp/x", and "." or "/" give "".
    std::string name;
    size_t start = 0;
    // The test is <= so the part after the last slash, even an empty one, is looked at; start
    // passes the size only after that part.
    while (start <= path.size()) {
        size_t end = path.find('/', start);
        if (end == std::string::npos) end = path.size();
        const std::string part = path.substr(start, end - start);
        if (part == "..")
            fail("'" + path + "': entry names may not contain '..'; "
                 "run mksfx from a folder that holds the inputs");
        if (!part.empty() && part != ".") name += (name.empty() ? "" : "/") + part;
        start = end + 1;
    }
    return name;
}

// One entry's central-directory record, kept from its local header until finish writes the
// directory.
struct Central {
    ZipEntryFields fields;
    uint32_t external_attributes;
    uint32_t local_offset;
};

// Chunks of every file, in archive order; a file has at least one, empty or not.
std::vector<ChunkJob> chunk_jobs(const std::vector<InputEntry>& inputs) {
    std::vector<ChunkJob> jobs;
    for (const InputEntry& input : inputs) {
        if (input.folder) continue;
        uint64_t offset = 0;
        // The do-while gives an empty file one job of length 0 marked last, which ZipWriter::file
        // takes as its single chunk. Example: a file of two and a half chunks gets jobs of
        // CHUNK_SIZE, CHUNK_SIZE and half a chunk, only the third marked last.
        do {
            ChunkJob job;
            job.path = input.path;
            job.offset = offset;
            job.length = uint32_t(std::min<uint64_t>(CHUNK_SIZE, input.size - offset));
            offset += job.length;
            job.last = offset == input.size;
            jobs.push_back(job);
        } while (offset < input.size);
    }
    return jobs;
}

// The CRC-32 of a whole file, read once ahead of its data: an encryption header holds
// the CRC's high byte, and a file of several chunks is written before its CRC is known.
uint32_t crc_of_file(const InputEntry& input) {
    InputFile file;
    open_input(file, input.path, "'" + input.path + "'");
    uint32_t crc = 0;
    Bytes block;
    for (uint64_t at = 0; at < input.size; at += CHUNK_SIZE) {
        const size_t n = size_t(std::min<uint64_t>(CHUNK_SIZE, input.size - at));
        block.resize(n);
        read_at(file, at, block.data(), n);
        // Each block's CRC continues from the previous value, giving the CRC of the whole file.
        crc = crc32_of(block.data(), n, crc);
    }
    return crc;
}

// Writes entries into out_ in the order of its calls and keeps their central records in that
// order; finish is called once, after the last entry.
class ZipWriter {
public:
    ZipWriter(OutputFile& out, const ZipBuildOptions& options, uint64_t limit)
        : out_(out), options_(options), limit_(limit) {}

    // Folders keep the zero sizes from start and get no encryption header.
    void folder(const InputEntry& input) {
        Central c = start(input);
        c.external_attributes |= DOS_ATTR_FOLDER;
        put_header(c);
    }

    void file(const InputEntry& input, ChunkPipeline& chunks) {
        Central c = start(input);
        ZipEntryFields& f = c.fields;
        // Fits in 32 bits because add_entry refused larger files.
        f.uncompressed_size = uint32_t(input.size);
        summary.total_size += input.size;
        if (input.size <= CHUNK_SIZE) {
            // One chunk: everything is known before the header is written.
            ChunkResult& r = chunks.next();
            f.crc = crc32_of(r.raw.data(), r.raw.size());
            // An empty packed result is never used, and deflating is kept only when strictly
            // smaller: 100 raw bytes packed into 120 are stored.
            const bool deflated = !r.packed.empty() && r.packed.size() < r.raw.size();
            f.method = deflated ? ZIP_METHOD_DEFLATED : ZIP_METHOD_STORED;
            Bytes& payload = deflated ? r.packed : r.raw;
            ZipCryptKeys keys;
            // The CRC is set first because the encryption header carries its high byte; the call
            // also sets flag bit 0 before put_header writes the flags.
            Bytes header = encryption_header(f, keys);
            // The compressed size counts the encryption header, which is empty when not
            // encrypting.
            f.compressed_size = uint32_t(header.size() + payload.size());
            put_header(c);
            write(header);
            write_encrypted(keys, payload);
            return;
        }
        // Several chunks: the header is written first and mended at the end.
        f.method = options_.level > 0 ? ZIP_METHOD_DEFLATED : ZIP_METHOD_STORED;
        // Without encryption the CRC stays 0 in the first local header and is put right by the
        // patch below.
        if (options_.encrypt) f.crc = crc_of_file(input);
        ZipCryptKeys keys;
        Bytes header = encryption_header(f, keys);
        // The local header's offset, taken before put_header writes it, for the patch below.
        const uint64_t header_at = out_.size;
        put_header(c);
        write(header);
        uint64_t packed = header.size();
        uint32_t crc = 0;
        for (uint64_t done = 0; done < input.size;) {
            ChunkResult& r = chunks.next();
            crc = crc32_of(r.raw.data(), r.raw.size(), crc);
            done += r.raw.size();
            Bytes& payload = f.method == ZIP_METHOD_DEFLATED ? r.packed : r.raw;
            packed += payload.size();
            write_encrypted(keys, payload);
        }
        // A read-ahead CRC that differs from the chunks' CRC means the file changed between the
        // two reads; the encryption header already holds the old high byte.
        if (options_.encrypt && crc != f.crc)
            fail("'" + input.path + "' changed while mksfx read it");
        f.crc = crc;
        f.compressed_size = uint32_t(packed);
        // The mended header has the same name and flags as the first one, so it has the same
        // length and overwrites it exactly.
        Bytes mended;
        put_local_header(mended, f);
        output_patch(out_, header_at, mended.data(), mended.size());
        // back() is this entry's record: put_header pushed it and nothing was pushed since.
        central_.back().fields = f;
    }

    void finish() {
        const uint64_t cd_offset = out_.size;
        Bytes directory;
        for (const Central& c : central_)
            put_central_header(directory, c.fields, c.external_attributes, c.local_offset);
        write(directory);
        // Taken before the end record is written, so it is that record's own offset.
        summary.end_record_offset = out_.size;
        Bytes end;
        put_end_record(end, uint16_t(central_.size()), uint32_t(directory.size()),
                       uint32_t(cd_offset));
        write(end);
        summary.end = out_.size;
        summary.entry_count = uint32_t(central_.size());
    }

    ZipSummary summary;

private:
    Central start(const InputEntry& input) {
        // Value-initialized, so flags, CRC and sizes start at 0 and folders need nothing more.
        Central c = {};
        ZipEntryFields& f = c.fields;
        f.name = input.name;
        if (needs_utf8_flag(input.name)) f.flags |= ZIP_FLAG_UTF8;
        dos_date_time(input.mtime, f.dos_date, f.dos_time);
        c.external_attributes = input.mode << 16;  // Unix mode in the high 16 bits
        // Read-only in DOS terms when the owner may not write.
        if (!(input.mode & S_IWUSR)) c.external_attributes |= DOS_ATTR_READONLY;
        return c;
    }

    void put_header(Central& c) {
        // The local header starts at the current end of the output, so put_header must come before
        // the entry's data is written.
        c.local_offset = uint32_t(out_.size);
        Bytes header;
        put_local_header(header, c.fields);
        write(header);
        central_.push_back(c);
    }

    // The 12-byte encryption header, when encrypting, which sets flag bit 0.
    Bytes encryption_header(ZipEntryFields& f, ZipCryptKeys& keys) {
        // Without encryption the empty header leaves flags, sizes and keys as they are.
        if (!options_.encrypt) return Bytes();
        f.flags |= ZIP_FLAG_ENCRYPTED;
        summary.encrypted = true;
        // Fresh keys for each entry: the keystream restarts from the password for every header.
        keys = zip_crypt_init(options_.password);
        return zip_crypt_header(keys, f.crc);
    }

    void write_encrypted(ZipCryptKeys& keys, Bytes& payload) {
        // Encrypts the chunk's buffer in place, then writes it.
        if (options_.encrypt) zip_crypt_encrypt(keys, payload.data(), payload.size());
        write(payload);
    }

    void write(const Bytes& data) {
        // The limit is checked before each write, so the output never grows past it.
        check_image_size(out_.size + data.size(), limit_);
        output_write(out_, data);
    }

    OutputFile& out_;
    const ZipBuildOptions& options_;
    uint64_t limit_;
    std::vector<Central> central_;
};

}  // namespace

std::vector<InputEntry> collect_inputs(const std::vector<std::string>& paths,
                                       const Protected& keep) {
    Collector c;
    c.keep = &keep;
    for (const std::string& path : paths) {
        if (path.empty()) fail("an INPUT path is empty");
        // Arguments keep their command-line order; each is walked whole before the next, with
        // given true so naming the output fails.
        add_path(c, name_of_argument(path), path, true);
    }
    return c.entries;
}

void dos_date_time(time_t when, uint16_t& dos_date, uint16_t& dos_time) {
    // Adding 1 and clearing bit 0 rounds odd seconds up: 7 becomes 8 and 8 stays 8. Rounding comes
    // before the conversion, so a stamp at second 59 moves into the next minute.
    when = (when + 1) & ~time_t(1);  // DOS time counts seconds in twos
    struct tm t;
    localtime_r(&when, &t);
    if (t.tm_year < 80) {  // tm_year counts from 1900, DOS years from 1980
        dos_date = 1 << 5 | 1;  // 1980-01-01
        dos_time = 0;
        return;
    }
    if (t.tm_year > 207) {  // 1980 + 127, the largest 7-bit year
        dos_date = uint16_t(127 << 9 | 12 << 5 | 31);  // 2107-12-31
        dos_time = uint16_t(23 << 11 | 59 << 5 | 29);  // 23:59:58
        return;
    }
    // The date packs years since 1980 in bits 9-15, month in 5-8 and day in 0-4; the time packs
    // hours, minutes and halved seconds. Example: 10:30:20 gives 10<<11 | 30<<5 | 10.
    dos_date = uint16_t((t.tm_year - 80) << 9 | (t.tm_mon + 1) << 5 | t.tm_mday);
    dos_time = uint16_t(t.tm_hour << 11 | t.tm_min << 5 | t.tm_sec / 2);
}

void check_image_size(uint64_t size, uint64_t file_limit) {
    // A size equal to the limit passes.
    if (size > file_limit)
        fail("the self-extractor would be larger than " + std::to_string(file_limit) +
             " bytes, more than Windows loads into a 32-bit process");
}

ZipSummary write_zip(OutputFile& out, const std::vector<InputEntry>& inputs,
                     const ZipBuildOptions& options, uint64_t file_limit) {
    // The pipeline gets its jobs from the same inputs walked below; workers 0 means
    // default_workers().
    ChunkPipeline chunks(chunk_jobs(inputs), options.level,
                         options.workers ? options.workers : default_workers());
    ZipWriter writer(out, options, file_limit);
    // Folders take no chunks and files take theirs in order, matching chunk_jobs, which skips
    // folders the same way.
    for (const InputEntry& input : inputs) {
        if (input.folder) writer.folder(input);
        else writer.file(input, chunks);
    }
    writer.finish();
    return writer.summary;
}
