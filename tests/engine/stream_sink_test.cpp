// The archive input stream and the output sink: block reads, memory mode, progress,
// and the name texts of the status line.
#include <string.h>

#include <memory>

#include "codec/crc32.h"
#include "core/catalog.h"
#include "core/paths.h"
#include "core/state.h"
#include "engine_fixture.h"
#include "extract/stream.h"
#include "startup/startup.h"
#include "ui/progress_host.h"
#include "ui/ui.h"

namespace {

class StreamTest : public EngineTest {
protected:
    void SetUp() override {
        EngineTest::SetUp();
        if (HasFatalFailure()) return;
        prepare_buffers();
    }
    // Opens dir/archive holding bytes as the archive file.
    void open_archive(const Bytes& bytes) {
        write_file(path("archive"), bytes);
        archive_stream.file = sys_open_read(path("archive").c_str(), SYS_SHARE_DENY_WRITE);
        ASSERT_GT(archive_stream.file, 0);
    }
    // Creates dir/output as the output file.
    void create_output_file() {
        output_sink.file = sys_create(path("output").c_str());
        ASSERT_GT(output_sink.file, 0);
        output_sink.cursor = output_sink.buffer;
        output_sink.count = 0;
        output_sink.size_left = UINT32_MAX;   // no declared size to hold these writes to
    }
    // Fills the sink's buffer with a full block of bytes and flushes it.
    void flush_block(const uint8_t* bytes) {
        memcpy(output_sink.buffer, bytes, IO_BLOCK_SIZE);
        output_sink.count = IO_BLOCK_SIZE;
        sink_flush();
    }
    int32_t position() { return sys_seek(archive_stream.file, 0, SYS_SEEK_CUR); }
};

// ---- reading blocks ------------------------------------------------------------------

struct RefillCase {
    uint32_t remaining;
    std::vector<uint32_t> blocks;   // what successive refills deliver, before the 0
};

class RefillBlocks : public StreamTest, public ::testing::WithParamInterface<RefillCase> {};

TEST_P(RefillBlocks, ReadsAtMostABlockAndNeverPastRemaining) {
    const RefillCase& c = GetParam();
    Bytes file = pattern(3 * IO_BLOCK_SIZE);
    open_archive(file);
    archive_stream.remaining = c.remaining;
    uint32_t delivered = 0;
    for (uint32_t block : c.blocks) {
        ASSERT_EQ(stream_refill(), block);
        delivered += block;
        EXPECT_EQ(archive_stream.available, static_cast<int32_t>(block));
        EXPECT_EQ(archive_stream.remaining, c.remaining - delivered);
        EXPECT_EQ(archive_stream.cursor, archive_stream.buffer);
        EXPECT_EQ(position(), static_cast<int32_t>(delivered));   // the file stands after the data read
        EXPECT_EQ(memcmp(archive_stream.buffer, file.data() + delivered - block, block), 0);
    }
    archive_stream.available = 7;
    EXPECT_EQ(stream_refill(), 0u);
    EXPECT_EQ(archive_stream.available, 0);
    EXPECT_EQ(position(), static_cast<int32_t>(c.remaining));
    EXPECT_TRUE(host.boxes.empty());
}

INSTANTIATE_TEST_SUITE_P(Sizes, RefillBlocks, ::testing::Values(
    RefillCase{2 * IO_BLOCK_SIZE + 904, {IO_BLOCK_SIZE, IO_BLOCK_SIZE, 904}},   // two and the rest
    RefillCase{IO_BLOCK_SIZE, {IO_BLOCK_SIZE}},                    // exactly one block
    RefillCase{2 * IO_BLOCK_SIZE, {IO_BLOCK_SIZE, IO_BLOCK_SIZE}}, // exactly two blocks
    RefillCase{1, {1}},                    // a single byte
    RefillCase{0, {}}));                   // nothing left: no read at all

TEST_F(StreamTest, NextByteDeliversTheEntryDataThenZero) {
    Bytes file = pattern(3000);
    open_archive(file);
    archive_stream.remaining = 2500;
    Bytes got;
    uint16_t cell = 0xFFFF;
    while (stream_next_byte(&cell) == 8) got.push_back(static_cast<uint8_t>(cell));
    EXPECT_EQ(got, Bytes(file.begin(), file.begin() + 2500));
    EXPECT_EQ(cell, file[2499]);   // the cell keeps the last byte delivered
    EXPECT_EQ(stream_next_byte(&cell), 0);
}

TEST_F(StreamTest, ShortReadOfEntryDataIsReadErrorTwo) {
    strcpy(startup.module_path, "C:\\setup\\sfx.exe");
    open_archive(pattern(IO_BLOCK_SIZE + 952));
    archive_stream.remaining = 2 * IO_BLOCK_SIZE;
    EXPECT_EQ(stream_refill(), uint32_t{IO_BLOCK_SIZE});
    EXPECT_EQ(guarded([] { stream_refill(); }), ABORT_ERROR);
    expect_error("Error reading C:\\setup\\sfx.exe.  Possible cause: bad disk or file transfer "
                 "error. <2>", nullptr);
}

TEST_F(StreamTest, FailedReadOfEntryDataIsReadErrorTwo) {
    open_archive(pattern(3000));
    archive_stream.remaining = 100;
    host_fail(HOST_READ, 1);
    EXPECT_EQ(guarded([] { stream_refill(); }), ABORT_ERROR);
    expect_error(read_error_text(READ_DATA), nullptr);
}

// ---- memory mode ---------------------------------------------------------------------

TEST_F(StreamTest, MemoryModeDeliversExactlyTheGivenBytesWithoutTouchingTheFile) {
    open_archive(pattern(100));
    archive_stream.remaining = 100;
    const uint8_t packed[5] = {9, 8, 7, 6, 5};
    archive_stream.cursor = packed;
    archive_stream.available = 5;
    output_sink.memory_mode = true;
    int reads_before = host.calls[HOST_READ];
    uint16_t cell = 0;
    for (uint8_t expected : packed) {
        ASSERT_EQ(stream_next_byte(&cell), 8);
        EXPECT_EQ(cell, expected);
    }
    for (int i = 0; i < 3; ++i) EXPECT_EQ(stream_next_byte(&cell), 0);
    EXPECT_EQ(cell, 5);
    output_sink.memory_mode = false;
    EXPECT_EQ(host.calls[HOST_READ], reads_before);
    EXPECT_EQ(position(), 0);
    EXPECT_EQ(archive_stream.remaining, 100u);
}

struct MemoryCase {
    size_t output;   // bytes the packed stream unpacks to
    size_t target;   // size of the target block
};

class MemorySink : public StreamTest, public ::testing::WithParamInterface<MemoryCase> {};

// The target is allocated with its exact size, so that any write past it is caught.
TEST_P(MemorySink, FillsTheTargetAndDropsWhatDoesNotFit) {
    const MemoryCase& c = GetParam();
    Bytes data = pattern(c.output, 7);
    Bytes packed = raw_deflate(data);
    std::unique_ptr<uint8_t[]> target(new uint8_t[c.target]());
    crc_register = 0x12345678;
    session.bytes_done = 77;
    int writes_before = host.calls[HOST_WRITE], reads_before = host.calls[HOST_READ];
    inflate_from_memory(packed.data(), static_cast<uint32_t>(packed.size()), target.get(),
                        static_cast<uint32_t>(c.target));
    size_t kept = c.output < c.target ? c.output : c.target;
    EXPECT_EQ(memcmp(target.get(), data.data(), kept), 0);
    for (size_t i = kept; i < c.target; ++i) ASSERT_EQ(target[i], 0) << "at " << i;
    EXPECT_FALSE(output_sink.memory_mode);
    EXPECT_EQ(crc_register, 0x12345678u);   // no CRC, no progress, no file
    EXPECT_EQ(session.bytes_done, 77u);
    EXPECT_EQ(host.calls[HOST_WRITE], writes_before);
    EXPECT_EQ(host.calls[HOST_READ], reads_before);
}

INSTANTIATE_TEST_SUITE_P(Sizes, MemorySink, ::testing::Values(
    MemoryCase{100, 600},      // smaller than the target
    MemoryCase{600, 600},      // exactly the target
    MemoryCase{601, 600},      // one byte too many
    MemoryCase{5000, 600},     // several sink blocks past the end
    MemoryCase{4096, 4096},    // a target of whole sink blocks
    MemoryCase{4097, 4096},    // one past a whole-block target
    MemoryCase{5617, 5619},    // the catalogue's room, guards untouched
    MemoryCase{70000, 5619})); // more than two windows past the end

// The catalogue's guard bytes: output running into them changes them.
TEST_F(StreamTest, OutputIntoTheGuardBytesChangesThem) {
    Bytes data(5618, 0x41);
    Bytes packed = raw_deflate(data);
    std::unique_ptr<uint8_t[]> target(new uint8_t[5619]());
    target[5617] = 0xDE;
    target[5618] = 0xAD;
    inflate_from_memory(packed.data(), static_cast<uint32_t>(packed.size()), target.get(), 5619);
    EXPECT_EQ(target[5617], 0x41);
    EXPECT_EQ(target[5618], 0xAD);
}

// ---- flushing and progress -----------------------------------------------------------

// The calls of one kind, in order.
static std::vector<ProgressCall> calls_of(ProgressCall::Kind kind) {
    std::vector<ProgressCall> out;
    for (const auto& call : progress_record.calls)
        if (call.kind == kind) out.push_back(call);
    return out;
}


TEST_F(StreamTest, FlushCountsFoldsAndWritesAFullBlock) {
    create_output_file();
    main_dialog = DIALOG;
    Bytes data = pattern(2 * IO_BLOCK_SIZE, 3);
    crc_register = 0xFFFFFFFF;
    flush_block(data.data());
    flush_block(data.data() + IO_BLOCK_SIZE);
    EXPECT_EQ(session.bytes_done, 2u * IO_BLOCK_SIZE);
    EXPECT_EQ(output_sink.count, 0u);
    EXPECT_EQ(output_sink.cursor, output_sink.buffer);
    EXPECT_EQ(~crc_register, crc_of(data));
    sys_close(output_sink.file);
    output_sink.file = 0;
    EXPECT_EQ(read_file(path("output")), data);
    // The dialog is repainted at every progress step the blocks complete.
    EXPECT_EQ(calls_of(ProgressCall::REPAINT).size(), 2u * IO_BLOCK_SIZE / PROGRESS_STEP);
}

// A block handed over whole goes the way of a full buffer, and the buffer is left alone;
// a block beyond the entry's declared size is the read error 16 and is not written.
TEST_F(StreamTest, BlockHandedOverIsCountedFoldedAndWritten) {
    create_output_file();
    main_dialog = DIALOG;
    Bytes data = pattern(2 * IO_BLOCK_SIZE, 5);
    memset(output_sink.buffer, 0xAA, IO_BLOCK_SIZE);
    crc_register = 0xFFFFFFFF;
    output_sink.size_left = 3 * IO_BLOCK_SIZE - 1;
    sink_write_block(data.data());
    sink_write_block(data.data() + IO_BLOCK_SIZE);
    EXPECT_EQ(session.bytes_done, 2u * IO_BLOCK_SIZE);
    EXPECT_EQ(output_sink.count, 0u);
    EXPECT_EQ(output_sink.cursor, output_sink.buffer);
    EXPECT_EQ(output_sink.buffer[IO_BLOCK_SIZE - 1], 0xAA);
    EXPECT_EQ(~crc_register, crc_of(data));
    EXPECT_EQ(guarded([&] { sink_write_block(data.data()); }), ABORT_ERROR);
    expect_error(read_error_text(READ_DAMAGED_DATA));
    sys_close(output_sink.file);
    output_sink.file = 0;
    EXPECT_EQ(read_file(path("output")), data);
}

class ProgressMark : public StreamTest, public ::testing::WithParamInterface<bool> {};

static std::vector<uint16_t> meter_moves() {
    std::vector<uint16_t> out;
    for (const auto& call : calls_of(ProgressCall::SHOW)) out.push_back(call.percent);
    return out;
}

// The meter moves, and the dialog repaints, only each time 65536 more bytes are written.
TEST_P(ProgressMark, MetersEverySixtyFourKilobytes) {
    bool visible = GetParam();
    create_output_file();
    main_dialog = DIALOG;
    meter_visible = visible;
    sfx_config.total_size = 100 * 65536;
    Bytes block(IO_BLOCK_SIZE, 0x55);
    const int per_step = PROGRESS_STEP / IO_BLOCK_SIZE;   // blocks
    for (int i = 1; i <= 2 * per_step; ++i) {
        flush_block(block.data());
        size_t calls = static_cast<size_t>(i / per_step);
        ASSERT_EQ(calls_of(ProgressCall::REPAINT).size(), calls) << "after block " << i;
        ASSERT_EQ(meter_moves().size(), visible ? calls : 0) << "after block " << i;
    }
    EXPECT_EQ(session.progress_mark, 131072u);
    if (visible) EXPECT_EQ(meter_moves(), (std::vector<uint16_t>{1, 2}));
}

// A visible meter whose percentage has not changed since the last step is not repainted:
// with a total of 100 steps' worth times 10, ten steps pass before it moves to 1.
TEST_F(StreamTest, VisibleMeterRepaintsOnlyWhenItsPercentageChanges) {
    create_output_file();
    main_dialog = DIALOG;
    meter_visible = true;
    sfx_config.total_size = 1000 * 65536;
    Bytes block(IO_BLOCK_SIZE, 0x55);
    for (int i = 1; i <= PROGRESS_STEP / IO_BLOCK_SIZE * 10; ++i) flush_block(block.data());
    EXPECT_EQ(session.progress_mark, 10u * 65536);
    EXPECT_EQ(meter_moves(), (std::vector<uint16_t>{1}));
    EXPECT_EQ(calls_of(ProgressCall::REPAINT).size(), 1u);
}

INSTANTIATE_TEST_SUITE_P(Meter, ProgressMark, ::testing::Values(true, false));

struct PercentCase {
    uint32_t bytes_before;   // bytes_done before a full block is flushed
    uint32_t total;          // total size of SfxConfig
    uint16_t position;       // where the meter moves
};

class MeterPercent : public StreamTest, public ::testing::WithParamInterface<PercentCase> {};

TEST_P(MeterPercent, PositionIsTheShareOfTheTotal) {
    const PercentCase& c = GetParam();
    create_output_file();
    main_dialog = DIALOG;
    meter_visible = true;
    sfx_config.total_size = c.total;
    session.bytes_done = c.bytes_before;
    Bytes block(IO_BLOCK_SIZE, 1);
    flush_block(block.data());
    auto moves = meter_moves();
    ASSERT_FALSE(moves.empty());
    EXPECT_EQ(moves[0], c.position);
}

INSTANTIATE_TEST_SUITE_P(Values, MeterPercent, ::testing::Values(
    PercentCase{PROGRESS_STEP - IO_BLOCK_SIZE, 131072, 50},            // the first step
    PercentCase{42949672, 85899346 + IO_BLOCK_SIZE, 50},              // over 42,949,672 bytes
    PercentCase{3000000000u - IO_BLOCK_SIZE, 4000000000u, 75},        // the product needs 64 bits
    PercentCase{4294967295u - IO_BLOCK_SIZE, 4294967295u, 100},       // the largest count
    PercentCase{PROGRESS_STEP - IO_BLOCK_SIZE, 0, 100}));             // no total: no division by zero

// ---- names ---------------------------------------------------------------------------

struct NamePartCase {
    const char* path;
    const char* part;
};

class NamePart : public ::testing::TestWithParam<NamePartCase> {};

TEST_P(NamePart, IsTheTextAfterTheLastSeparator) {
    EXPECT_STREQ(file_name_part(GetParam().path), GetParam().part);
}

INSTANTIATE_TEST_SUITE_P(Paths, NamePart, ::testing::Values(
    NamePartCase{"C:\\dest\\docs\\a.txt", "a.txt"},   // backslashes
    NamePartCase{"docs/a/b.txt", "b.txt"},            // slashes
    NamePartCase{"docs/a\\b.txt", "b.txt"},           // the last of either kind
    NamePartCase{"a.txt", "a.txt"},                   // no separator: the whole path
    NamePartCase{"docs\\", ""},                       // a final separator: nothing after it
    NamePartCase{"\\a.txt", "\\a.txt"},               // the first character is never taken
    NamePartCase{"/", "/"},                           // a lone separator likewise
    NamePartCase{"", ""}));                           // empty

TEST_F(StreamTest, UnzippingTextShowsTheNamePart) {
    strcpy(local_entry.display_name, "C:\\dest\\docs\\a.txt");
    char text[UNZIPPING_TEXT_SIZE];
    unzipping_text(text);
    EXPECT_STREQ(text, "Unzipping a.txt");
}

TEST_F(StreamTest, UnzippingTextOfTheLongestNameFitsItsBuffer) {
    std::string name(200, 'n');
    snprintf(local_entry.display_name, sizeof local_entry.display_name, "C:\\d\\%s", name.c_str());
    std::unique_ptr<char[]> text(new char[UNZIPPING_TEXT_SIZE]);   // exact size
    unzipping_text(text.get());
    EXPECT_EQ(std::string(text.get()), "Unzipping " + name);
}

TEST_F(StreamTest, StatusLineShowsTheTextUnlessTheMeterDoes) {
    main_dialog = DIALOG;
    strcpy(local_entry.display_name, "C:\\dest\\b.bin");
    show_unzipping_status();
    ASSERT_EQ(progress_record.calls.size(), 1u);
    EXPECT_EQ(progress_record.calls[0].kind, ProgressCall::STATUS);
    EXPECT_EQ(progress_record.calls[0].text, "Unzipping b.bin");
    progress_record.calls.clear();
    meter_visible = true;
    show_unzipping_status();
    EXPECT_TRUE(progress_record.calls.empty());
}

// ---- whole entries through the stream and the sink -----------------------------------

struct StoredCase {
    size_t size;
    int writes;            // write calls for the entry
    uint32_t bytes_done;   // full blocks only
};

class StoredEntry : public EngineTest, public ::testing::WithParamInterface<StoredCase> {};

// A message waits in the queue: it is dispatched by the poll after a write, and only then.
TEST_P(StoredEntry, WritesFullBlocksAndTheRest) {
    const StoredCase& c = GetParam();
    Bytes data = pattern(c.size, 11);
    SfxImage image = image_of({{"f.bin", data}});
    load_ok(image);
    host.queue.push_back({DIALOG, 0x000F /* WM_PAINT */, 0, 0, 0, 0, 0});
    int writes_before = host.calls[HOST_WRITE];
    ASSERT_EQ(run(), 0);
    EXPECT_EQ(host.calls[HOST_WRITE] - writes_before, c.writes);
    EXPECT_EQ(session.bytes_done, c.bytes_done);
    EXPECT_EQ(session.files_done, 1u);
    EXPECT_EQ(host.dispatched.size(), c.writes ? 1u : 0u);
    EXPECT_EQ(host.queue.size(), c.writes ? 0u : 1u);
    EXPECT_EQ(read_file(out("f.bin")), data);
    EXPECT_TRUE(host.boxes.empty());
}

INSTANTIATE_TEST_SUITE_P(Sizes, StoredEntry, ::testing::Values(
    StoredCase{0, 0, 0},            // nothing read, nothing written
    StoredCase{1, 1, 0},            // only the last partial buffer
    StoredCase{IO_BLOCK_SIZE - 1, 1, 0},
    StoredCase{IO_BLOCK_SIZE, 1, IO_BLOCK_SIZE},   // one flush; the partial buffer is empty
    StoredCase{IO_BLOCK_SIZE + 1, 2, IO_BLOCK_SIZE},
    StoredCase{2 * IO_BLOCK_SIZE, 2, 2 * IO_BLOCK_SIZE},
    StoredCase{2 * IO_BLOCK_SIZE + 4464, 3, 2 * IO_BLOCK_SIZE}));   // the last partial buffer is not counted

}  // namespace
