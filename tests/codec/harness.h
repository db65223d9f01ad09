// Runs of the deflate decoder for the codec tests, over the callbacks of memory_io.h: input
// served from a vector in slices, output collected in a vector, every hand-over to the
// sink and every table allocation recorded, and allocation failure on request.
#pragma once
#include <stddef.h>
#include <stdint.h>

#include <string>
#include <vector>

using Bytes = std::vector<uint8_t>;

struct HarnessOptions {
    size_t slice = 0;            // bytes per refill; 0 = all at once
    int fail_allocation = 0;     // the n-th decoder_alloc returns null; 0 = none
    const Bytes* window = nullptr;   // the history before the stream (32 KiB); null = zeros
};

struct InflateRun {
    int result = -1;
    Bytes output;                 // bytes flushed plus what the sink buffer holds
    size_t consumed = 0;          // bytes of the input delivered to the decoder
    size_t past_end = 0;          // requests after the input was used up
    bool out_of_memory = false;   // decoder_out_of_memory was reached
    int allocations = 0;          // decoder_alloc calls, including a failed one
    size_t tables_left = 0;       // blocks allocated and not freed
    std::vector<size_t> flush_consumed;   // input consumed at each sink_flush
};

// Decodes `input` with inflate_entry under the given options.
InflateRun run_inflate(const Bytes& input, const HarnessOptions& options = {});

// Raw deflate stream of `data` made by zlib.
Bytes zlib_deflate(const Bytes& data, int level, int strategy = 0, int window_bits = 15,
                   int mem_level = 8);
// zlib's raw inflate of `stream`; false unless it reaches the stream's end. `error`, when
// given, receives zlib's message for damaged data (empty for none).
bool zlib_inflate(const Bytes& stream, Bytes* out, std::string* error = nullptr);

// Calls window_to_sink(n) on `window` (placed where a chunk's output starts) with
// `buffered` bytes (value 0xEE) already in the sink buffer. The run's output holds everything the sink received, buffered bytes first.
InflateRun run_window_to_sink(const Bytes& window, uint32_t buffered, uint32_t n);

// Recording of decoder_alloc and decoder_free around direct calls of the table builder.
void tables_begin(int fail_allocation);
size_t tables_live();
int tables_allocations();
