// Archives assembled as an attacker would: sizes that would send the walk backwards, records
// hidden inside an entry's data, data that unpacks to more than its header declares, and
// names in UTF-8. Every run ends, writes nothing it should not and says why.
#include <filesystem>

#include "core/state.h"
#include "engine_fixture.h"
#include "startup/startup.h"

namespace {

// ---- every step of the walk moves forward ---------------------------------------------

struct HugeSizeCase {
    const char* what;
    uint32_t compressed_size;
    bool folder;   // a folder entry; else a file the user declines to overwrite
};
ROW_PRINTS_ITS_NAME(HugeSizeCase)

class HugeSizes : public EngineTest, public ::testing::WithParamInterface<HugeSizeCase> {};

// Data that is passed over unread is skipped forward by its full size, however large: past
// the end of the file, the next signature comes up short and the run ends.
TEST_P(HugeSizes, SkipForwardAndEndTheRun) {
    const HugeSizeCase& c = GetParam();
    ZipEntry skipped = c.folder ? ZipEntry{"docs/", Bytes()} : file("keep.txt", "new");
    skipped.compressed_size = c.compressed_size;
    load_ok(image_of({file("first.txt", "1"), skipped, file("after.txt", "2")}));
    std::filesystem::create_directories(out());
    write_file(out("keep.txt"), to_bytes("old"));
    host.answers = {SYS_IDNO};
    EXPECT_EQ(run(), ABORT_ERROR);
    size_t questions = c.folder ? 0 : 1;
    ASSERT_EQ(host.boxes.size(), questions + 1);
    EXPECT_EQ(host.boxes.back().text, read_error_text(READ_SIGNATURE));
    EXPECT_EQ(read_file(out("keep.txt")), to_bytes("old"));
    EXPECT_FALSE(exists(out("after.txt")));
}

INSTANTIATE_TEST_SUITE_P(Sizes, HugeSizes, ::testing::Values(
    HugeSizeCase{"folder_2GiB", 0x80000000u, true},
    HugeSizeCase{"folder_4GiB_less_1", 0xFFFFFFFFu, true},
    HugeSizeCase{"declined_2GiB", 0x80000000u, false},
    HugeSizeCase{"declined_back_to_its_header", 0xFFFFFFC0u, false}),
    [](const ::testing::TestParamInfo<HugeSizeCase>& info) { return std::string(info.param.what); });

// ---- the next record stands where the entry's data ends -------------------------------

// A deflate stream that ends early, followed inside the entry's declared data by a whole
// local header and its data: the hidden entry is never extracted, the walk goes on with
// the record after the declared data.
TEST_F(EngineTest, RecordHiddenInsideAnEntrysDataIsNotExtracted) {
    for (Descriptor descriptor : {Descriptor::none, Descriptor::real_sizes}) {
        SCOPED_TRACE(descriptor == Descriptor::none ? "no descriptor" : "descriptor");
        Bytes carrier = to_bytes("carrier text, carrier text, carrier text");
        Bytes payload = raw_deflate(carrier);
        ZipWriter hidden;
        hidden.local(file("smuggled.txt", "hidden"));
        payload.insert(payload.end(), hidden.bytes().begin(), hidden.bytes().end());
        ZipEntry outer{"outer.txt", carrier};
        outer.method = 8;
        outer.payload = payload;
        outer.descriptor = descriptor;
        load_ok(image_of({outer, file("next.txt", "next")}));
        EXPECT_EQ(run(), 0);
        EXPECT_TRUE(host.boxes.empty()) << host.boxes[0].text;
        EXPECT_EQ(tree(out()), (std::set<std::string>{"next.txt", "outer.txt"}));
        EXPECT_EQ(read_file(out("outer.txt")), carrier);
        EXPECT_EQ(session.files_done, 2u);
        unload();
        std::filesystem::remove_all(out());
        host_reset();
    }
}

// ---- output is held to the declared size -----------------------------------------------

struct DeclaredSizeCase {
    const char* what;
    uint16_t method;
    size_t real_size;        // what the data unpacks to
    uint32_t declared;       // the header's uncompressed size
    bool crc_of_declared;    // the header's CRC-32 covers only the declared bytes
};
ROW_PRINTS_ITS_NAME(DeclaredSizeCase)

class DeclaredSizes : public EngineTest, public ::testing::WithParamInterface<DeclaredSizeCase> {};

// Data that unpacks to more than its header declares is damaged: the run ends with read
// error 16 and the file holds no byte beyond the declared size.
TEST_P(DeclaredSizes, AreNeverExceeded) {
    const DeclaredSizeCase& c = GetParam();
    ZipEntry e{"bomb.bin", pattern(c.real_size)};
    e.method = c.method;
    e.uncompressed_size = c.declared;
    if (c.crc_of_declared) e.crc = crc_of(Bytes(e.data.begin(), e.data.begin() + c.declared));
    load_ok(image_of({e, file("after.txt", "after")}));
    EXPECT_EQ(run(), ABORT_ERROR);
    expect_error(read_error_text(READ_DAMAGED_DATA));
    EXPECT_LE(read_file(out("bomb.bin")).size(), c.declared);
    EXPECT_FALSE(exists(out("after.txt")));
}

INSTANTIATE_TEST_SUITE_P(Bombs, DeclaredSizes, ::testing::Values(
    DeclaredSizeCase{"deflated_20KiB_declared_1000", 8, 20480, 1000, false},
    DeclaredSizeCase{"deflated_100000_declared_5_crc_of_5", 8, 100000, 5, true},
    DeclaredSizeCase{"deflated_one_byte_over_a_block", 8, 2049, 2048, true},
    DeclaredSizeCase{"deflated_one_byte_over", 8, 1001, 1000, true},
    DeclaredSizeCase{"deflated_declared_0", 8, 10, 0, true},
    DeclaredSizeCase{"stored_one_byte_over", 0, 5001, 5000, true}),
    [](const ::testing::TestParamInfo<DeclaredSizeCase>& info) { return std::string(info.param.what); });

// Sizes that cannot both be true are refused before the file the entry would replace is
// touched: stored data as long as its file, and no data for a file that has bytes.
TEST_F(EngineTest, HeaderSizesThatDisagreeKeepTheFileTheyWouldReplace) {
    struct { const char* what; uint16_t method; size_t stored; uint32_t declared; } cases[] = {
        {"stored_short", 0, 10, 20},
        {"stored_long", 0, 30, 20},
        {"no_data_unknown_method", 12, 0, 100},
        {"no_data_deflated", 8, 0, 100},
    };
    for (const auto& c : cases) {
        SCOPED_TRACE(c.what);
        ZipEntry e{"keep.txt", Bytes(c.stored, 's')};
        e.method = c.method;
        e.payload = Bytes(c.stored, 's');
        e.uncompressed_size = c.declared;
        load_ok(image_of({e}));
        std::filesystem::create_directories(out());
        write_file(out("keep.txt"), to_bytes("precious"));
        session.overwrite = true;
        EXPECT_EQ(run(), ABORT_ERROR);
        expect_error(read_error_text(READ_DAMAGED_DATA));
        EXPECT_EQ(read_file(out("keep.txt")), to_bytes("precious"));
        unload();
        host_reset();
    }
}

// ---- names flagged as UTF-8 -------------------------------------------------------------

const char NOT_ANSI_PREFIX[] = "Zip contains the file name ";
const char NOT_ANSI_SUFFIX[] =
    ", which cannot be written with the characters of this system - unzip operation cancelled.";

struct Utf8Case {
    const char* what;
    std::string stored;    // the name's bytes in the archive
    uint16_t flags;
    std::set<std::string> created;   // what is on disk (code page 1252 bytes); none: refused
    std::string shown;               // for a refused name: what the message shows
};
ROW_PRINTS_ITS_NAME(Utf8Case)

class Utf8Names : public EngineTest, public ::testing::WithParamInterface<Utf8Case> {};

TEST_P(Utf8Names, BecomeAnsiOrAreRefused) {
    const Utf8Case& c = GetParam();
    ZipEntry e = file(c.stored, "data");
    e.flags = c.flags;
    load_ok(image_of({e}));
    int code = run();
    if (!c.created.empty()) {
        EXPECT_EQ(code, 0);
        EXPECT_TRUE(host.boxes.empty()) << host.boxes[0].text;
        EXPECT_EQ(tree(out()), c.created);
    } else {
        EXPECT_EQ(code, ABORT_ERROR);
        expect_error(NOT_ANSI_PREFIX + c.shown + NOT_ANSI_SUFFIX);
        EXPECT_FALSE(exists(out()));
    }
}

INSTANTIATE_TEST_SUITE_P(Names, Utf8Names, ::testing::Values(
    Utf8Case{"latin_letter", "caf\xC3\xA9.txt", 0x800, {"caf\xE9.txt"}, ""},
    Utf8Case{"in_a_folder", "d\xC3\xA9j\xC3\xA0/na\xC3\xAFve.txt", 0x800,
             {"d\xE9j\xE0/", "d\xE9j\xE0/na\xEFve.txt"}, ""},
    Utf8Case{"ascii_only", "plain.txt", 0x800, {"plain.txt"}, ""},
    // without bit 11 the bytes are taken as they are
    Utf8Case{"unflagged_bytes", "caf\xC3\xA9.txt", 0, {"caf\xC3\xA9.txt"}, ""},
    // characters the code page cannot hold
    Utf8Case{"cjk", "\xE4\xB8\xAD.txt", 0x800, {}, "?.txt"},
    Utf8Case{"outside_the_plane", "\xF0\x9F\x98\x80.txt", 0x800, {}, "?.txt"},
    // cut to 16 bits these would be 'A' and '/'
    Utf8Case{"outside_the_plane_low_bits_a_letter", "\xF0\x90\x81\x81.txt", 0x800, {}, "?.txt"},
    Utf8Case{"outside_the_plane_low_bits_a_slash", "a\xF0\x90\x80\xAF" "b.txt", 0x800, {},
             "a?b.txt"},
    // a best-fit mapping would turn a fullwidth solidus or full stop into a separator or a dot
    Utf8Case{"fullwidth_solidus", "a\xEF\xBC\x8F" "b.txt", 0x800, {}, "a?b.txt"},
    Utf8Case{"fullwidth_dots", "\xEF\xBC\x8E\xEF\xBC\x8E/x.txt", 0x800, {}, "?" "?/x.txt"},
    Utf8Case{"letters_kept_around", "caf\xC3\xA9\xE4\xB8\xAD.txt", 0x800, {}, "caf\xE9?.txt"},
    // malformed sequences
    Utf8Case{"overlong_slash", "a\xC0\xAF" "b.txt", 0x800, {}, "a?b.txt"},
    Utf8Case{"lone_continuation", "a\x80" "b.txt", 0x800, {}, "a?b.txt"},
    Utf8Case{"truncated_sequence", "ab\xE4\xB8", 0x800, {}, "ab?"},
    Utf8Case{"surrogate", "\xED\xA0\x80.txt", 0x800, {}, "?.txt"}),
    [](const ::testing::TestParamInfo<Utf8Case>& info) { return std::string(info.param.what); });

// ---- names the code page cannot hold, on a system with the wide file calls -------------

const char UNSAFE_SUFFIX[] =
    ", which leads outside the folder to unzip to - unzip operation cancelled.";

struct WideCase {
    const char* what;
    std::string stored;              // UTF-8, flag bit 11 set
    std::set<std::string> created;   // on disk (wide names as UTF-8); none: refused
    const char* refusal;             // for a refused name: the end of the message
    std::string shown;               // and the name it shows
};
ROW_PRINTS_ITS_NAME(WideCase)

class WideNames : public EngineTest, public ::testing::WithParamInterface<WideCase> {};

// Written through the wide calls exactly as stored; the checks of every name hold for
// them too, and messages show '?' for what the code page lacks.
TEST_P(WideNames, AreCreatedAsStoredOrRefused) {
    const WideCase& c = GetParam();
    ZipEntry e = file(c.stored, "data");
    e.flags = ZIP_FLAG_UTF8;
    load_ok(image_of({e}));
    host.wide_files = true;
    int code = run();
    if (!c.created.empty()) {
        EXPECT_EQ(code, 0);
        EXPECT_TRUE(host.boxes.empty()) << host.boxes[0].text;
        EXPECT_EQ(tree(out()), c.created);
        for (const std::string& name : c.created)
            if (name.back() != '/') EXPECT_EQ(read_file(out(name)), to_bytes("data"));
    } else {
        EXPECT_EQ(code, ABORT_ERROR);
        expect_error(NOT_ANSI_PREFIX + c.shown + c.refusal);
        EXPECT_FALSE(exists(out()));
    }
}

INSTANTIATE_TEST_SUITE_P(Names, WideNames, ::testing::Values(
    WideCase{"chinese", "\xE4\xB8\xAD\xE6\x96\x87.txt", {"\xE4\xB8\xAD\xE6\x96\x87.txt"}, nullptr, ""},
    WideCase{"cyrillic_folder", "\xD0\x9F\xD1\x80/\xD0\xB8.txt",
             {"\xD0\x9F\xD1\x80/", "\xD0\x9F\xD1\x80/\xD0\xB8.txt"}, nullptr, ""},
    WideCase{"greek_after_latin", "caf\xC3\xA9/\xCE\xB1\xCE\xB2.txt",
             {"caf\xC3\xA9/", "caf\xC3\xA9/\xCE\xB1\xCE\xB2.txt"}, nullptr, ""},
    // a fullwidth solidus is a character of the name, not a separator
    WideCase{"fullwidth_solidus", "a\xEF\xBC\x8F" "b.txt", {"a\xEF\xBC\x8F" "b.txt"}, nullptr, ""},
    // the checks of every name, on the wide name
    WideCase{"device", "\xE4\xB8\xAD/nul.txt", {}, UNSAFE_SUFFIX, "?/nul.txt"},
    WideCase{"superscript_port", "\xE4\xB8\xAD/COM\xC2\xB2.txt", {}, UNSAFE_SUFFIX, "?/COM\xB2.txt"},
    WideCase{"colon", "\xE4\xB8\xAD:x", {}, UNSAFE_SUFFIX, "?:x"},
    WideCase{"parent", "\xE4\xB8\xAD/../../x", {}, UNSAFE_SUFFIX, "?/../../x"},
    WideCase{"parent_blank", ".. /\xE4\xB8\xAD", {}, UNSAFE_SUFFIX, ".. /?"},
    WideCase{"dots_last", "\xE4\xB8\xAD/..", {}, UNSAFE_SUFFIX, "?/.."},
    // what no system can name stays refused
    WideCase{"outside_the_plane", "\xE4\xB8\xAD\xF0\x9F\x98\x80", {}, NOT_ANSI_SUFFIX, "??"},
    WideCase{"malformed", "\xE4\xB8\xAD\xC0\xAF", {}, NOT_ANSI_SUFFIX, "??"}),
    [](const ::testing::TestParamInfo<WideCase>& info) { return std::string(info.param.what); });

class WideNameRuns : public EngineTest {
protected:
    const std::string name = "\xE4\xB8\xAD/\xD0\xB8.txt";   // folder and file the code page lacks

