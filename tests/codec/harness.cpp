/*
 * Runs the decoder over in-memory input through memory_io and records the output, the input
 * consumed, the allocations and the tables left in an InflateRun. zlib wrappers make and decode
 * reference raw deflate streams. Table counters serve the decode-table tests. An allocation
 * failure inside the decoder longjmps back to run_inflate instead of returning.
 */
#include "harness.h"

#include <setjmp.h>
#include <stdlib.h>
#include <string.h>
#include <zlib.h>

#include "codec/inflate_internal.h"
#include "memory_io.h"

namespace {

// The run in progress; global so that it survives the longjmp out of the decoder.
InflateRun current;
// Set by run_inflate; leave_out_of_memory jumps here so that the decoder is abandoned at the
// failed allocation.
jmp_buf out_of_memory;

void collect_block(const uint8_t* block) {
    current.output.insert(current.output.end(), block, block + IO_BLOCK_SIZE);
    // Records the input consumed at each flush, one entry per full block.
    current.flush_consumed.push_back(memory_io_consumed());
}

void leave_out_of_memory() {
    current.out_of_memory = true;
    longjmp(out_of_memory, 1);
}

// A new run recorded in `current`.
void begin_run(const uint8_t* input, size_t size, size_t slice) {
    // Cleared before memory_io_begin so that no output or counts carry over from the previous run.
    current = InflateRun{};
    memory_io_begin(input, size, slice);
    memory_io.on_flush = collect_block;
    memory_io.on_out_of_memory = leave_out_of_memory;
}

// The bytes still in the sink when the decoder stops, a partial block.
void collect_sink_rest() {
    current.output.insert(current.output.end(), memory_io.sink_buffer,
                          memory_io.sink_buffer + output_sink.count);
}

}  // namespace

InflateRun run_inflate(const Bytes& input, const HarnessOptions& options) {
    begin_run(input.data(), input.size(), options.slice);
    memory_io.fail_allocation = options.fail_allocation;
    if (options.window) memcpy(memory_io.window, options.window->data(), INFLATE_WINDOW_SIZE);   // the history
    // setjmp returns 0 first; after a longjmp it returns 1, and result keeps its default.
    if (setjmp(out_of_memory) == 0) current.result = inflate_entry();
    if (!current.out_of_memory) collect_sink_rest();
    current.consumed = memory_io_consumed();
    current.past_end = memory_io.past_end;
    current.allocations = memory_io.allocations;
    current.tables_left = static_cast<size_t>(memory_io.tables_live);
    // tables_left is read before this, so tables the decoder failed to free are still counted.
    memory_io_free_tables();
    return current;
}

Bytes zlib_deflate(const Bytes& data, int level, int strategy, int window_bits, int mem_level) {
    z_stream z;
    memset(&z, 0, sizeof z);
    // Negative window bits ask zlib for raw deflate with no header or trailer.
    if (deflateInit2(&z, level, Z_DEFLATED, -window_bits, mem_level, strategy) != Z_OK) abort();
    Bytes out(deflateBound(&z, data.size()) + 16);
    z.next_in = const_cast<Bytef*>(data.data());
    z.avail_in = static_cast<uInt>(data.size());
    z.next_out = out.data();
    z.avail_out = static_cast<uInt>(out.size());
    if (deflate(&z, Z_FINISH) != Z_STREAM_END) abort();
    out.resize(z.total_out);
    deflateEnd(&z);
    return out;
}

bool zlib_inflate(const Bytes& stream, Bytes* out, std::string* error) {
    z_stream z;
    memset(&z, 0, sizeof z);
    if (inflateInit2(&z, -15) != Z_OK) abort();
    out->assign(65536, 0);
    z.next_in = const_cast<Bytef*>(stream.data());
    z.avail_in = static_cast<uInt>(stream.size());
    int r;
    do {
        // The buffer doubles each time it fills, starting at 64 KiB.
        if (z.total_out == out->size()) out->resize(out->size() * 2);
        z.next_out = out->data() + z.total_out;
        z.avail_out = static_cast<uInt>(out->size() - z.total_out);
        r = inflate(&z, Z_NO_FLUSH);
    } while (r == Z_OK);
    out->resize(z.total_out);
    // A message is kept only for a data error; other endings leave it empty.
    if (error) *error = r == Z_DATA_ERROR && z.msg ? z.msg : "";
    inflateEnd(&z);
    return r == Z_STREAM_END;
}

InflateRun run_window_to_sink(const Bytes& window, uint32_t buffered, uint32_t n) {
    begin_run(nullptr, 0, 0);
    // The sink is prefilled with 0xEE for `buffered` bytes, so those bytes stay distinguishable
    // from copied window bytes.
    memcpy(memory_io.window + WINDOW_OUTPUT, window.data(), INFLATE_WINDOW_SIZE);
    memset(memory_io.sink_buffer, 0xEE, buffered);
    output_sink.cursor = memory_io.sink_buffer + buffered;
    output_sink.count = buffered;
    window_to_sink(n);
    collect_sink_rest();
    current.result = static_cast<int>(output_sink.cursor - memory_io.sink_buffer);
    return current;
}

void tables_begin(int fail_allocation) {
    // Frees tables kept from the previous test before the counters reset.
    memory_io_free_tables();
    begin_run(nullptr, 0, 0);
    memory_io.fail_allocation = fail_allocation;
}

size_t tables_live() { return static_cast<size_t>(memory_io.tables_live); }

int tables_allocations() { return memory_io.allocations; }
