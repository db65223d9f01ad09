// libFuzzer target for the deflate decoder. Each input is decoded twice, fed whole and in
// slices, and both decodings must agree. Whenever zlib's raw inflate accepts the input
// as a complete stream, the decoder must succeed with the same bytes and must have taken
// at most one byte beyond the stream. For every input the output stays within what
// its bits can encode and every table allocated is released.
#include <stdint.h>
#include <stdio.h>
#include <stdlib.h>
#include <string.h>
#include <zlib.h>

#include <vector>

#include "codec/codec_io.h"
#include "codec/inflate.h"

ArchiveStream archive_stream;
OutputSink output_sink;

namespace {

const uint8_t* source;
size_t source_size;
size_t source_pos;
size_t slice_size;
std::vector<uint8_t> produced;
uint8_t sink_buffer[IO_BUFFER_SIZE];
long tables_held;

// Longest output per input bit: a 258-byte match coded in two bits (a one-bit length
// code and a one-bit distance code).
constexpr size_t MAX_OUTPUT_PER_BYTE = 258 / 2 * 8;

void check(bool condition, const char* what) {
    if (!condition) {
        fprintf(stderr, "fuzz_inflate: %s\n", what);
        abort();
    }
}

struct Decoded {
    int result;
    std::vector<uint8_t> bytes;
    size_t consumed;   // bytes handed to the decoder
};

Decoded decode(const uint8_t* data, size_t size, size_t slice) {
    source = data;
    source_size = size;
    source_pos = 0;
    slice_size = slice;
    produced.clear();
    memset(inflate_window, 0, INFLATE_WINDOW_ALLOC);
    archive_stream = ArchiveStream{};
    output_sink = OutputSink{};
    output_sink.buffer = sink_buffer;
    output_sink.cursor = sink_buffer;
    Decoded d;
    d.result = inflate_entry();
    produced.insert(produced.end(), sink_buffer, sink_buffer + output_sink.count);
    d.bytes = produced;
    d.consumed = source_pos - static_cast<size_t>(archive_stream.available);
    check(tables_held == 0, "decoding tables left allocated");
    return d;
}

}  // namespace

uint32_t stream_refill() {
    size_t n = source_size - source_pos;
    if (n > slice_size) n = slice_size;
    archive_stream.cursor = source + source_pos;
    archive_stream.available = static_cast<int32_t>(n);
    source_pos += n;
    return static_cast<uint32_t>(n);
}

void sink_flush() {
    check(output_sink.count == IO_BLOCK_SIZE, "flush of a buffer that is not full");
    produced.insert(produced.end(), sink_buffer, sink_buffer + IO_BLOCK_SIZE);
    output_sink.cursor = sink_buffer;
    output_sink.count = 0;
}

void* decoder_alloc(uint32_t size) {
    tables_held++;
    return calloc(1, size);
}

void decoder_free(void* block) {
    tables_held--;
    free(block);
}

void decoder_out_of_memory() {
    check(false, "decoder_out_of_memory without a failed allocation");
    abort();
}

extern "C" int LLVMFuzzerTestOneInput(const uint8_t* data, size_t size) {
    static uint8_t* window = static_cast<uint8_t*>(malloc(INFLATE_WINDOW_ALLOC));
    inflate_window = window;

    Decoded whole = decode(data, size, size);
    Decoded sliced = decode(data, size, 1 + size % 23);
    check(whole.result == sliced.result, "whole and sliced input give different results");
    check(whole.bytes == sliced.bytes, "whole and sliced input give different output");
    check(whole.consumed == sliced.consumed, "whole and sliced input take different input");
    check(whole.result >= 0 && whole.result <= 2, "result out of range");
    check(whole.bytes.size() <= MAX_OUTPUT_PER_BYTE * (size + 2), "output without bound");
    check(whole.result != 0 || whole.consumed <= size, "success with input past the end");

    // zlib as the reference.
    z_stream z;
    memset(&z, 0, sizeof z);
    if (inflateInit2(&z, -15) != Z_OK) abort();
    std::vector<uint8_t> expected(65536);
    z.next_in = const_cast<Bytef*>(data);
    z.avail_in = static_cast<uInt>(size);
    int zr;
    do {
        if (z.total_out == expected.size()) expected.resize(expected.size() * 2);
        z.next_out = expected.data() + z.total_out;
        z.avail_out = static_cast<uInt>(expected.size() - z.total_out);
        zr = inflate(&z, Z_NO_FLUSH);
    } while (zr == Z_OK);
    size_t zlib_in = z.total_in;
    expected.resize(z.total_out);
    inflateEnd(&z);
    if (zr == Z_STREAM_END) {
        check(whole.result == 0, "zlib accepts a stream the decoder rejects");
        check(whole.bytes == expected, "output differs from zlib's");
        check(whole.consumed >= zlib_in && whole.consumed <= zlib_in + 1,
              "more than one byte taken past the stream");
    }
    return 0;
}