    void SetUp() override {
        EngineTest::SetUp();
        ZipEntry e = file(name, "new");
        e.flags = ZIP_FLAG_UTF8;
        load_ok(image_of({e}));
        host.wide_files = true;
    }
};

TEST_F(WideNameRuns, OverwriteQuestionShowsTheNameWithQuestionMarks) {
    std::filesystem::create_directories(out("\xE4\xB8\xAD"));
    write_file(out(name), to_bytes("old"));
    for (int answer : {SYS_IDNO, SYS_IDYES}) {
        host.answers = {answer};
        EXPECT_EQ(run(), 0);
        ASSERT_EQ(host.boxes.size(), 1u);
        EXPECT_EQ(host.boxes[0].text, "File " + shown("?\\?.txt") + " already exists.  Overwrite file?");
        EXPECT_EQ(read_file(out(name)), to_bytes(answer == SYS_IDYES ? "new" : "old"));
        host.boxes.clear();
    }
}

TEST_F(WideNameRuns, FailuresShowTheNameWithQuestionMarks) {
    std::filesystem::create_directories(out());
    host_fail(HOST_CREATE_FOLDER, 1);
    EXPECT_EQ(run(), ABORT_ERROR);
    expect_error("Could not create \"" + shown("?") + "\" - unzip operation cancelled.");
    host.fail_at[HOST_CREATE_FOLDER] = 0;
    host.boxes.clear();
    host_fail(HOST_CREATE, 1);
    EXPECT_EQ(run(), ABORT_ERROR);
    expect_error("Can't create output file: " + shown("?\\?.txt"));
}

}  // namespace
