// The checks the stub makes of its own file, the header block, and the allocations of
// the load sequence, on real files.
#include <string.h>
#include <unistd.h>

#include <functional>

#include "core/catalog.h"
#include "core/state.h"
#include "engine_fixture.h"
#include "extract/stream.h"
#include "startup/layout.h"
#include "startup/startup.h"
#include "startup/startup_internal.h"

namespace {

class FileChecksTest : public EngineTest {
protected:
    // A small archive with a header block, as the builder makes it.
    SfxImage standard(uint32_t flags = 0, bool crc = true) {
        SfxLayout layout;
        layout.header = header_block({"C:\\Unpacked", "skipped", "", "", "Info text"});
        layout.flags = flags;
        layout.crc = crc;
        ZipWriter w = zip_of(layout.zip_offset(), {{"a.txt", to_bytes("hello")}});
        layout.zip = w.bytes();
        layout.end_record_offset = w.end_offset;
        layout.total_size = w.total_size;
        return build_sfx(layout);
    }
};

// ---- the self-check, the end record ---------------------------------------------------

struct CheckCase {
    const char* what;
    uint32_t flags;
    bool crc;                                    // the builder wrote a stub CRC
    std::function<void(SfxImage&)> change;       // what happens to the file afterwards
    const char* text;                            // the error box, or null: the load passes
};
ROW_PRINTS_ITS_NAME(CheckCase)

class LoadChecks : public FileChecksTest, public ::testing::WithParamInterface<CheckCase> {};

TEST_P(LoadChecks, RefuseDamage) {
    const CheckCase& c = GetParam();
    SfxImage image = standard(c.flags, c.crc);
    if (c.change) c.change(image);
    int code = load(image);
    if (!c.text) {
        EXPECT_EQ(code, 0);
        EXPECT_TRUE(host.boxes.empty()) << host.boxes[0].text;
    } else {
        EXPECT_EQ(code, ABORT_ERROR);
        expect_error(c.text, nullptr);
    }
}

void change_byte(SfxImage& image, size_t at) { image.bytes.at(at) ^= 0x20; }
size_t info_text_at(const SfxImage& image) {
    return image.config.header_block_offset + strlen("C:\\Unpacked") + 1 + strlen("skipped") + 1 + 2;
}

INSTANTIATE_TEST_SUITE_P(Files, LoadChecks, ::testing::Values(
    // as built
    CheckCase{"intact", 0, true, nullptr, nullptr},
    // a changed byte of the info text under a stub CRC
    CheckCase{"info_changed", 0, true,
              [](SfxImage& i) { change_byte(i, info_text_at(i)); }, HEADER_CORRUPT},
    // the same change with a stub CRC of 0: no self-check
    CheckCase{"info_changed_no_crc", 0, false,
              [](SfxImage& i) { change_byte(i, info_text_at(i)); }, nullptr},
    // a changed byte of the DOS stub area
    CheckCase{"dos_area_changed", 0, true, [](SfxImage& i) { change_byte(i, 0x40); }, HEADER_CORRUPT},
    // the PE time stamp changed: covered from the start of the file
    CheckCase{"timestamp_changed", 0, true,
              [](SfxImage& i) { change_byte(i, IMAGE_TIMESTAMP_AT); }, HEADER_CORRUPT},
    // ... not covered when the check starts after the NT headers
    CheckCase{"timestamp_after_headers", SFX_CRC_AFTER_HEADERS, true,
              [](SfxImage& i) { change_byte(i, IMAGE_TIMESTAMP_AT); }, nullptr},
    CheckCase{"checksum_after_headers", SFX_CRC_AFTER_HEADERS, true,
              [](SfxImage& i) { change_byte(i, IMAGE_CHECKSUM_AT); }, nullptr},
    // the last byte of the NT headers is still outside
    CheckCase{"last_header_byte_after_headers", SFX_CRC_AFTER_HEADERS, true,
              [](SfxImage& i) { change_byte(i, IMAGE_SECTIONS_AT - 1); }, nullptr},
    // the section table is covered
    CheckCase{"section_table_after_headers", SFX_CRC_AFTER_HEADERS, true,
              [](SfxImage& i) { change_byte(i, IMAGE_SECTIONS_AT); }, HEADER_CORRUPT},
    // the last byte before the ZIP data is covered
    CheckCase{"last_covered_byte", 0, true,
              [](SfxImage& i) { change_byte(i, i.config.zip_data_offset - 1); }, HEADER_CORRUPT},
    // the ZIP data is not covered
    CheckCase{"zip_data_changed", 0, true,
              [](SfxImage& i) { change_byte(i, i.config.zip_data_offset + 30); }, nullptr},
    // a record whose CRC field is not the CRC's own value does not matter: it counts as zero
    CheckCase{"crc_field_in_file_ignored", 0, true,
              [](SfxImage& i) { set32(i.bytes, IMAGE_CONFIG_AT + 8, 0x01020304); }, nullptr},
    // the stub's CRC differs from the file's
    CheckCase{"wrong_crc", 0, true, [](SfxImage& i) { i.config.stub_crc ^= 1; }, HEADER_CORRUPT},
    // no marker in the covered stretch
    CheckCase{"marker_missing", 0, true,
              [](SfxImage& i) { i.bytes[IMAGE_CONFIG_AT + 7] = 0; }, HEADER_CORRUPT},
    // the file ends before the ZIP data
    CheckCase{"truncated_before_zip", 0, true,
              [](SfxImage& i) { i.bytes.resize(i.config.zip_data_offset - 1); }, HEADER_CORRUPT},
    // e_lfanew beyond the covered stretch
    CheckCase{"lfanew_past_end", SFX_CRC_AFTER_HEADERS, true,
              [](SfxImage& i) { set32(i.bytes, 60, i.config.zip_data_offset); }, HEADER_CORRUPT},
    // a file cut inside the ZIP data: the end record is missing
    CheckCase{"truncated_in_zip", 0, true,
              [](SfxImage& i) { i.bytes.resize(i.config.zip_data_offset + 40); }, DAMAGED},
    // the end record's signature differs
    CheckCase{"end_signature_changed", 0, true,
              [](SfxImage& i) { i.bytes.at(i.config.end_record_offset + 3) = 7; }, DAMAGED},
    // the end record offset lies elsewhere
    CheckCase{"end_offset_wrong", 0, true,
              [](SfxImage& i) { i.config.end_record_offset -= 1; }, DAMAGED},
    // ... past the end of the file
    CheckCase{"end_offset_past_file", 0, true,
              [](SfxImage& i) { i.config.end_record_offset = 0x100000; }, DAMAGED},
    // ... three bytes before the end of the file
    CheckCase{"end_record_cut", 0, true,
              [](SfxImage& i) { i.bytes.resize(i.config.end_record_offset + 3); }, DAMAGED},
    // the self-check cannot position or read the file
    CheckCase{"crc_seek_fails", 0, true, [](SfxImage&) { host_fail(HOST_SEEK, 1); }, HEADER_CORRUPT},
    CheckCase{"crc_read_fails", 0, true, [](SfxImage&) { host_fail(HOST_READ, 1); }, HEADER_CORRUPT},
    // a covered stretch of length 0 fails the self-check, and only it
    CheckCase{"crc_length_zero", 0, true,
              [](SfxImage& i) {
                  i.config.zip_data_offset = i.config.header_block_offset = 0;
                  i.config.end_record_offset = 0;
              },
              HEADER_CORRUPT},
    CheckCase{"length_zero_no_crc", 0, false,
              [](SfxImage& i) {
                  i.config.zip_data_offset = i.config.header_block_offset = 0;
                  i.config.end_record_offset = 0;
              },
              nullptr},
    // the header block cannot be positioned or read
    CheckCase{"header_seek_fails", 0, false, [](SfxImage&) { host_fail(HOST_SEEK, 1); }, HEADER_CORRUPT},
    CheckCase{"header_read_fails", 0, false, [](SfxImage&) { host_fail(HOST_READ, 1); }, HEADER_CORRUPT},
    // the end record cannot be positioned or read
    CheckCase{"end_seek_fails", 0, false, [](SfxImage&) { host_fail(HOST_SEEK, 2); }, DAMAGED},
    CheckCase{"end_read_fails", 0, false, [](SfxImage&) { host_fail(HOST_READ, 2); }, DAMAGED},
    // an end-record offset of 0 is not checked
    CheckCase{"end_offset_zero", 0, true,
              [](SfxImage& i) {
                  i.config.end_record_offset = 0;
                  i.bytes.resize(i.config.zip_data_offset + 40);
              },
              nullptr}),
    [](const ::testing::TestParamInfo<CheckCase>& info) { return std::string(info.param.what); });

TEST_F(FileChecksTest, OwnFileThatCannotBeOpenedIsHeaderCorrupt) {
    host_fail(HOST_OPEN, 1);
    EXPECT_EQ(load(standard()), ABORT_ERROR);
    expect_error(HEADER_CORRUPT, nullptr);
}

// With the marker also earlier in the stub, the four bytes after that first occurrence
// are the ones taken as zero; the record's own CRC field then counts as it stands.
TEST_F(FileChecksTest, FirstOccurrenceOfTheMarkerIsZeroed) {
    SfxImage image = standard();
    const uint8_t marker[] = SFX_MARKER_BYTES;
    const size_t early = 0x1D0;   // after the section table, before the record
    memcpy(&image.bytes[early], marker, sizeof marker);
    set32(image.bytes, early + 8, 0xCAFEBABE);
    set32(image.bytes, IMAGE_CONFIG_AT + 8, 0);
    image.config.stub_crc = stretch_crc(image.bytes, 0, image.config.zip_data_offset, early + 8);
    set32(image.bytes, IMAGE_CONFIG_AT + 8, 0);   // the record's field as the test left it
    ASSERT_EQ(load(image), 0) << host.boxes[0].text;
    unload();

    // A CRC made with the record's field zeroed instead does not match.
    SfxImage other = standard();
    memcpy(&other.bytes[early], marker, sizeof marker);
    set32(other.bytes, early + 8, 0xCAFEBABE);
    other.config.stub_crc = stretch_crc(other.bytes, 0, other.config.zip_data_offset,
                                        IMAGE_CONFIG_AT + 8);
    EXPECT_EQ(load(other), ABORT_ERROR);
    expect_error(HEADER_CORRUPT, nullptr);
}

TEST_F(FileChecksTest, SpannedArchiveSkipsTheEndRecordCheck) {
    SfxImage image = standard(SFX_SPANNED | SFX_SPAN_EXE);
    image.config.end_record_offset = 5;   // no end record there
    host.labels['/'] = "PKBACK# 001";     // the own file's "drive" holds disk 1
    load_ok(image, "sfx.EXE");
    EXPECT_TRUE(session.spanned);
    EXPECT_TRUE(session.span_exe);
    EXPECT_STREQ(session.destination, "C:\\Unpacked");
}

// ---- the entry point -----------------------------------------------------------------

struct EntryPointCase {
    const char* what;
    std::function<void(Bytes&)> change;
    uint32_t expected;       // the entry point the stub expects
    int result;
};
ROW_PRINTS_ITS_NAME(EntryPointCase)

class EntryPoint : public FileChecksTest, public ::testing::WithParamInterface<EntryPointCase> {};

TEST_P(EntryPoint, ComparesThePeHeader) {
    const EntryPointCase& c = GetParam();
    SfxImage image = standard();
    if (c.change) c.change(image.bytes);
    write_file(path("sfx.exe"), image.bytes);
    strcpy(startup.module_path, path("sfx.exe").c_str());
    sfx_config.expected_entry_point = c.expected;
    // The archive stream keeps its place.
    archive_stream.file = sys_open_read(startup.module_path, SYS_SHARE_DENY_WRITE);
    ASSERT_EQ(sys_seek(archive_stream.file, 123, SYS_SEEK_SET), 123);
    EXPECT_EQ(check_entry_point(), c.result);
    EXPECT_EQ(sys_seek(archive_stream.file, 0, SYS_SEEK_CUR), 123);
    EXPECT_EQ(host.open_files, 1);   // its own handle is closed again
    EXPECT_TRUE(host.boxes.empty());
}

INSTANTIATE_TEST_SUITE_P(Files, EntryPoint, ::testing::Values(
    // as built
    EntryPointCase{"equal", nullptr, IMAGE_ENTRY_POINT, 1},
    // another entry point in the header
    EntryPointCase{"differs", [](Bytes& b) { set32(b, IMAGE_ENTRY_POINT_AT, 0x4321); },
                   IMAGE_ENTRY_POINT, 0},
    // another one expected
    EntryPointCase{"expected_differs", nullptr, IMAGE_ENTRY_POINT + 1, 0},
    // a file shorter than the DOS header
    EntryPointCase{"short_dos_header", [](Bytes& b) { b.resize(63); }, IMAGE_ENTRY_POINT, 0},
    // NT headers past the end of the file
    EntryPointCase{"lfanew_past_end", [](Bytes& b) { set32(b, 60, 0x7FFFFF00); },
                   IMAGE_ENTRY_POINT, 0},
    // NT headers cut short
    EntryPointCase{"short_nt_headers", [](Bytes& b) { b.resize(IMAGE_LFANEW + 247); },
                   IMAGE_ENTRY_POINT, 0},
    // e_lfanew with its top bit set
    EntryPointCase{"lfanew_negative", [](Bytes& b) { set32(b, 60, 0x80000000u); },
                   IMAGE_ENTRY_POINT, 0}),
    [](const ::testing::TestParamInfo<EntryPointCase>& info) { return std::string(info.param.what); });

TEST_F(FileChecksTest, EntryPointCheckFailsWhenTheFileOrMemoryIsMissing) {
    write_file(path("sfx.exe"), standard().bytes);
    strcpy(startup.module_path, path("sfx.exe").c_str());
    sfx_config.expected_entry_point = IMAGE_ENTRY_POINT;
    EXPECT_EQ(check_entry_point(), 1);
    host_fail(HOST_OPEN, 1);
    EXPECT_EQ(check_entry_point(), 0);
    host_fail(HOST_ALLOC, 1);
    EXPECT_EQ(check_entry_point(), 0);
    host_fail(HOST_READ, 2);   // the NT headers
    EXPECT_EQ(check_entry_point(), 0);
    host_fail(HOST_SEEK, 1);
    EXPECT_EQ(check_entry_point(), 0);
}

// ---- the header block ----------------------------------------------------------------

struct HeaderCase {
    const char* what;
    std::optional<Bytes> block;   // none: header-block offset 0
    uint32_t flags;
    std::string destination, message, caption, info;
    bool has_message;
};
ROW_PRINTS_ITS_NAME(HeaderCase)

Bytes block_of(std::initializer_list<std::string> texts, bool last_terminator = true) {
    Bytes out;
    for (const auto& t : texts) {
        out.insert(out.end(), t.begin(), t.end());
        out.push_back(0);
    }
    if (!last_terminator) out.pop_back();
    return out;
}

class HeaderBlock : public FileChecksTest, public ::testing::WithParamInterface<HeaderCase> {};

TEST_P(HeaderBlock, FillsTheTexts) {
    const HeaderCase& c = GetParam();
    SfxLayout layout;
    layout.header = c.block;
    layout.flags = c.flags;
    ZipWriter w = zip_of(layout.zip_offset(), {});
    layout.zip = w.bytes();
    layout.end_record_offset = w.end_offset;
    strcpy(session.destination, "previous");
    load_ok(build_sfx(layout));
    EXPECT_EQ(std::string(session.destination), c.destination);
    EXPECT_EQ(startup.startup_message != nullptr, c.has_message);
    if (startup.startup_message) EXPECT_EQ(std::string(startup.startup_message), c.message);
    EXPECT_EQ(std::string(startup.caption), c.caption);
    EXPECT_EQ(std::string(startup.info_text), c.info);
}

const std::string S260(260, 'd'), S513(513, 'm'), S64(64, 'c'), S511(511, 'i');

INSTANTIATE_TEST_SUITE_P(Blocks, HeaderBlock, ::testing::Values(
    // all five texts; the caption only with its flag
    HeaderCase{"all", block_of({"C:\\dest", "skip", "Hello", "Cap", "Info"}), SFX_MSGBOX_CAPTION,
               "C:\\dest", "Hello", "Cap", "Info", true},
    HeaderCase{"caption_without_flag", block_of({"C:\\dest", "skip", "Hello", "Cap", "Info"}), 0,
               "C:\\dest", "Hello", "", "Info", true},
    // an empty start-up message gives none
    HeaderCase{"no_message", block_of({"x", "", "", "", ""}), SFX_MSGBOX_CAPTION, "x", "", "", "", false},
    // an empty destination replaces the previous one
    HeaderCase{"empty_destination", block_of({"", "", "M", "", ""}), 0, "", "M", "", "", true},
    // no header block at all
    HeaderCase{"offset_zero", std::nullopt, SFX_MSGBOX_CAPTION, "previous", "", "", "", false},
    // a block of zero length
    HeaderCase{"empty_block", Bytes(), SFX_MSGBOX_CAPTION, "", "", "", "", false},
    // every text at its limit
    HeaderCase{"limits_1", block_of({S260, "", "", S64, S511}), SFX_MSGBOX_CAPTION, S260, "", S64, S511, false},
    HeaderCase{"limits_2", block_of({"", "", S513, "", ""}), 0, "", S513, "", "", true},
    // over-long texts are cut to their places, and the texts after them are found
    HeaderCase{"long_destination", block_of({S260 + "X", "s", "M", "C", "I"}), SFX_MSGBOX_CAPTION,
               S260, "M", "C", "I", true},
    HeaderCase{"long_message", block_of({"d", "s", S513 + "X", "C", "I"}), SFX_MSGBOX_CAPTION,
               "d", S513, "C", "I", true},
    HeaderCase{"long_caption", block_of({"d", "s", "", S64 + "X", "I"}), SFX_MSGBOX_CAPTION,
               "d", "", S64, "I", false},
    HeaderCase{"long_info", block_of({"d", "s", "", "", S511 + "X"}), 0, "d", "", "", S511, false},
    // missing terminators: the texts after the end of the block are empty
    HeaderCase{"one_text_unterminated", block_of({"C:\\only"}, false), SFX_MSGBOX_CAPTION,
               "C:\\only", "", "", "", false},
    HeaderCase{"three_texts", block_of({"d", "s", "Msg"}, false), SFX_MSGBOX_CAPTION,
               "d", "Msg", "", "", true},
    HeaderCase{"four_texts", block_of({"d", "s", "Msg", "Cap"}), SFX_MSGBOX_CAPTION,
               "d", "Msg", "Cap", "", true},
    // the longest block
    HeaderCase{"longest_block", [] { Bytes b = block_of({"d", "s", "", "", ""}); b.resize(1256, 'z'); return b; }(),
               0, "d", "", "", "", false}),
    [](const ::testing::TestParamInfo<HeaderCase>& info) { return std::string(info.param.what); });

TEST_F(FileChecksTest, OverLongHeaderBlockIsHeaderCorrupt) {
    SfxLayout layout;
    layout.header = block_of({"d", "s", "", "", ""});
    layout.header->resize(1257, 'z');
    ZipWriter w = zip_of(layout.zip_offset(), {});
    layout.zip = w.bytes();
    layout.end_record_offset = w.end_offset;
    EXPECT_EQ(load(build_sfx(layout)), ABORT_ERROR);
    expect_error(HEADER_CORRUPT, nullptr);
}

TEST_F(FileChecksTest, HeaderBlockAfterTheZipDataIsHeaderCorrupt) {
    SfxImage image = standard(0, false);
    image.config.header_block_offset = image.config.zip_data_offset + 1;
    EXPECT_EQ(load(image), ABORT_ERROR);
    expect_error(HEADER_CORRUPT, nullptr);
}

TEST_F(FileChecksTest, HeaderBlockCutShortIsHeaderCorrupt) {
    SfxImage image = standard(0, false);
    image.bytes.resize(image.config.header_block_offset + 5);
    image.config.end_record_offset = 0;
    EXPECT_EQ(load(image), ABORT_ERROR);
    expect_error(HEADER_CORRUPT, nullptr);
}

// ---- allocations of the load sequence ------------------------------------------------

// Every allocation of the load sequence fails once, in turn. Each failure ends the load
// with the header-corrupt text, except those of the decoder's tables while the catalogue
// is unpacked ("not enough memory"); none leaves a block behind.
TEST_F(FileChecksTest, EveryAllocationFailureIsReportedAndLeavesNothing) {
    SfxLayout layout;
    layout.header = header_block({"C:\\dest", "", "Welcome", "", "info"});   // a start-up message too
    ZipWriter w = zip_of(layout.zip_offset(), {{"a.txt", to_bytes("a")}});
    layout.zip = w.bytes();
    layout.end_record_offset = w.end_offset;
    SfxImage image = build_sfx(layout);

    host_fail(HOST_ALLOC, 0);   // counts only
    ASSERT_EQ(load(image), 0);
    const int total = host.calls[HOST_ALLOC];
    unload();
    // the CRC block, the three work buffers and the catalogue block come first; the
    // start-up message last
    const int before_decoder = 5, after_decoder = 1;
    ASSERT_GT(total, before_decoder + after_decoder);

    for (int n = 1; n <= total + 1; ++n) {
        SCOPED_TRACE("allocation " + std::to_string(n));
        const long before = host.live_blocks;
        host.boxes.clear();
        host_fail(HOST_ALLOC, n);
        int code = load(image);
        if (n > total) {
            EXPECT_EQ(code, 0);
            EXPECT_TRUE(host.boxes.empty());
        } else {
            EXPECT_EQ(code, ABORT_ERROR);
            bool decoder = n > before_decoder && n <= total - after_decoder;
            expect_error(decoder ? "not enough memory" : HEADER_CORRUPT, nullptr);
        }
        unload();
        EXPECT_EQ(host.live_blocks, before);
    }
}

TEST_F(FileChecksTest, ReleaseBuffersIsSafeInAnyState) {
    release_buffers();   // nothing allocated
    load_ok(standard());
    EXPECT_NE(archive_stream.file, 0);
    release_buffers();
    EXPECT_EQ(archive_stream.file, 0);
    EXPECT_EQ(archive_stream.buffer, nullptr);
    EXPECT_EQ(output_sink.buffer, nullptr);
    release_buffers();   // twice
    EXPECT_EQ(host.open_files, 0);
}

TEST_F(FileChecksTest, ShutdownReleasesEverything) {
    load_ok(standard());
    set_password("pw");
    shutdown();
    EXPECT_EQ(startup.caption, nullptr);
    EXPECT_EQ(catalog_block, nullptr);
    EXPECT_EQ(session.password, nullptr);
    EXPECT_EQ(host.live_blocks, blocks_at_start);
    EXPECT_EQ(host.open_files, 0);
}

TEST_F(FileChecksTest, LongModuleNameKeepsAnExistingPath) {
    write_file(path("Setup Program.exe"), Bytes{1});
    std::string p = path("Setup Program.exe");
    char buffer[SYS_PATH_SIZE];
    strcpy(buffer, p.c_str());
    use_long_module_name(buffer);
    EXPECT_EQ(std::string(buffer), p);
    strcpy(buffer, path("missing.exe").c_str());
    use_long_module_name(buffer);
    EXPECT_EQ(std::string(buffer), path("missing.exe"));
}

// The search gives the long name of a short one; a long name the code page cannot hold
// arrives with '?' in it and names no file, so the short name stays.
TEST_F(FileChecksTest, LongModuleNameReplacesTheShortOneOnlyWhenItNamesTheFile) {
    write_file(path("SETUP~1.EXE"), Bytes{1});
    write_file(path("Setup Program.exe"), Bytes{1});
    char buffer[SYS_PATH_SIZE];
    for (auto [long_name, expected] : {std::pair{"Setup Program.exe", "Setup Program.exe"},
                                       std::pair{"Setup ?????.exe", "SETUP~1.EXE"}}) {
        host.long_names[path("SETUP~1.EXE")] = long_name;
        strcpy(buffer, path("SETUP~1.EXE").c_str());
        use_long_module_name(buffer);
        EXPECT_EQ(std::string(buffer), path(expected)) << long_name;
    }
}

}  // namespace
