// The checks of the decoder-alone callbacks stop the program with their own text.
#include "memory_io.h"

#include <gtest/gtest.h>

namespace {

// Each misuse runs in a death-test child and must abort with its own message, which is matched
// against standard error.
TEST(MemoryIoDeathTest, MisusedCallbacksStopWithTheirText) {
    struct Row {
        const char* text;
        void (*misuse)();
    } rows[] = {
        {"memory_io: sink_flush of a buffer that is not full",
         [] {
             memory_io_begin(nullptr, 0, 0);
             // One byte short of a full block, which sink_flush rejects.
             output_sink.count = IO_BLOCK_SIZE - 1;
             sink_flush();
         }},
        {"memory_io: sink_write_block into a sink in use",
         [] {
             static uint8_t block[IO_BLOCK_SIZE];
             memory_io_begin(nullptr, 0, 0);
             // A nonzero count marks the sink as in use.
             output_sink.count = 1;
             sink_write_block(block);
         }},
        {"memory_io: decoder_free of a block that is not allocated",
         [] {
             static uint8_t not_a_block[64];
             // The assumed header lies inside the zeroed static array, so its mark is not the live
             // one.
             decoder_free(not_a_block + 32);
         }},
        {"memory_io: decoder_out_of_memory reached",
         [] {
             // With the hook cleared, the call goes straight on to fail.
             memory_io.on_out_of_memory = nullptr;
             decoder_out_of_memory();
         }},
    };
    for (const Row& row : rows) EXPECT_DEATH(row.misuse(), row.text) << row.text;
}

TEST(MemoryIo, TablesAreCountedAndReleased) {
    memory_io_begin(nullptr, 0, 0);
    // Only the second of the three allocations fails; it still counts, so allocations reaches 3
    // while only two blocks are live.
    memory_io.fail_allocation = 2;
    void* first = decoder_alloc(16);
    ASSERT_NE(first, nullptr);
    EXPECT_EQ(decoder_alloc(16), nullptr);   // the second allocation fails
    void* third = decoder_alloc(16);
    ASSERT_NE(third, nullptr);
    EXPECT_EQ(memory_io.allocations, 3);
    EXPECT_EQ(memory_io.tables_live, 2);
    decoder_free(first);
    EXPECT_EQ(memory_io.tables_live, 1);
    memory_io_free_tables();
    EXPECT_EQ(memory_io.tables_live, 0);
}

}  // namespace
