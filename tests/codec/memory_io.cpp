/*
 * Serves the deflate decoder's callbacks from memory, all through the one global MemoryIo record.
 * memory_io_begin resets it and the decoder's stream, sink and window for a run. stream_refill
 * then hands out the input in slices, and the sink callbacks pass whole blocks to on_flush.
 * decoder_alloc and decoder_free keep each table behind a BlockHeader in a circular list that
 * memory_io_free_tables empties, and a misused callback ends the process through fail.
 */
#include "memory_io.h"

#include <stdio.h>
#include <stdlib.h>
#include <string.h>
#ifdef _WIN32
#include <windows.h>
#endif

MemoryIo memory_io;

namespace {

// Every table block is preceded by this header, which links it into the list of live
// blocks and marks it as one of ours until it is freed.
struct BlockHeader {
    BlockHeader* prev;
    BlockHeader* next;
    uint32_t mark;
    uint32_t padding;
};
static_assert(sizeof(BlockHeader) % 8 == 0, "the block after the header stays aligned");
enum : uint32_t { LIVE_MARK = 0x7ab1e5u };

// The list is circular: when empty, the head points to itself both ways, so insertion and
// unlinking need no null checks.
BlockHeader live_blocks = {&live_blocks, &live_blocks, 0, 0};   // list head

[[noreturn]] void fail(const char* what) {
    fputs("memory_io: ", stderr);   // fputs: MinGW's fprintf is an inline wrapper
    fputs(what, stderr);
    fputs("\n", stderr);
    abort();
}

void* heap_zeroed(size_t size) {
#ifdef _WIN32
    return LocalAlloc(LPTR, size);   // the stub's allocator
#else
    return calloc(1, size);
#endif
}

void heap_free(void* block) {
#ifdef _WIN32
    LocalFree(block);
#else
    free(block);
#endif
}

// Works at any position in the list, since the two neighbours are linked to each other directly.
void release(BlockHeader* header) {
    header->mark = 0;
    header->prev->next = header->next;
    header->next->prev = header->prev;
    memory_io.tables_live--;
    heap_free(header);
}

}  // namespace

void memory_io_begin(const uint8_t* input, size_t size, size_t slice) {
    memory_io.input = input;
    memory_io.input_size = size;
    memory_io.slice = slice;
    memory_io.pos = 0;
    memory_io.past_end = 0;
    memory_io.fail_allocation = 0;
    memory_io.allocations = 0;
    memset(memory_io.window, 0, sizeof memory_io.window);
    inflate_window = memory_io.window;
    archive_stream = ArchiveStream{};
    output_sink = OutputSink{};
    output_sink.buffer = memory_io.sink_buffer;
    output_sink.cursor = memory_io.sink_buffer;
}

// Bytes handed over minus those still waiting in the stream: with 250 bytes in slices of 100, pos
// is 200 after two refills, and 30 bytes left unread give 170.
size_t memory_io_consumed() {
    return memory_io.pos - static_cast<size_t>(archive_stream.available);
}

void memory_io_free_tables() {
    while (live_blocks.next != &live_blocks) release(live_blocks.next);
}

// Hands over at most slice bytes: 250 bytes in slices of 100 come as 100, 100 and 50, after which
// each call returns 0 and raises past_end.
uint32_t stream_refill() {
    size_t n = memory_io.input_size - memory_io.pos;
    if (memory_io.slice != 0 && n > memory_io.slice) n = memory_io.slice;
    if (n == 0) memory_io.past_end++;
    archive_stream.cursor = memory_io.input + memory_io.pos;
    archive_stream.available = static_cast<int32_t>(n);
    memory_io.pos += n;
    return static_cast<uint32_t>(n);
}

void sink_flush() {
    if (output_sink.count != IO_BLOCK_SIZE) fail("sink_flush of a buffer that is not full");
    if (memory_io.on_flush) memory_io.on_flush(memory_io.sink_buffer);
    output_sink.cursor = memory_io.sink_buffer;
    output_sink.count = 0;
}

void sink_write_block(const uint8_t* block) {
    if (output_sink.count != 0 || output_sink.memory_mode) fail("sink_write_block into a sink in use");
    if (memory_io.on_flush) memory_io.on_flush(block);
}

void* decoder_alloc(uint32_t size) {
    // The count rises before the comparison, so fail_allocation 2 makes the second call of the run
    // fail, and that failed call is still counted.
    if (++memory_io.allocations == memory_io.fail_allocation) return nullptr;
    BlockHeader* header = static_cast<BlockHeader*>(heap_zeroed(sizeof(BlockHeader) + size));
    if (!header) return nullptr;
    header->mark = LIVE_MARK;
    header->prev = &live_blocks;
    header->next = live_blocks.next;
    live_blocks.next->prev = header;
    live_blocks.next = header;
    memory_io.tables_live++;
    // The caller gets the memory just after the header, whose size the static_assert keeps a
    // multiple of 8.
    return header + 1;
}

void decoder_free(void* block) {
    BlockHeader* header = static_cast<BlockHeader*>(block) - 1;
    if (header->mark != LIVE_MARK) fail("decoder_free of a block that is not allocated");
    release(header);
}

void decoder_out_of_memory() {
    if (memory_io.on_out_of_memory) memory_io.on_out_of_memory();
    fail("decoder_out_of_memory reached");
}
