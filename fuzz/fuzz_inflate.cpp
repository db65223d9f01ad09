// libFuzzer target for the deflate decoder. Each input is decoded twice, fed whole and in
// slices, and both decodings must agree. Whenever zlib's raw inflate accepts the input
// as a complete stream, the decoder must succeed with the same bytes and must have taken
// at most one byte beyond the stream; whenever zlib finds a distance before the start of
// the output, the decoder must fail. For every input the output stays within what
// its bits can encode and every table allocated is released.
#include <stdint.h>
#include <stdio.h>
#include <stdlib.h>
#include <string.h>
#include <zlib.h>

#include <vector>

#include "codec/inflate.h"
#include "memory_io.h"

namespace {

std::vector<uint8_t> produced;

// Longest output per input bit: a 258-byte match coded in two bits (a one-bit length
// code and a one-bit distance code).
constexpr size_t MAX_OUTPUT_PER_BYTE = 258 / 2 * 8;

void check(bool condition, const char* what) {
    if (!condition) {
        fprintf(stderr, "fuzz_inflate: %s\n", what);
        abort();
    }
}

void collect_block(const uint8_t* block) {
    produced.insert(produced.end(), block, block + IO_BLOCK_SIZE);
}

struct Decoded {
    int result;
    std::vector<uint8_t> bytes;
    size_t consumed;   // bytes handed to the decoder
};

Decoded decode(const uint8_t* data, size_t size, size_t slice) {
    produced.clear();
    memory_io_begin(data, size, slice);
    memory_io.on_flush = collect_block;
    Decoded d;
    d.result = inflate_entry();
    produced.insert(produced.end(), memory_io.sink_buffer,
                    memory_io.sink_buffer + output_sink.count);
    d.bytes = produced;
    d.consumed = memory_io_consumed();
    check(memory_io.tables_live == 0, "decoding tables left allocated");
    return d;
}

}  // namespace

extern "C" int LLVMFuzzerTestOneInput(const uint8_t* data, size_t size) {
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
    const bool too_far_back = zr == Z_DATA_ERROR && z.msg &&
                              strcmp(z.msg, "invalid distance too far back") == 0;
    expected.resize(z.total_out);
    inflateEnd(&z);
    if (zr == Z_STREAM_END) {
        check(whole.result == 0, "zlib accepts a stream the decoder rejects");
        check(whole.bytes == expected, "output differs from zlib's");
        check(whole.consumed >= zlib_in && whole.consumed <= zlib_in + 1,
              "more than one byte taken past the stream");
    }
    if (too_far_back) check(whole.result == 1, "a distance before the output accepted");
    return 0;
}
