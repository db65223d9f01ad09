// The start-up sequence as a whole: which check ends the program, in which order, with
// which box, and that shutdown leaves nothing held on any path.
#include <string.h>

#include <functional>
#include <string>
#include <vector>

#include "core/state.h"
#include "engine_fixture.h"
#include "startup/startup.h"
#include "startup/startup_host.h"

namespace {

const char INCOMPLETE[] =
    "This is an incomplete self-extractor;\nplease re-create the file and try again.";
const char NEEDS_WIN95[] = "This 32-bit self-extracting Zip file requires Windows 95, 98 or NT";
const char INFO[] = "Info text";

enum : uint32_t { WIN32S_3 = 0x80000003, WINDOWS_95 = 0x80000004, NT_351 = 0x3303,
                  NT_4 = 0x0004 };

struct StartCase {
    const char* what;
    std::string tail;                          // the command line after the program name
    uint32_t version;                          // what GetVersion says
    uint32_t flags;
    std::string message;                       // start-up message of the header block
    std::function<void(SfxImage&)> change;     // to the file or its record after building
    std::vector<int> answers;                  // to the boxes, in order
    const char* box;                           // the first box's text, or null: none
    std::vector<std::string> platform;         // the platform calls made
    int exit_code;                             // what the program ends with
};
ROW_PRINTS_ITS_NAME(StartCase)

class StartUp : public EngineTest, public ::testing::WithParamInterface<StartCase> {
protected:
    int start(const StartCase& c) {
        SfxLayout layout;
        layout.header = header_block({"C:\\Unpacked", "", c.message, "", INFO});
        layout.flags = c.flags;
        ZipWriter w = zip_of(layout.zip_offset(), {{"a.txt", to_bytes("hello")}});
        layout.zip = w.bytes();
        layout.end_record_offset = w.end_offset;
        layout.total_size = w.total_size;
        SfxImage image = build_sfx(layout);
        if (c.change) c.change(image);
        write_file(path("sfx.exe"), image.bytes);
        sfx_config = image.config;
        host.own_path = path("sfx.exe");
        host.windows_version = c.version;
        host.answers.assign(c.answers.begin(), c.answers.end());
        shutdown();   // sfx_run allocates its own text buffers
        std::string tail = c.tail;
        return sfx_run(&tail[0]);
    }
};

const std::vector<std::string> THROUGH_DIALOG = {"start", "classes", "dialog", "end"};
const std::vector<std::string> BEFORE_CLASSES = {"start", "end"};
const std::vector<std::string> BEFORE_DIALOG = {"start", "classes", "end"};

TEST_P(StartUp, ChecksInOrderAndShutsDown) {
    const StartCase& c = GetParam();
    EXPECT_EQ(start(c), c.exit_code);
    if (c.box) {
        ASSERT_FALSE(host.boxes.empty());
        EXPECT_EQ(host.boxes[0].text, c.box);
    } else {
        EXPECT_TRUE(host.boxes.empty()) << host.boxes[0].text;
    }
    EXPECT_EQ(platform_record.calls, c.platform);
    EXPECT_EQ(host.live_blocks, blocks_at_start) << "shutdown left blocks allocated";
    EXPECT_EQ(host.open_files, 0) << "shutdown left files open";
}

void break_entry_point(SfxImage& image) { image.config.expected_entry_point ^= 1; }
void make_incomplete(SfxImage& image) { image.config.complete = 0; }
void lose_the_file(SfxImage& image) { image.bytes.resize(16); }

INSTANTIATE_TEST_SUITE_P(Sequence, StartUp, ::testing::Values(
    StartCase{"runs_the_dialog", "", NT_4, 0, "", nullptr, {}, nullptr, THROUGH_DIALOG,
              SFX_EXIT_CANCELLED},
    // a damaged file ends start-up before its record is trusted
    StartCase{"truncated_file", " -info", NT_4, 0, "", lose_the_file, {}, HEADER_CORRUPT,
              BEFORE_CLASSES, SFX_EXIT_FAILED},
    // the entry point is checked before -info is looked for
    StartCase{"entry_point_before_info", " -info", NT_4, 0, "", break_entry_point, {}, DAMAGED,
              BEFORE_CLASSES, SFX_EXIT_FAILED},
    StartCase{"info_switch", " -info", NT_4, 0, "", nullptr, {}, INFO, BEFORE_CLASSES,
              SFX_EXIT_DONE},
    // -info answers even where the program cannot run
    StartCase{"info_before_version", " -info", WIN32S_3, 0, "", nullptr, {}, INFO, BEFORE_CLASSES,
              SFX_EXIT_DONE},
    StartCase{"win32s", "", WIN32S_3, 0, "", nullptr, {}, NEEDS_WIN95, BEFORE_CLASSES,
              SFX_EXIT_FAILED},
    StartCase{"windows_95", "", WINDOWS_95, 0, "", nullptr, {}, nullptr, THROUGH_DIALOG,
              SFX_EXIT_CANCELLED},
    StartCase{"nt_351", "", NT_351, 0, "", nullptr, {}, nullptr, THROUGH_DIALOG,
              SFX_EXIT_CANCELLED},
    // the version comes before completeness
    StartCase{"version_before_incomplete", "", WIN32S_3, 0, "", make_incomplete, {}, NEEDS_WIN95,
              BEFORE_CLASSES, SFX_EXIT_FAILED},
    StartCase{"incomplete", "", NT_4, 0, "", make_incomplete, {}, INCOMPLETE, BEFORE_CLASSES,
              SFX_EXIT_FAILED},
    StartCase{"message_accepted", "", NT_4, SFX_STARTUP_QUERY, "Go on?", nullptr, {SYS_IDYES},
              "Go on?", THROUGH_DIALOG,
              SFX_EXIT_CANCELLED},
    StartCase{"message_declined", "", NT_4, SFX_STARTUP_QUERY, "Go on?", nullptr, {SYS_IDNO},
              "Go on?", BEFORE_DIALOG,
              SFX_EXIT_CANCELLED},
    StartCase{"message_cancelled", "", NT_4, SFX_STARTUP_QUERY | SFX_STARTUP_OKCANCEL, "Go on?",
              nullptr, {SYS_IDCANCEL}, "Go on?", BEFORE_DIALOG,
              SFX_EXIT_CANCELLED}));

TEST_F(StartUp, ShellDialogNeedsVersionFour) {
    const struct { uint32_t version; bool new_shell; } cases[] = {
        {WINDOWS_95, true}, {NT_351, false}, {NT_4, true}, {0x0206, true}};
    for (const auto& c : cases) {
        platform_record.on_dialog = [&] { EXPECT_EQ(startup.new_shell, c.new_shell) << c.version; };
        start(StartCase{"", "", c.version, 0, "", nullptr, {}, nullptr, {}, 0});
        EXPECT_EQ(platform_record.calls, THROUGH_DIALOG);
        platform_record.calls.clear();
        startup.new_shell = false;
    }
}

// What the dialog sees: the choices of the record and of the command line.
TEST_F(StartUp, DialogSeesTheSwitchesAndFlags) {
    bool seen = false;
    platform_record.on_dialog = [&] {
        seen = true;
        EXPECT_TRUE(session.overwrite);
        EXPECT_TRUE(session.password_needed);
        EXPECT_FALSE(session.unattended);   // NOAUTO overrides the record's AUTO
        EXPECT_STREQ(session.destination, "C:\\Unpacked");
        EXPECT_STREQ(startup.module_path, path("sfx.exe").c_str());
        EXPECT_EQ(host.open_files, 1);      // the own file stays open for the runs
    };
    start(StartCase{"", " -noauto", NT_4, SFX_OVERWRITE | SFX_PASSWORD | SFX_AUTO, "", nullptr,
                    {}, nullptr, {}, 0});
    EXPECT_TRUE(seen);
}

// A failure of the text buffers' allocation is reported like the other start-up failures.
TEST_F(StartUp, NoMemoryForTheTextsIsHeaderCorrupt) {
    host_fail(HOST_ALLOC, 2);
    EXPECT_EQ(start(StartCase{"", "", NT_4, 0, "", nullptr, {}, nullptr, {}, 0}), SFX_EXIT_FAILED);
    expect_error(HEADER_CORRUPT, nullptr);
    EXPECT_EQ(platform_record.calls, BEFORE_CLASSES);
    EXPECT_EQ(host.live_blocks, blocks_at_start);
}

}  // namespace
