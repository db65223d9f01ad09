#include "harness.h"

#include <setjmp.h>
#include <stdlib.h>
#include <string.h>
#include <zlib.h>

#include <set>

#include "codec/codec_io.h"
#include "codec/inflate.h"

ArchiveStream archive_stream;
OutputSink output_sink;

namespace {

struct State {
    const Bytes* input;
    size_t pos;
    size_t slice;
    int fail_at;
    InflateRun* run;
    InflateRun current;   // the run in progress; global so that it survives longjmp
    std::set<void*> live;
    uint8_t sink_buffer[IO_BUFFER_SIZE];
    jmp_buf out_of_memory;
};
State st;
uint8_t window_storage[INFLATE_WINDOW_ALLOC];

size_t consumed_now() { return st.pos - static_cast<size_t>(archive_stream.available); }

}  // namespace

uint32_t stream_refill() {
    size_t n = st.input->size() - st.pos;
    if (n > st.slice) n = st.slice;
    if (n == 0) st.run->past_end++;
    archive_stream.cursor = st.input->data() + st.pos;
    archive_stream.available = static_cast<int32_t>(n);
    st.pos += n;
    return static_cast<uint32_t>(n);
}

void sink_flush() {
    // Only full buffers are handed over.
    if (output_sink.count != IO_BLOCK_SIZE) abort();
    st.run->output.insert(st.run->output.end(), st.sink_buffer, st.sink_buffer + IO_BLOCK_SIZE);
    st.run->flush_consumed.push_back(consumed_now());
    output_sink.cursor = st.sink_buffer;
    output_sink.count = 0;
}

void* decoder_alloc(uint32_t size) {
    if (++st.run->allocations == st.fail_at) return nullptr;
    void* block = calloc(1, size);
    st.live.insert(block);
    return block;
}

void decoder_free(void* block) {
    if (st.live.erase(block) != 1) abort();   // not a block of ours, or freed twice
    free(block);
}

void decoder_out_of_memory() {
    st.run->out_of_memory = true;
    longjmp(st.out_of_memory, 1);
}

InflateRun run_inflate(const Bytes& input, const HarnessOptions& options) {
    st.current = InflateRun{};
    InflateRun& run = st.current;
    st.input = &input;
    st.pos = 0;
    st.slice = options.slice ? options.slice : (input.empty() ? 1 : input.size());
    st.fail_at = options.fail_allocation;
    st.run = &run;
    st.live.clear();
    if (options.window)
        memcpy(window_storage, options.window->data(), INFLATE_WINDOW_SIZE);
    else
        memset(window_storage, 0, sizeof window_storage);
    inflate_window = window_storage;
    archive_stream = ArchiveStream{};
    output_sink = OutputSink{};
    output_sink.buffer = st.sink_buffer;
    output_sink.cursor = st.sink_buffer;
    if (setjmp(st.out_of_memory) == 0) run.result = inflate_entry();
    if (!run.out_of_memory)
        run.output.insert(run.output.end(), st.sink_buffer, st.sink_buffer + output_sink.count);
    run.consumed = consumed_now();
    run.tables_left = st.live.size();
    for (void* block : st.live) free(block);
    st.live.clear();
    return run;
}

Bytes zlib_deflate(const Bytes& data, int level, int strategy, int window_bits, int mem_level) {
    z_stream z;
    memset(&z, 0, sizeof z);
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

bool zlib_inflate(const Bytes& stream, Bytes* out) {
    z_stream z;
    memset(&z, 0, sizeof z);
    if (inflateInit2(&z, -15) != Z_OK) abort();
    out->assign(65536, 0);
    z.next_in = const_cast<Bytef*>(stream.data());
    z.avail_in = static_cast<uInt>(stream.size());
    int r;
    do {
        if (z.total_out == out->size()) out->resize(out->size() * 2);
        z.next_out = out->data() + z.total_out;
        z.avail_out = static_cast<uInt>(out->size() - z.total_out);
        r = inflate(&z, Z_NO_FLUSH);
    } while (r == Z_OK);
    out->resize(z.total_out);
    inflateEnd(&z);
    return r == Z_STREAM_END;
}

InflateRun run_window_to_sink(const Bytes& window, uint32_t buffered, uint32_t n) {
    st.current = InflateRun{};
    st.run = &st.current;
    memcpy(window_storage, window.data(), INFLATE_WINDOW_SIZE);
    inflate_window = window_storage;
    static const Bytes no_input;
    st.input = &no_input;
    st.pos = 0;
    archive_stream = ArchiveStream{};
    output_sink = OutputSink{};
    output_sink.buffer = st.sink_buffer;
    memset(st.sink_buffer, 0xEE, buffered);
    output_sink.cursor = st.sink_buffer + buffered;
    output_sink.count = buffered;
    window_to_sink(n);
    st.current.output.insert(st.current.output.end(), st.sink_buffer,
                             st.sink_buffer + output_sink.count);
    st.current.result = static_cast<int>(output_sink.cursor - st.sink_buffer);
    return st.current;
}

void tables_begin(int fail_allocation) {
    st.current = InflateRun{};
    st.run = &st.current;
    st.fail_at = fail_allocation;
    for (void* block : st.live) free(block);
    st.live.clear();
}

size_t tables_live() { return st.live.size(); }

int tables_allocations() { return st.current.allocations; }
