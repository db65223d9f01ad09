// Error reporting and abort: the message pump's decisions, the checks after writes and
// reads, and the way a run is left.
#include <string.h>

#include "core/core_internal.h"
#include "core/state.h"
#include "engine_fixture.h"
#include "extract/stream.h"
#include "startup/startup.h"
#include "ui/ui.h"

namespace {

// Messages poll_messages only passes on (those it sorts are the seam's SYS_WM_*).
enum : uint32_t {
    WM_KEYUP = 0x0101, WM_SYSKEYDOWN = 0x0104, WM_TIMER = 0x0113, WM_RBUTTONDOWN = 0x0204,
    WM_PAINT = 0x000F,
};

SysMessage msg(SysWindow window, uint32_t number, intptr_t lparam = 0) {
    return SysMessage{window, number, 0, lparam, 0, 0, 0};
}

const char ABORT_QUERY[] = "Abort unzip operation?";
const uint32_t QUESTION_TYPE = SYS_MB_YESNO | SYS_MB_ICONQUESTION | SYS_MB_DEFBUTTON2;

class ErrorsTest : public EngineTest {
protected:
    void SetUp() override {
        EngineTest::SetUp();
        if (HasFatalFailure()) return;
        prepare_buffers();
        main_dialog = DIALOG;
        host.parents[CHILD] = DIALOG;
        host.parents[OTHER] = nullptr;
    }
    void expect_abort_question(size_t index = 0) {
        ASSERT_GT(host.boxes.size(), index);
        EXPECT_EQ(host.boxes[index].text, ABORT_QUERY);
        EXPECT_EQ(host.boxes[index].title, TITLE);
        EXPECT_EQ(host.boxes[index].type, QUESTION_TYPE);
        EXPECT_EQ(host.boxes[index].owner, DIALOG);
    }
};

// ---- poll_messages -------------------------------------------------------------------

struct PollCase {
    const char* what;
    std::vector<SysMessage> queue;
    std::vector<int> answers;
    bool result;
    bool asked;                        // the abort question was shown
    std::vector<uint32_t> dispatched;  // message numbers, in order
    size_t left;                       // messages still queued afterwards
    bool wait_cursor;                  // the cursor was set to the wait cursor
};
ROW_PRINTS_ITS_NAME(PollCase)

class Poll : public ErrorsTest, public ::testing::WithParamInterface<PollCase> {};

TEST_P(Poll, Decides) {
    const PollCase& c = GetParam();
    host.queue.assign(c.queue.begin(), c.queue.end());
    host.answers.assign(c.answers.begin(), c.answers.end());
    EXPECT_EQ(poll_messages(), c.result);
    if (c.asked) {
        ASSERT_EQ(host.boxes.size(), 1u);
        expect_abort_question();
    } else {
        EXPECT_TRUE(host.boxes.empty());
    }
    std::vector<uint32_t> dispatched;
    for (const auto& m : host.dispatched) dispatched.push_back(m.message);
    EXPECT_EQ(dispatched, c.dispatched);
    EXPECT_EQ(host.queue.size(), c.left);
    EXPECT_EQ(host.cursor, c.wait_cursor ? static_cast<SysHandle>(&wait_tag) : nullptr);
}

INSTANTIATE_TEST_SUITE_P(Messages, Poll, ::testing::Values(
    // an empty queue
    PollCase{"empty", {}, {}, false, false, {}, 0, false},
    // mouse movement sets the wait cursor and is not dispatched
    PollCase{"mouse", {msg(DIALOG, SYS_WM_MOUSEMOVE), msg(CHILD, SYS_WM_SETCURSOR), msg(OTHER, SYS_WM_NCMOUSEMOVE)},
             {}, false, false, {}, 0, true},
    // a character whose bit 31 is clear is discarded without a question
    PollCase{"char_down", {msg(DIALOG, SYS_WM_CHAR, 0x00000001), msg(DIALOG, WM_PAINT)},
             {}, false, false, {WM_PAINT}, 0, false},
    // a character with bit 31 set raises the question; Yes aborts
    PollCase{"char_up", {msg(DIALOG, SYS_WM_CHAR, static_cast<intptr_t>(0x80000001u))},
             {SYS_IDYES}, true, true, {}, 0, false},
    // a key on the dialog; No goes on and leaves the rest of the queue for the next call
    PollCase{"key_no", {msg(DIALOG, SYS_WM_KEYDOWN), msg(DIALOG, WM_PAINT), msg(DIALOG, WM_TIMER)},
             {SYS_IDNO}, false, true, {}, 2, false},
    // a click on a control of the dialog
    PollCase{"click_child", {msg(CHILD, SYS_WM_LBUTTONDOWN)}, {SYS_IDYES}, true, true, {}, 0, false},
    // a double click on the dialog
    PollCase{"dblclick", {msg(DIALOG, SYS_WM_LBUTTONDBLCLK)}, {SYS_IDYES}, true, true, {}, 0, false},
    // clicks on the frame
    PollCase{"nc_click", {msg(DIALOG, SYS_WM_NCLBUTTONDOWN)}, {SYS_IDYES}, true, true, {}, 0, false},
    PollCase{"nc_dblclick", {msg(CHILD, SYS_WM_NCLBUTTONDBLCLK)}, {SYS_IDNO}, false, true, {}, 0, false},
    // a list box key
    PollCase{"vkeytoitem", {msg(CHILD, SYS_WM_VKEYTOITEM)}, {SYS_IDYES}, true, true, {}, 0, false},
    // attention messages for other windows are dropped and polling goes on
    PollCase{"other_window", {msg(OTHER, SYS_WM_KEYDOWN), msg(OTHER, SYS_WM_LBUTTONDOWN),
                              msg(OTHER, SYS_WM_CHAR, static_cast<intptr_t>(0x80000000u)),
                              msg(DIALOG, WM_PAINT)},
             {}, false, false, {WM_PAINT}, 0, false},
    // everything else is dispatched, in order
    PollCase{"others", {msg(DIALOG, WM_PAINT), msg(DIALOG, WM_TIMER), msg(CHILD, WM_KEYUP),
                        msg(DIALOG, WM_SYSKEYDOWN), msg(CHILD, WM_RBUTTONDOWN)},
             {}, false, false, {WM_PAINT, WM_TIMER, WM_KEYUP, WM_SYSKEYDOWN, WM_RBUTTONDOWN}, 0,
             false}),
    [](const ::testing::TestParamInfo<PollCase>& info) { return std::string(info.param.what); });

// ---- check_write, read_error, fatal_error --------------------------------------------

struct WriteCase {
    int32_t written;
    uint32_t expected;
};

class FailedWrite : public ErrorsTest, public ::testing::WithParamInterface<WriteCase> {};

TEST_P(FailedWrite, ReportsDiskFullWithTheFullPath) {
    strcpy(local_entry.display_name, "C:\\out\\docs\\a.txt");
    int32_t written = GetParam().written;
    uint32_t expected = GetParam().expected;
    EXPECT_EQ(guarded([&] { check_write(written, expected); }), ABORT_ERROR);
    expect_error("Error writing to C:\\out\\docs\\a.txt.  Possible cause: disk full.");
}

INSTANTIATE_TEST_SUITE_P(Writes, FailedWrite, ::testing::Values(
    WriteCase{-1, 2048},      // the write failed
    WriteCase{100, 2048},     // a short write
    WriteCase{0, 1}));        // nothing written

TEST_F(ErrorsTest, CompleteWritePollsTheQueue) {
    host.queue.push_back(msg(DIALOG, WM_PAINT));
    EXPECT_EQ(guarded([] { check_write(2048, 2048); }), 0);
    EXPECT_TRUE(host.boxes.empty());
    EXPECT_EQ(host.dispatched.size(), 1u);
}

// ---- how often the queue is looked at -------------------------------------------------

struct GateCase {
    const char* what;
    uint32_t last;   // tick count of the last look
    uint32_t now;
    bool looks;
};
ROW_PRINTS_ITS_NAME(GateCase)

class PollGate : public ErrorsTest, public ::testing::WithParamInterface<GateCase> {};

TEST_P(PollGate, LooksOnlyAfterTheInterval) {
    const GateCase& c = GetParam();
    last_poll_time = c.last;
    host.tick_count = c.now;
    host.queue.push_back(msg(DIALOG, WM_PAINT));
    EXPECT_EQ(guarded([] { check_write(2048, 2048); }), 0);
    EXPECT_EQ(host.dispatched.size(), c.looks ? 1u : 0u);
    EXPECT_EQ(host.queue.size(), c.looks ? 0u : 1u);
    EXPECT_EQ(last_poll_time, c.looks ? c.now : c.last);
}

INSTANTIATE_TEST_SUITE_P(Clock, PollGate, ::testing::Values(
    GateCase{"same_tick", 1000, 1000, false},
    GateCase{"after_9_ms", 1000, 1009, false},
    GateCase{"after_10_ms", 1000, 1010, true},
    GateCase{"long_after", 1000, 3000000, true},
    GateCase{"top_of_the_clock", 0xFFFFFFF0u, 0xFFFFFFFAu, true},
    GateCase{"across_the_wrap_9_ms", 0xFFFFFFFBu, 4, false},
    GateCase{"across_the_wrap_10_ms", 0xFFFFFFFBu, 5, true}),
    [](const ::testing::TestParamInfo<GateCase>& info) { return std::string(info.param.what); });

TEST_F(ErrorsTest, AWriteIsCheckedAlsoWhenTheQueueIsNotDue) {
    strcpy(local_entry.display_name, "C:\\out\\a.txt");
    last_poll_time = host.tick_count = 500;
    EXPECT_EQ(guarded([] { check_write(100, 2048); }), ABORT_ERROR);
    expect_error("Error writing to C:\\out\\a.txt.  Possible cause: disk full.");
}

TEST_F(ErrorsTest, YesToTheQuestionAfterAWriteAborts) {
    host.queue.push_back(msg(CHILD, SYS_WM_LBUTTONDOWN));
    host.answers.push_back(SYS_IDYES);
    EXPECT_EQ(guarded([] { check_write(10, 10); }), ABORT_CANCEL);
    ASSERT_EQ(host.boxes.size(), 1u);
    expect_abort_question();
}

TEST_F(ErrorsTest, NoToTheQuestionAfterAWriteGoesOn) {
    host.queue.push_back(msg(DIALOG, SYS_WM_KEYDOWN));
    host.answers.push_back(SYS_IDNO);
    EXPECT_EQ(guarded([] { check_write(10, 10); }), 0);
    ASSERT_EQ(host.boxes.size(), 1u);
}

TEST_F(ErrorsTest, ReadErrorNamesTheOwnFileAndTheCode) {
    strcpy(startup.module_path, "D:\\downloads\\setup.exe");
    EXPECT_EQ(guarded([] { read_error(READ_CRYPT_HEADER); }), ABORT_ERROR);
    expect_error("Error reading D:\\downloads\\setup.exe.  Possible cause: bad disk or file "
                 "transfer error. <14>");
}

TEST_F(ErrorsTest, FatalErrorBeforeTheDialogHasNoOwner) {
    main_dialog = nullptr;
    EXPECT_EQ(guarded([] { fatal_error("boom"); }), ABORT_ERROR);
    expect_error("boom", nullptr);
}

TEST_F(ErrorsTest, AbortCarriesItsCode) {
    EXPECT_EQ(guarded([] { abort_run(ABORT_CANCEL); }), ABORT_CANCEL);
    EXPECT_EQ(guarded([] { abort_run(ABORT_ERROR); }), ABORT_ERROR);
    EXPECT_TRUE(host.boxes.empty());
}

// ---- stops during a run --------------------------------------------------------------

class RunStopTest : public EngineTest {};

TEST_F(RunStopTest, DiskFullKeepsTheBlocksWrittenAndNoTime) {
    Bytes data = pattern(10000);
    load_ok(image_of({{"big.bin", data}}));
    host.write_budget = 4096;
    EXPECT_EQ(run(), ABORT_ERROR);
    expect_error("Error writing to " + shown("big.bin") + ".  Possible cause: disk full.");
    EXPECT_EQ(read_file(out("big.bin")), Bytes(data.begin(), data.begin() + 4096));
    EXPECT_TRUE(host.stamps.empty());
    EXPECT_EQ(output_sink.file, 0);   // closed by the run
    EXPECT_EQ(host.cursor, static_cast<SysHandle>(&arrow_tag));
    EXPECT_FALSE(session.run_active);
    EXPECT_EQ(armed_point, &startup_point);
}

TEST_F(RunStopTest, YesToTheQuestionStopsRightAfterTheBlockWritten) {
    Bytes data = pattern(IO_BLOCK_SIZE + 7952);
    load_ok(image_of({{"big.bin", data}, {"next.txt", to_bytes("n")}}));
    host.parents[CHILD] = DIALOG;
    host.queue.push_back(msg(CHILD, SYS_WM_LBUTTONDOWN));
    host.answers.push_back(SYS_IDYES);
    EXPECT_EQ(run(), ABORT_CANCEL);
    ASSERT_EQ(host.boxes.size(), 1u);
    EXPECT_EQ(host.boxes[0].text, ABORT_QUERY);
    EXPECT_EQ(read_file(out("big.bin")), Bytes(data.begin(), data.begin() + IO_BLOCK_SIZE));
    EXPECT_FALSE(exists(out("next.txt")));
    EXPECT_TRUE(host.stamps.empty());
    EXPECT_EQ(host.cursor, static_cast<SysHandle>(&arrow_tag));
    EXPECT_FALSE(session.run_active);
}

// 35 writes while the clock moves 3 ms a write: the queue is looked at on the first write
// and then on every fourth (12 ms later), 9 times in all.
TEST_F(RunStopTest, TheQueueIsLookedAtOncePerInterval) {
    Bytes data = pattern(34 * IO_BLOCK_SIZE + 368);
    load_ok(image_of({{"big.bin", data}}));
    host.tick_step = 3;
    int writes_before = host.calls[HOST_WRITE];
    EXPECT_EQ(run(), 0);
    EXPECT_EQ(host.calls[HOST_WRITE] - writes_before, 35);
    EXPECT_EQ(host.peeks, 9);
    EXPECT_EQ(read_file(out("big.bin")), data);
}

// A click noticed at the first write, while the clock stands still: one question only,
// however many blocks follow.
TEST_F(RunStopTest, AStillClockLooksOncePerRun) {
    Bytes data = pattern(3 * IO_BLOCK_SIZE + 4464);
    load_ok(image_of({{"big.bin", data}, {"small.txt", to_bytes("s")}}));
    host.queue.push_back(msg(DIALOG, SYS_WM_KEYDOWN));
    host.queue.push_back(msg(DIALOG, SYS_WM_KEYDOWN));
    host.answers.push_back(SYS_IDNO);
    EXPECT_EQ(run(), 0);
    EXPECT_EQ(host.boxes.size(), 1u);
    EXPECT_EQ(host.queue.size(), 1u);   // the second key waits for a look that is not due
    EXPECT_EQ(host.peeks, 1);
}

TEST_F(RunStopTest, NoToTheQuestionLetsTheRunFinish) {
    Bytes data = pattern(10000);
    load_ok(image_of({{"big.bin", data}}));
    host.queue.push_back(msg(DIALOG, SYS_WM_KEYDOWN));
    host.answers.push_back(SYS_IDNO);
    EXPECT_EQ(run(), 0);
    EXPECT_EQ(read_file(out("big.bin")), data);
    EXPECT_TRUE(host.dispatched.empty());   // the key did not reach the dialog
}

// A deflated entry stopped inside a block: the run ends like any other, and the decoder's
// tables of that block are not left behind.
TEST_F(RunStopTest, StopInsideADeflatedEntryLeavesNothingAllocated) {
    Bytes data(200000, 'x');
    for (size_t i = 0; i < data.size(); i += 7) data[i] = static_cast<uint8_t>(i);
    ZipEntry e{"big.txt", data};
    e.method = 8;
    load_ok(image_of({e}));
    long blocks_before_run = host.live_blocks;
    host.write_budget = 40000;
    EXPECT_EQ(run(), ABORT_ERROR);
    expect_error("Error writing to " + shown("big.txt") + ".  Possible cause: disk full.");
    EXPECT_EQ(host.live_blocks, blocks_before_run);
}

TEST_F(RunStopTest, SeekToTheArchiveFailingIsAnIoError) {
    load_ok(image_of({{"a.txt", to_bytes("a")}}));
    host_fail(HOST_SEEK, 1);
    EXPECT_EQ(run(), ABORT_ERROR);
    expect_error(SEEK_ERROR);
    EXPECT_FALSE(exists(out("a.txt")));
}

}  // namespace
