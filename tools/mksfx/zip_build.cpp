#include "zip_build.h"

#include <dirent.h>
#include <errno.h>
#include <string.h>
#include <sys/stat.h>
#include <zlib.h>

#include <algorithm>
#include <set>
#include <utility>

#include "startup/sfx_config.h"
#include "zip_crypt.h"
#include "zip_records.h"

namespace {

enum : uint32_t {
    DOS_ATTR_READONLY = 0x01,
    DOS_ATTR_FOLDER   = 0x10,
};

struct Collector {
    std::vector<InputEntry> entries;
    std::set<std::string> names;
    std::set<std::pair<dev_t, ino_t>> open_folders;  // folders being walked, against loops
    bool skip_valid = false;
    struct stat skip_stat = {};
};

struct stat stat_input(const std::string& path) {
    struct stat st;
    if (stat(path.c_str(), &st) != 0) fail("cannot read '" + path + "': " + strerror(errno));
    return st;
}

void add_entry(Collector& c, const std::string& name, const std::string& path,
               const struct stat& st) {
    if (name.size() > ENTRY_NAME_MAX)
        fail("entry name " + quoted(name) + " is " + std::to_string(name.size()) +
             " bytes; at most " + std::to_string(int(ENTRY_NAME_MAX)) + " are allowed");
    if (!c.names.insert(name).second) fail("entry name " + quoted(name) + " occurs twice");
    if (c.entries.size() == ZIP_ENTRIES_MAX)
        fail("more than " + std::to_string(int(ZIP_ENTRIES_MAX)) + " entries need ZIP64");
    InputEntry e;
    e.name = name;
    e.path = path;
    e.folder = S_ISDIR(st.st_mode);
    e.mtime = st.st_mtime;
    e.mode = st.st_mode;
    c.entries.push_back(e);
}

// `name` is the entry name without the trailing slash, empty for "." or "/".
void add_path(Collector& c, const std::string& name, const std::string& path) {
    const struct stat st = stat_input(path);
    if (S_ISREG(st.st_mode)) {
        if (c.skip_valid && st.st_dev == c.skip_stat.st_dev && st.st_ino == c.skip_stat.st_ino)
            return;
        add_entry(c, name, path, st);
        return;
    }
    if (!S_ISDIR(st.st_mode)) fail("'" + path + "' is neither a file nor a folder");
    if (!c.open_folders.insert({st.st_dev, st.st_ino}).second)
        fail("'" + path + "' leads back into a folder that contains it");
    if (!name.empty()) add_entry(c, name + "/", path, st);

    DIR* dir = opendir(path.c_str());
    if (!dir) fail("cannot read '" + path + "': " + strerror(errno));
    std::vector<std::string> children;
    errno = 0;
    while (const dirent* d = readdir(dir)) {
        if (strcmp(d->d_name, ".") != 0 && strcmp(d->d_name, "..") != 0)
            children.push_back(d->d_name);
    }
    const int error = errno;
    closedir(dir);
    if (error != 0) fail("cannot read '" + path + "': " + strerror(error));
    std::sort(children.begin(), children.end());
    const std::string prefix = path.back() == '/' ? path : path + "/";
    for (const std::string& child : children)
        add_path(c, name.empty() ? child : name + "/" + child, prefix + child);
    c.open_folders.erase({st.st_dev, st.st_ino});
}

// The entry name of a path given on the command line, without a trailing slash.
std::string name_of_argument(const std::string& path) {
    std::string name;
    size_t start = 0;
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

Bytes deflate_raw(const Bytes& data, int level) {
    z_stream z = {};
    // -15: a raw deflate stream (no zlib header) with a 32 KiB window, as ZIP stores it
    if (deflateInit2(&z, level, Z_DEFLATED, -15, 8, Z_DEFAULT_STRATEGY) != Z_OK)
        fail("zlib cannot start deflating");
    Bytes out(deflateBound(&z, uLong(data.size())));
    z.next_in = const_cast<Bytes::value_type*>(data.data());
    z.avail_in = uInt(data.size());
    z.next_out = out.data();
    z.avail_out = uInt(out.size());
    const int result = deflate(&z, Z_FINISH);
    out.resize(z.total_out);
    deflateEnd(&z);
    if (result != Z_STREAM_END) fail("zlib failed to deflate");
    return out;
}

}  // namespace

std::vector<InputEntry> collect_inputs(const std::vector<std::string>& paths,
                                       const std::string& skip) {
    Collector c;
    c.skip_valid = !skip.empty() && stat(skip.c_str(), &c.skip_stat) == 0;
    for (const std::string& path : paths) {
        if (path.empty()) fail("an INPUT path is empty");
        add_path(c, name_of_argument(path), path);
    }
    return c.entries;
}

void dos_date_time(time_t when, uint16_t& dos_date, uint16_t& dos_time) {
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
    dos_date = uint16_t((t.tm_year - 80) << 9 | (t.tm_mon + 1) << 5 | t.tm_mday);
    dos_time = uint16_t(t.tm_hour << 11 | t.tm_min << 5 | t.tm_sec / 2);
}

void check_zip_offset(uint64_t offset) {
    if (offset > 0xFFFFFFFFu)
        fail("the self-extractor would be larger than 4 GiB, which needs ZIP64");
}

ZipImage build_zip(const std::vector<InputEntry>& inputs, const ZipBuildOptions& options,
                   uint32_t base) {
    struct Central {
        ZipEntryFields fields;
        uint32_t external_attributes;
        uint32_t local_offset;
    };
    ZipImage image;
    std::vector<Central> central;
    uint64_t total = 0;

    for (const InputEntry& input : inputs) {
        Central c = {};
        ZipEntryFields& f = c.fields;
        f.name = input.name;
        dos_date_time(input.mtime, f.dos_date, f.dos_time);
        c.external_attributes = input.mode << 16;  // Unix mode in the high 16 bits
        if (!(input.mode & S_IWUSR)) c.external_attributes |= DOS_ATTR_READONLY;
        Bytes payload;
        if (input.folder) {
            c.external_attributes |= DOS_ATTR_FOLDER;
        } else {
            const Bytes data = read_file(input.path, "'" + input.path + "'");
            if (data.size() > 0xFFFFFFFFu)
                fail("'" + input.path + "' is larger than 4 GiB, which needs ZIP64");
            f.crc = crc32_of(data.data(), data.size());
            f.uncompressed_size = uint32_t(data.size());
            total += data.size();
            if (options.level > 0 && !data.empty()) payload = deflate_raw(data, options.level);
            if (!payload.empty() && payload.size() < data.size()) {
                f.method = ZIP_METHOD_DEFLATED;
            } else {
                f.method = ZIP_METHOD_STORED;
                payload = data;
            }
            if (options.encrypt) {
                f.flags |= ZIP_FLAG_ENCRYPTED;
                ZipCryptKeys keys = zip_crypt_init(options.password);
                Bytes header = zip_crypt_header(keys, f.crc);
                zip_crypt_encrypt(keys, payload.data(), payload.size());
                payload.insert(payload.begin(), header.begin(), header.end());
                image.encrypted = true;
            }
            if (payload.size() > 0xFFFFFFFFu)
                fail("'" + input.path + "' is larger than 4 GiB, which needs ZIP64");
            f.compressed_size = uint32_t(payload.size());
        }
        check_zip_offset(uint64_t(base) + image.data.size());
        c.local_offset = uint32_t(base + image.data.size());
        put_local_header(image.data, f);
        put_bytes(image.data, payload.data(), payload.size());
        central.push_back(c);
    }
    if (total > 0xFFFFFFFFu) fail("the entries add up to more than 4 GiB, which needs ZIP64");

    const uint64_t cd_offset = uint64_t(base) + image.data.size();
    for (const Central& c : central)
        put_central_header(image.data, c.fields, c.external_attributes, c.local_offset);
    const uint64_t end_offset = uint64_t(base) + image.data.size();
    check_zip_offset(end_offset + ZIP_END_RECORD_SIZE);
    put_end_record(image.data, uint16_t(central.size()), uint32_t(end_offset - cd_offset),
                   uint32_t(cd_offset));
    image.end_record_offset = uint32_t(end_offset);
    image.total_size = uint32_t(total);
    image.entry_count = uint32_t(central.size());
    return image;
}
