// The records the inflate decoder reads from and writes into.
//
// The decoder pulls input bytes from ArchiveStream and hands its window to OutputSink,
// as a callback pair in the manner of infback: the records are defined here; the engine
// (extract/stream.cpp) defines the functions below, and the programs that run the decoder
// alone over memory (codec tests, fuzz target, benchmarks) take them from
// tests/codec/memory_io.cpp.
#pragma once
#include <stdint.h>

#include "sys/sys.h"   // SysFile

// Entry data is read and written in blocks of IO_BLOCK_SIZE bytes: a system call per
// 64 KiB costs next to nothing against the data it moves, one per 2 KiB cost more than
// decoding it. Both buffers are allocated once, at start-up.
// Nothing reads or writes past a block (the decoder's fast loop stops FAST_INPUT_MARGIN
// bytes before the end of what the stream holds), so a buffer is exactly one block.
enum { IO_BLOCK_SIZE = 65536, IO_BUFFER_SIZE = IO_BLOCK_SIZE };

struct ArchiveStream {
    SysFile        file;          // open archive file (own file or current volume)
    uint8_t*       buffer;        // IO_BUFFER_SIZE bytes
    const uint8_t* cursor;        // next byte to deliver
    int32_t        available;     // bytes at cursor not yet delivered, never below 0
    uint32_t       remaining;     // bytes of the entry's data still in the file
    uint16_t       current_disk;  // disk whose volume is open
};

struct OutputSink {
    SysFile  file;         // output file of the current entry; 0 = none
    uint8_t* buffer;       // IO_BUFFER_SIZE bytes
    uint8_t* cursor;       // where the next byte goes
    uint32_t count;        // bytes buffered, 0..IO_BLOCK_SIZE
    bool     memory_mode;  // unpacking a resource held in memory
    uint8_t* memory_end;   // memory mode: end of the target block
    uint32_t size_left;    // bytes the entry may still write: what its header declares
};

extern ArchiveStream archive_stream;
extern OutputSink    output_sink;

// Reads the next block of the entry into archive_stream.buffer and sets cursor and
// available; returns the number of bytes placed (0 = end of data).
uint32_t stream_refill();
// Handles a full sink buffer (IO_BLOCK_SIZE bytes at buffer, or memory mode).
void sink_flush();
// Handles a full block of IO_BLOCK_SIZE bytes held elsewhere (the decoder's window) as
// sink_flush handles a full buffer, without copying it; only while the sink's buffer is
// empty and not in memory mode.
void sink_write_block(const uint8_t* block);

// Delivers the next byte zero-extended into *out and returns 8; at the end of the data
// returns 0 and leaves *out unchanged.
inline int stream_next_byte(uint16_t* out) {
    if (archive_stream.available <= 0 && stream_refill() == 0) return 0;
    archive_stream.available--;
    *out = *archive_stream.cursor++;
    return 8;
}

// Memory for the decoder's tables. decoder_alloc returns a zero-filled block or null;
// on null the decoder frees what it holds and calls decoder_out_of_memory, which reports
// "not enough memory" and leaves through the engine's abort (it does not return).
void* decoder_alloc(uint32_t size);
void  decoder_free(void* block);
[[noreturn]] void decoder_out_of_memory();
