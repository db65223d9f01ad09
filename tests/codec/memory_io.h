// The deflate decoder alone, over memory: the records and callbacks of codec_io.h for the
// programs that run the decoder without the engine (the codec tests, the decoder's fuzz
// target and its two benchmarks).
//
// Input is served from one byte range in slices. Every full sink buffer goes to a hook.
// Tables come from the heap (LocalAlloc on Windows, as in the stub), are counted and kept
// in a list, and one chosen allocation can fail. Only the C library is used: the Win32
// benchmark builds this file with the stub's compiler and code generation flags.
#pragma once
#include <stddef.h>
#include <stdint.h>

#include "codec/codec_io.h"
#include "codec/inflate.h"

struct MemoryIo {
    const uint8_t* input;      // the stream being decoded
    size_t input_size;
    size_t slice;              // bytes handed over per refill; 0 = all that is left
    size_t pos;                // bytes of the input handed over
    size_t past_end;           // refills asked for after the input was used up
    int fail_allocation;       // the n-th decoder_alloc of the run returns null; 0 = none
    int allocations;           // decoder_alloc calls of the run, a failed one included
    int tables_live;           // blocks allocated and not freed, of every run
    // Receives each full sink buffer or block handed over whole (IO_BLOCK_SIZE bytes);
    // null: the bytes are dropped.
    void (*on_flush)(const uint8_t* block);
    // Called by decoder_out_of_memory and must not return; null: report and abort.
    void (*on_out_of_memory)();
    uint8_t sink_buffer[IO_BUFFER_SIZE];
    uint8_t window[INFLATE_WINDOW_ALLOC];
};

// The hooks stay from run to run; memory_io_begin sets everything else.
extern MemoryIo memory_io;

// Starts a run over `size` bytes at `input` served `slice` bytes at a time (0 = all at
// once): zero window as inflate_window, fresh archive_stream and output_sink with an empty
// sink buffer, run counters at 0 and no allocation failing. Tables still live are kept.
void memory_io_begin(const uint8_t* input, size_t size, size_t slice);
// Bytes of the input the decoder has taken: handed over and not left in the stream.
size_t memory_io_consumed();
// Releases every table still allocated (left by a faulty decoder).
void memory_io_free_tables();
