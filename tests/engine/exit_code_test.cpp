// The program's exit code for every way a run or start-up can end: 0 done, 1 failed,
// 2 cancelled by the user; and quiet mode, which shows no box and settles every question
// without asking.
#include <string.h>

#include <filesystem>
#include <functional>
#include <string>
#include <vector>

#include "core/state.h"
#include "engine_fixture.h"
#include "extract/extract.h"
#include "startup/startup.h"
#include "startup/startup_host.h"

namespace {

// Info text placed in the header; the `info` row expects it as the first box when the command line
// has -info.
const char INFO[] = "Info text";
// Start-up question placed in the header only when a row sets SFX_STARTUP_QUERY; the `message_*`
// rows expect it as the first box.
const char MESSAGE[] = "Go on?";
// Contents that `existing` writes to a.txt before the run; QuietRun reads them back when the
// overwrite flag is off.
const char OLD[] = "old contents";

// Declared ahead because ExitCase::prepare takes an ExitCodes& before the class is defined.
class ExitCodes;

// One row of the parameterised suite, built with aggregate initialisation, so the field order here
// is the order used in every row below.
struct ExitCase {
    const char* what;
    std::vector<ZipEntry> entries;
    // Becomes SfxLayout::flags; SFX_STARTUP_QUERY also puts MESSAGE into the header.
    uint32_t flags;
    std::string tail;                            // OUT stands for the destination folder
    std::function<void(ExitCodes&)> prepare;     // faults, files, the image's damage
    std::vector<int> answers;                    // to the boxes, in order
    bool unzip;                                  // the dialog runs the extraction once
    int exit_code;
    const char* box;   // the first box's text; "": one whose text other tests check; null: none
};
ROW_PRINTS_ITS_NAME(ExitCase)

class ExitCodes : public EngineTest, public ::testing::WithParamInterface<ExitCase> {
public:
    using EngineTest::out;
    using EngineTest::write_file;
    // Rebuilt by each start(); prepare may damage its bytes or config before they are written to
    // disk.
    SfxImage image;
    // Passed to set_password only when not empty, just before the dialog's extraction.
    std::string password;   // what the user types at the password prompt

    // The first record with signature `from` gets signature `to`.
    void spoil(uint32_t from, uint32_t to) {
        set32(image.bytes, find(from), to);
    }
    // The file ends right before the first record with that signature, which no end
    // record check looks for.
    void cut_at(uint32_t signature) {
        image.bytes.resize(find(signature));
        image.config.end_record_offset = 0;
    }
    // Scans byte by byte from the zip data's start; the bound at + 4 <= size keeps every four-byte
    // read inside the image.
    size_t find(uint32_t signature) {
        for (size_t at = image.config.zip_data_offset; at + 4 <= image.bytes.size(); ++at)
            if (get32(image.bytes, at) == signature) return at;
        ADD_FAILURE() << "no such record";
        // After recording the failure the test goes on with offset 0 instead of stopping.
        return 0;
    }

