// Decoding speed of the deflate decoder next to zlib's raw inflate, over three corpora
// of at least 8 MiB made from files on this machine: text, program binaries and data that
// is already compressed. Both decode the same in-memory stream; the decoder's input is
// served in blocks of IO_BLOCK_SIZE bytes and its sink only resets a full buffer, so the figures are
// the cost of decoding. zlib decodes into one output buffer in one call. Times are the
// thread's CPU time, the best of ROUNDS runs taken in turns.
//
// Prints MB/s of output for both and "ratio NAME: X" with X = zlib's time / ours.
// With --write-corpora DIR it only writes the corpora and their deflate streams as
// DIR/NAME.raw and DIR/NAME.deflate, for the benchmark of the decoder as built.
#include <dirent.h>
#include <stdio.h>
#include <stdlib.h>
#include <string.h>
#include <sys/stat.h>
#include <time.h>
#include <zlib.h>

#include <algorithm>
#include <string>
#include <vector>

#include "codec/inflate.h"
#include "memory_io.h"

using Bytes = std::vector<uint8_t>;

namespace {

constexpr size_t CORPUS_SIZE = 8u << 20;   // bytes of each corpus
constexpr int ROUNDS = 9;                  // timed decodings of each; the fastest counts

Bytes* collected;   // receives the output of the correctness check

Bytes read_file(const std::string& path, size_t limit) {
    Bytes out;
    FILE* f = fopen(path.c_str(), "rb");
    if (!f) return out;
    out.resize(limit);
    out.resize(fread(out.data(), 1, limit, f));
    fclose(f);
    return out;
}

// Regular files under `dir` (recursively) whose name passes `keep`, sorted.
void list_files(const std::string& dir, bool (*keep)(const std::string&),
                std::vector<std::string>* out) {
    DIR* d = opendir(dir.c_str());
    if (!d) return;
    std::vector<std::string> names;
    while (dirent* e = readdir(d)) {
        if (e->d_name[0] != '.') names.push_back(e->d_name);
    }
    closedir(d);
    std::sort(names.begin(), names.end());
    for (const std::string& name : names) {
        std::string path = dir + "/" + name;
        struct stat st;
        if (lstat(path.c_str(), &st) != 0) continue;
        if (S_ISDIR(st.st_mode)) list_files(path, keep, out);
        else if (S_ISREG(st.st_mode) && keep(name)) out->push_back(path);
    }
}

bool ends_with(const std::string& s, const char* tail) {
    size_t n = strlen(tail);
    return s.size() >= n && s.compare(s.size() - n, n, tail) == 0;
}

// Contents of gzip files, unpacked.
Bytes gunzip(const std::string& path) {
    Bytes out;
    gzFile g = gzopen(path.c_str(), "rb");
    if (!g) return out;
    uint8_t buf[65536];
    int n;
    while ((n = gzread(g, buf, sizeof buf)) > 0) out.insert(out.end(), buf, buf + n);
    gzclose(g);
    return out;
}

bool is_text(const Bytes& b) {
    size_t odd = 0;
    for (size_t i = 0; i < b.size() && i < 4096; i++)
        if (b[i] < 9 || (b[i] > 13 && b[i] < 32)) odd++;
    return odd == 0;
}

// Texts: documentation, licences and manual pages (gzip files unpacked).
Bytes text_corpus() {
    std::vector<std::string> files;
    list_files("/usr/share/common-licenses", [](const std::string&) { return true; }, &files);
    list_files("/usr/share/doc", [](const std::string&) { return true; }, &files);
    list_files("/usr/share/man", [](const std::string& n) { return ends_with(n, ".gz"); }, &files);
    Bytes out;
    for (const std::string& f : files) {
        Bytes b = ends_with(f, ".gz") ? gunzip(f) : read_file(f, CORPUS_SIZE);
        if (b.empty() || !is_text(b)) continue;
        out.insert(out.end(), b.begin(), b.end());
        if (out.size() >= CORPUS_SIZE) break;
    }
    return out;
}

Bytes binary_corpus() {
    std::vector<std::string> files;
    list_files("/usr/bin", [](const std::string&) { return true; }, &files);
    list_files("/usr/lib/x86_64-linux-gnu", [](const std::string& n) { return ends_with(n, ".so") || n.find(".so.") != std::string::npos; }, &files);
    Bytes out;
    for (const std::string& f : files) {
        Bytes b = read_file(f, 4u << 20);
        if (b.size() < 4 || memcmp(b.data(), "\x7f" "ELF", 4) != 0) continue;
        out.insert(out.end(), b.begin(), b.end());
        if (out.size() >= CORPUS_SIZE) break;
    }
    return out;
}

// Files that are compressed already: gzip files and Debian packages.
Bytes compressed_corpus() {
    std::vector<std::string> files;
    list_files("/var/cache/apt/archives", [](const std::string& n) { return ends_with(n, ".deb"); }, &files);
    list_files("/usr/share/doc", [](const std::string& n) { return ends_with(n, ".gz"); }, &files);
    list_files("/usr/share/man", [](const std::string& n) { return ends_with(n, ".gz"); }, &files);
    Bytes out;
    for (const std::string& f : files) {
        Bytes b = read_file(f, 4u << 20);
        out.insert(out.end(), b.begin(), b.end());
        if (out.size() >= CORPUS_SIZE) break;
    }
    return out;
}

// Fills `out` up to CORPUS_SIZE by repeating it with every byte changed, so that the
// copy is not one long match.
void pad(Bytes* out) {
    if (out->empty()) out->push_back(0);
    for (size_t i = 0; out->size() < CORPUS_SIZE; i++) out->push_back((*out)[i] ^ 0x5A);
}

Bytes deflate_raw(const Bytes& data) {
    z_stream z;
    memset(&z, 0, sizeof z);
    if (deflateInit2(&z, 6, Z_DEFLATED, -15, 8, Z_DEFAULT_STRATEGY) != Z_OK) abort();
    Bytes out(deflateBound(&z, data.size()));
    z.next_in = const_cast<Bytef*>(data.data());
    z.avail_in = static_cast<uInt>(data.size());
    z.next_out = out.data();
    z.avail_out = static_cast<uInt>(out.size());
    if (deflate(&z, Z_FINISH) != Z_STREAM_END) abort();
    out.resize(z.total_out);
    deflateEnd(&z);
    return out;
}

void collect_block(const uint8_t* block) {
    collected->insert(collected->end(), block, block + IO_BLOCK_SIZE);
}

// Our decoder over `stream`; with `out`, its output is kept there.
int ours(const Bytes& stream, Bytes* out = nullptr) {
    memory_io_begin(stream.data(), stream.size(), IO_BLOCK_SIZE);
    collected = out;
    memory_io.on_flush = out ? collect_block : nullptr;
    int result = inflate_entry();
    if (out)
        out->insert(out->end(), memory_io.sink_buffer, memory_io.sink_buffer + output_sink.count);
    return result;
}

bool theirs(const Bytes& stream, Bytes* out) {
    z_stream z;
    memset(&z, 0, sizeof z);
    if (inflateInit2(&z, -15) != Z_OK) abort();
    z.next_in = const_cast<Bytef*>(stream.data());
    z.avail_in = static_cast<uInt>(stream.size());
    z.next_out = out->data();
    z.avail_out = static_cast<uInt>(out->size());
    int r = inflate(&z, Z_FINISH);
    inflateEnd(&z);
    return r == Z_STREAM_END && z.total_out == out->size();
}

// CPU time of this thread: on a machine shared with other work it counts the decoding
// alone, not the time the thread waited for a core.
double thread_seconds() {
    timespec t;
    clock_gettime(CLOCK_THREAD_CPUTIME_ID, &t);
    return static_cast<double>(t.tv_sec) + t.tv_nsec * 1e-9;
}

template <typename F>
double seconds(F run) {
    double t0 = thread_seconds();
    run();
    return thread_seconds() - t0;
}

void bench(const char* name, Bytes data) {
    pad(&data);
    const Bytes stream = deflate_raw(data);
    // Correctness first: both must give the data back.
    Bytes mine;
    int result = ours(stream, &mine);
    Bytes zlib_out(data.size());
    if (result != 0 || mine != data || !theirs(stream, &zlib_out) || zlib_out != data) {
        fprintf(stderr, "%s: decoded output differs\n", name);
        exit(1);
    }
    // Alternate the two so that a busy moment of the machine hits both alike.
    double t_ours = 1e30, t_zlib = 1e30;
    for (int i = 0; i < ROUNDS; i++) {
        t_ours = std::min(t_ours, seconds([&] { ours(stream); }));
        t_zlib = std::min(t_zlib, seconds([&] { theirs(stream, &zlib_out); }));
    }
    const double mb = data.size() / 1e6;
    printf("%s: %.1f MB -> %.1f MB deflated\n", name, mb, stream.size() / 1e6);
    printf("  tarvik %8.1f MB/s\n", mb / t_ours);
    printf("  zlib   %8.1f MB/s\n", mb / t_zlib);
    printf("ratio %s: %.2f\n", name, t_zlib / t_ours);
}

void write_file(const std::string& path, const Bytes& bytes) {
    FILE* f = fopen(path.c_str(), "wb");
    if (!f || fwrite(bytes.data(), 1, bytes.size(), f) != bytes.size() || fclose(f) != 0) {
        fprintf(stderr, "cannot write %s\n", path.c_str());
        exit(1);
    }
}

// The corpora and their deflate streams as files DIR/NAME.raw and DIR/NAME.deflate, for
// the benchmark of the decoder as built.
void write_corpus(const std::string& dir, const char* name, Bytes data) {
    pad(&data);
    write_file(dir + "/" + name + ".raw", data);
    write_file(dir + "/" + name + ".deflate", deflate_raw(data));
}

}  // namespace

// Without arguments: the benchmark. With --write-corpora DIR: only the corpus files.
int main(int argc, char** argv) {
    if (argc == 3 && strcmp(argv[1], "--write-corpora") == 0) {
        write_corpus(argv[2], "text", text_corpus());
        write_corpus(argv[2], "binaries", binary_corpus());
        write_corpus(argv[2], "compressed", compressed_corpus());
        return 0;
    }
    bench("text", text_corpus());
    bench("binaries", binary_corpus());
    bench("compressed", compressed_corpus());
    return 0;
}
