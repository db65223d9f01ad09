// Decoding speed of the decoder as the stub has it, next to zlib's raw inflate built by the
// same compiler with the same code generation flags, in one Win32 program run under Wine
// (decoding is CPU-bound: Wine adds nothing to it).
//
//   inflate_as_built NAME RAW DEFLATED [NAME RAW DEFLATED ...]
//
// RAW holds a corpus and DEFLATED its raw deflate stream. Our decoder is linked from the
// stub's own objects; its input is served in blocks of IO_BLOCK_SIZE bytes as the stub
// reads them, its sink only resets a full buffer, and its tables come from LocalAlloc as
// in the stub (tests/codec/memory_io.cpp). zlib decodes into one output buffer in one call.
// Both must give RAW back before anything is timed. Times are wall times from
// QueryPerformanceCounter, ROUNDS decodings of each taken in turns (the CPU time that Wine
// reports moves in steps of 10 ms). Prints MB/s of output for both (the fastest decoding)
// and "ratio inflate-as-built-NAME: X" with X = zlib's time / ours (the median round).
#include <windows.h>
#include <stdio.h>
#include <stdlib.h>
#include <string.h>

#include "codec/inflate.h"
#include "memory_io.h"
#include "zlib.h"

namespace {

enum { ROUNDS = 15 };   // timed decodings of each, in pairs

struct Buffer {
    uint8_t* data;
    size_t size;
};

uint8_t* collected;   // where the next output of the correctness check goes

[[noreturn]] void die(const char* what, const char* name) {
    fprintf(stderr, "inflate_as_built: %s: %s\n", name, what);
    exit(1);
}

Buffer read_file(const char* path) {
    FILE* f = fopen(path, "rb");
    if (!f) die("cannot open", path);
    fseek(f, 0, SEEK_END);
    Buffer b = {nullptr, static_cast<size_t>(ftell(f))};
    fseek(f, 0, SEEK_SET);
    b.data = static_cast<uint8_t*>(malloc(b.size + 1));
    if (!b.data || fread(b.data, 1, b.size, f) != b.size) die("cannot read", path);
    fclose(f);
    return b;
}

void collect_block(const uint8_t* block) {
    memcpy(collected, block, IO_BLOCK_SIZE);
    collected += IO_BLOCK_SIZE;
}

// Our decoder over `stream`; with `out`, its output is copied there and its size returned
// in *size.
int ours(const Buffer& stream, uint8_t* out = nullptr, size_t* size = nullptr) {
    memory_io_begin(stream.data, stream.size, IO_BLOCK_SIZE);
    collected = out;
    memory_io.on_flush = out ? collect_block : nullptr;
    int result = inflate_entry();
    if (out) {
        memcpy(collected, memory_io.sink_buffer, output_sink.count);
        *size = static_cast<size_t>(collected - out) + output_sink.count;
    }
    return result;
}

bool theirs(const Buffer& stream, uint8_t* out, size_t size) {
    z_stream z;
    memset(&z, 0, sizeof z);
    if (inflateInit2(&z, -15) != Z_OK) return false;
    z.next_in = stream.data;
    z.avail_in = static_cast<uInt>(stream.size);
    z.next_out = out;
    z.avail_out = static_cast<uInt>(size);
    int r = inflate(&z, Z_FINISH);
    inflateEnd(&z);
    return r == Z_STREAM_END && z.total_out == size;
}

double now_seconds() {
    static LARGE_INTEGER frequency;
    if (!frequency.QuadPart) QueryPerformanceFrequency(&frequency);
    LARGE_INTEGER t;
    QueryPerformanceCounter(&t);
    return static_cast<double>(t.QuadPart) / static_cast<double>(frequency.QuadPart);
}

void bench(const char* name, const char* raw_path, const char* deflated_path) {
    const Buffer raw = read_file(raw_path);
    const Buffer stream = read_file(deflated_path);
    uint8_t* out = static_cast<uint8_t*>(malloc(raw.size + IO_BLOCK_SIZE));
    if (!out) die("out of memory", name);

    // Correctness first: both must give the corpus back.
    size_t ours_size = 0;
    int result = ours(stream, out, &ours_size);
    if (result != INFLATE_OK || ours_size != raw.size || memcmp(out, raw.data, raw.size) != 0)
        die("our decoder's output differs", name);
    memset(out, 0, raw.size);
    if (!theirs(stream, out, raw.size) || memcmp(out, raw.data, raw.size) != 0)
        die("zlib's output differs", name);

    // Taken in turns, each first in every other round. The machine is shared, and its
    // speed changes from moment to moment: the ratio is the median of each round's own
    // ratio, the speeds come from the fastest decodings.
    double t_ours = 1e30, t_zlib = 1e30;
    double ratios[ROUNDS];
    for (int i = 0; i < ROUNDS; i++) {
        double mine = 0, zlib = 0;
        for (int turn = 0; turn < 2; turn++) {
            double t0 = now_seconds();
            if ((turn + i) % 2 == 0) ours(stream);
            else theirs(stream, out, raw.size);
            double t = now_seconds() - t0;
            ((turn + i) % 2 == 0 ? mine : zlib) = t;
        }
        if (mine < t_ours) t_ours = mine;
        if (zlib < t_zlib) t_zlib = zlib;
        ratios[i] = zlib / mine;
    }
    qsort(ratios, ROUNDS, sizeof ratios[0], [](const void* a, const void* b) {
        double x = *static_cast<const double*>(a), y = *static_cast<const double*>(b);
        return x < y ? -1 : x > y ? 1 : 0;
    });
    const double mb = static_cast<double>(raw.size) / 1e6;
    printf("%s: %.1f MB -> %.1f MB deflated\n", name, mb, static_cast<double>(stream.size) / 1e6);
    printf("  tarvik as built %8.1f MB/s\n", mb / t_ours);
    printf("  zlib as built   %8.1f MB/s\n", mb / t_zlib);
    printf("ratio inflate-as-built-%s: %.2f\n", name, ratios[ROUNDS / 2]);
    fflush(stdout);
    free(out);
    free(stream.data);
    free(raw.data);
}

}  // namespace

int main(int argc, char** argv) {
    if (argc < 4 || (argc - 1) % 3 != 0) {
        fprintf(stderr, "usage: inflate_as_built NAME RAW DEFLATED [NAME RAW DEFLATED ...]\n");
        return 2;
    }
    for (int i = 1; i + 2 < argc; i += 3) bench(argv[i], argv[i + 1], argv[i + 2]);
    return 0;
}