    // Builds the image, writes it as sfx.exe, wires the host and the dialog hook, then runs the
    // program and returns its exit code.
    int start(const ExitCase& c) {
        SfxLayout layout;
        // Five header texts; the third is the start-up question only when that flag is set, and
        // the fifth is the info text.
        layout.header = header_block({"", "", c.flags & SFX_STARTUP_QUERY ? MESSAGE : "", "", INFO});
        layout.flags = c.flags;
        // The zip is written at the offset the layout reserves for it, so the offsets inside it
        // match the final image.
        ZipWriter w = zip_of(layout.zip_offset(), c.entries);
        layout.zip = w.bytes();
        layout.end_record_offset = w.end_offset;
        layout.total_size = w.total_size;
        image = build_sfx(layout);
        // Made before prepare, so `existing` can write a.txt into it.
        std::filesystem::create_directories(out());
        // Runs after build_sfx and before write_file and the copy into sfx_config, so its damage
        // reaches both the file and the configuration.
        if (c.prepare) c.prepare(*this);
        write_file(path("sfx.exe"), image.bytes);
        sfx_config = image.config;
        host.own_path = path("sfx.exe");
        // Queued answers for the boxes, consumed in order.
        host.answers.assign(c.answers.begin(), c.answers.end());
        // Captures c and this by reference; both outlive sfx_run. Without unzip the dialog ends
        // without a run, which the `dialog_closed_without_a_run` row expects to end as cancelled.
        platform_record.on_dialog = [&] {
            if (!c.unzip) return;
            if (!password.empty()) set_password(password.c_str());
            snprintf(session.destination, sizeof session.destination, "%s", out().c_str());
            // main_dialog is set only for the extraction and cleared afterwards.
            main_dialog = DIALOG;
            run_extraction();
            main_dialog = nullptr;
        };
        shutdown();   // sfx_run allocates its own text buffers
        std::string tail = c.tail;
        // Only the first OUT is replaced, so " -quiet -auto OUT" becomes " -quiet -auto " followed
        // by the destination path.
        size_t at = tail.find("OUT");
        if (at != std::string::npos) tail.replace(at, 3, out());
        // sfx_run takes a writable char buffer; the local copy keeps the row's tail unchanged.
        return sfx_run(&tail[0]);
    }
};

TEST_P(ExitCodes, SayHowTheProgramEnded) {
    const ExitCase& c = GetParam();
    EXPECT_EQ(start(c), c.exit_code);
    // A null box means no box may appear, "" means at least one box whose text is not compared,
    // and any other text must match the first box.
    if (c.box) {
        ASSERT_FALSE(host.boxes.empty());
        if (*c.box) EXPECT_EQ(host.boxes[0].text, c.box);
    } else {
        // Google Test evaluates the streamed text only when the check fails, so boxes[0] exists
        // whenever it is read.
        EXPECT_TRUE(host.boxes.empty()) << host.boxes[0].text;
    }
    // Every run must release each block it allocated and close each file it opened, whichever way
    // it ends.
    EXPECT_EQ(host.live_blocks, blocks_at_start);
    EXPECT_EQ(host.open_files, 0);
}

ZipEntry deflated(const std::string& name, size_t size) {
    ZipEntry e{name, pattern(size)};
    e.method = ZIP_METHOD_DEFLATED;
    return e;
}
// A declared CRC that does not match the data; the `bad_crc` row uses 1 for the data "x".
ZipEntry with_crc(ZipEntry e, uint32_t crc) {
    e.crc = crc;
    return e;
}
// The declared compressed size runs 100 bytes past the stored data, so the entry's data ends
// early.
ZipEntry longer_than_declared_data(ZipEntry e) {
    e.compressed_size = static_cast<uint32_t>(e.data.size() + 100);
    return e;
}
ZipEntry encrypted(ZipEntry e) {
    e.password = "secret";
    return e;
}
ZipEntry short_data(ZipEntry e) {
    e.compressed_size = 5;   // less than the 12-byte encryption header
    return e;
}
ZipEntry method(ZipEntry e, uint16_t m) {
    e.method = m;
    return e;
}
// The file a.txt exists before the run.
void existing(ExitCodes& t) { t.write_file(t.out("a.txt"), to_bytes(OLD)); }
// A click on the dialog waits in the queue when the first block is written.
void click_waits(ExitCodes&) { host.queue.push_back(SysMessage{DIALOG, SYS_WM_LBUTTONDOWN, 0, 0, 0, 0, 0}); }

// A single entry, a.txt holding "new", which replaces OLD when overwriting is allowed.
const std::vector<ZipEntry> ONE = {file("a.txt", "new")};
// The texts below are compared exactly with the first box's text.
const char ABORT_QUERY[] = "Abort unzip operation?";
const char NEEDS_WIN95[] = "This 32-bit self-extracting Zip file requires Windows 95, 98 or NT";
const char INCOMPLETE[] =
    "This is an incomplete self-extractor;\nplease re-create the file and try again.";
const char CMDLINE_FOLDER[] = "Error in folder name specfied on the command line.";

// Short names so that the rows fit on their lines.
enum { DONE = SFX_EXIT_DONE, FAILED = SFX_EXIT_FAILED, CANCELLED = SFX_EXIT_CANCELLED };

// The test name of each row comes from its `what`, through the lambda after the rows.
INSTANTIATE_TEST_SUITE_P(Ends, ExitCodes, ::testing::Values(
    // ---- runs through the dialog
    ExitCase{"done", ONE, 0, "", nullptr, {}, true, DONE, nullptr},
    ExitCase{"declined_file_is_done", ONE, 0, "", existing, {SYS_IDNO}, true, DONE, ""},
    ExitCase{"cancel_at_overwrite", ONE, 0, "", existing, {SYS_IDCANCEL}, true, CANCELLED, ""},
    ExitCase{"yes_to_abort_question", {deflated("big.bin", 10000)}, 0, "",
             click_waits, {SYS_IDYES},
             true, CANCELLED, ABORT_QUERY},
    ExitCase{"no_to_abort_question", {deflated("big.bin", 10000)}, 0, "", click_waits, {SYS_IDNO},
             true, DONE, ABORT_QUERY},
    ExitCase{"dialog_closed_without_a_run", ONE, 0, "", nullptr, {}, false, CANCELLED, nullptr},
    ExitCase{"bad_crc", {with_crc(file("a.txt", "x"), 1)}, 0, "", nullptr, {}, true, FAILED, ""},
    ExitCase{"data_short_in_the_file", {longer_than_declared_data(file("a.txt", "x"))}, 0, "",
             nullptr, {}, true, FAILED, ""},
    ExitCase{"bad_method", {method(file("a.txt", "x"), 99)}, 0, "", nullptr, {}, true, FAILED,
             BAD_METHOD},
    ExitCase{"no_password", {encrypted(file("a.txt", "x"))}, 0, "", nullptr, {}, true, FAILED,
             NO_PASSWORD},
    ExitCase{"bad_password", {encrypted(file("a.txt", "x"))}, 0, "",
             [](ExitCodes& t) { t.password = "wrong"; }, {}, true, FAILED, BAD_PASSWORD},
    ExitCase{"unsafe_name", {file("../a.txt", "x")}, 0, "", nullptr, {}, true, FAILED, ""},
    ExitCase{"name_too_long", {file(std::string(201, 'n'), "x")}, 0, "", nullptr, {}, true, FAILED,
             NAME_TOO_LONG},
    ExitCase{"disk_full", {deflated("big.bin", 10000)}, 0, "",
             [](ExitCodes&) { host.write_budget = 100; }, {}, true, FAILED, ""},
    ExitCase{"output_cannot_be_created", ONE, 0, "", [](ExitCodes&) { host_fail(HOST_CREATE, 1); },
             {}, true, FAILED, ""},
    ExitCase{"folder_cannot_be_created", {file("d/a.txt", "x")}, 0, "",
             [](ExitCodes&) { host_fail(HOST_CREATE_FOLDER, 1); }, {}, true, FAILED, ""},
    ExitCase{"bad_header", ONE, 0, "",
             [](ExitCodes& t) { t.spoil(ZIP_SIG_CENTRAL, ZIP_SIG_CENTRAL ^ 0xFF); }, {}, true, FAILED,
             BAD_HEADER},
    ExitCase{"next_record_cut_off", ONE, 0, "",
             [](ExitCodes& t) { t.cut_at(ZIP_SIG_CENTRAL); }, {}, true, FAILED, ""},
    ExitCase{"short_encryption_header", {short_data(encrypted(file("a.txt", "x")))}, 0, "",
             [](ExitCodes& t) { t.password = "secret"; }, {}, true, FAILED, ""},
    ExitCase{"quiet_bad_drive", ONE, 0, " -quiet -auto Q:\\x", nullptr, {}, false, FAILED, nullptr},
    // ---- a box that cannot be shown takes the answer its caller chose as safe
    ExitCase{"overwrite_question_fails_as_cancel", ONE, 0, "",
             [](ExitCodes& t) { existing(t); host_fail(HOST_MESSAGE_BOX, 1); }, {}, true, CANCELLED,
             nullptr},
    ExitCase{"abort_question_fails_as_no", {deflated("big.bin", 10000)}, 0, "",
             [](ExitCodes& t) { click_waits(t); host_fail(HOST_MESSAGE_BOX, 1); }, {}, true, DONE,
             nullptr},
    ExitCase{"error_box_fails", {with_crc(file("a.txt", "x"), 1)}, 0, "",
             [](ExitCodes&) { host_fail(HOST_MESSAGE_BOX, 1); }, {}, true, FAILED, nullptr},
    ExitCase{"startup_message_fails_as_accepted", ONE, SFX_STARTUP_QUERY, "",
             [](ExitCodes&) { host_fail(HOST_MESSAGE_BOX, 1); }, {}, true, DONE, nullptr},
    // ---- start-up
    ExitCase{"header_corrupt", ONE, 0, "", [](ExitCodes& t) { t.image.bytes.resize(16); }, {},
             false, FAILED, HEADER_CORRUPT},
    ExitCase{"end_record_moved", ONE, 0, "",
             [](ExitCodes& t) { t.image.config.end_record_offset += 1; }, {}, false, FAILED, DAMAGED},
    ExitCase{"entry_point_changed", ONE, 0, "",
             [](ExitCodes& t) { t.image.config.expected_entry_point ^= 1; }, {}, false, FAILED,
             DAMAGED},
    ExitCase{"win32s", ONE, 0, "", [](ExitCodes&) { host.windows_version = 0x80000003; }, {},
             false, FAILED, NEEDS_WIN95},
    ExitCase{"incomplete", ONE, 0, "", [](ExitCodes& t) { t.image.config.complete = 0; }, {}, false,
             FAILED, INCOMPLETE},
    ExitCase{"message_declined", ONE, SFX_STARTUP_QUERY, "", nullptr, {SYS_IDNO}, false, CANCELLED,
             MESSAGE},
    ExitCase{"message_cancelled", ONE, SFX_STARTUP_QUERY | SFX_STARTUP_OKCANCEL, "", nullptr,
             {SYS_IDCANCEL}, false, CANCELLED, MESSAGE},
    ExitCase{"info", ONE, 0, " -info", nullptr, {}, false, DONE, INFO},
    ExitCase{"command_line_folder_too_long", ONE, 0, " -auto " + std::string(261, 'f'), nullptr, {},
             false, FAILED, CMDLINE_FOLDER},
    // ---- quiet: no box at all, the run without the dialog
    ExitCase{"quiet_done", ONE, 0, " -quiet -auto OUT", nullptr, {}, false, DONE, nullptr},
    ExitCase{"quiet_error", {with_crc(file("a.txt", "x"), 1)}, 0, " -quiet -auto OUT", nullptr, {},
             false, FAILED, nullptr},
    ExitCase{"quiet_keeps_an_existing_file", ONE, 0, " -QUIET /auto OUT", existing, {}, false, DONE,
             nullptr},
    ExitCase{"quiet_replaces_with_overwrite_flag", ONE, SFX_OVERWRITE, " -quiet -auto OUT", existing,
             {}, false, DONE, nullptr},
    ExitCase{"quiet_encrypted_archive", {encrypted(file("a.txt", "x"))}, SFX_PASSWORD,
             " -quiet -auto OUT", nullptr, {}, false, FAILED, nullptr},
    ExitCase{"quiet_encrypted_entry", {encrypted(file("a.txt", "x"))}, 0, " -quiet -auto OUT",
             nullptr, {}, false, FAILED, nullptr},
    ExitCase{"quiet_header_corrupt", ONE, 0, " -quiet",
             [](ExitCodes& t) { t.image.bytes.resize(16); }, {}, false, FAILED, nullptr},
    ExitCase{"quiet_damaged", ONE, 0, " -quiet",
             [](ExitCodes& t) { t.image.config.expected_entry_point ^= 1; }, {}, false, FAILED,
             nullptr},
    ExitCase{"quiet_win32s", ONE, 0, " -quiet", [](ExitCodes&) { host.windows_version = 0x80000003; },
             {}, false, FAILED, nullptr},
    ExitCase{"quiet_message_accepted", ONE, SFX_STARTUP_QUERY, " -quiet -auto OUT", nullptr, {},
             false, DONE, nullptr},
    ExitCase{"quiet_info", ONE, 0, " -quiet -info", nullptr, {}, false, DONE, nullptr},
    ExitCase{"quiet_default_folder", ONE, 0, " -quiet",
             [](ExitCodes& t) { host.env["TMP"] = t.out(); }, {}, false, DONE, nullptr},
    ExitCase{"quiet_no_default_folder", ONE, 0, " -quiet", nullptr, {}, false, FAILED, nullptr}),
    [](const ::testing::TestParamInfo<ExitCase>& info) { return std::string(info.param.what); });

// exit_code_of maps 0 to done, ABORT_CANCEL to cancelled and ABORT_ERROR to failed.
TEST(ExitCodeOf, MapsAbortCodes) {
    EXPECT_EQ(exit_code_of(0), SFX_EXIT_DONE);
    EXPECT_EQ(exit_code_of(ABORT_CANCEL), SFX_EXIT_CANCELLED);
    EXPECT_EQ(exit_code_of(ABORT_ERROR), SFX_EXIT_FAILED);
}

// What quiet mode leaves on disk, and that it never shows the dialog.
class QuietRun : public ExitCodes {};

// Both cases run in one fixture: flags 0 keeps OLD and SFX_OVERWRITE leaves "new". start() calls
// `existing` each time, so the second case also begins from OLD.
TEST_F(QuietRun, KeepsOrReplacesByTheOverwriteFlagAndShowsNoDialog) {
    const struct { uint32_t flags; const char* left; } cases[] = {{0, OLD}, {SFX_OVERWRITE, "new"}};
    for (const auto& c : cases) {
        ExitCase row{"", ONE, c.flags, " -quiet -auto OUT", existing, {}, false, DONE, nullptr};
        EXPECT_EQ(start(row), SFX_EXIT_DONE);
        EXPECT_EQ(read_file(out("a.txt")), to_bytes(c.left));
        // Exactly these three platform calls are recorded, with no dialog between them.
        EXPECT_EQ(platform_record.calls, (std::vector<std::string>{"start", "classes", "end"}));
        // Cleared so that the next case's check sees only its own calls.
        platform_record.calls.clear();
    }
}

// With no -auto folder on the command line, the quiet run unpacks under TMP, here the test's
// destination, and creates the subfolder d on the way.
TEST_F(QuietRun, UnpacksIntoTheDefaultFolder) {
    ExitCase row{"", {file("d/b.txt", "bee")}, 0, " -quiet", nullptr, {}, false, DONE, nullptr};
    host.env["TMP"] = out();
    EXPECT_EQ(start(row), SFX_EXIT_DONE);
    EXPECT_EQ(read_file(out("d/b.txt")), to_bytes("bee"));
}

}  // namespace
