// Entry extraction: folders and paths, the overwrite question, time stamps, data
// descriptors, methods, CRC-32 comparison and the failures of the file system.
#include <limits.h>
#include <stdio.h>
#include <stdlib.h>
#include <unistd.h>

#include <algorithm>
#include <filesystem>
#include <functional>
#include <optional>
#include <set>

#include "core/state.h"
#include "engine_fixture.h"
#include "extract/stream.h"
#include "startup/startup.h"
#include "ui/progress_host.h"
#include "ui/ui.h"

namespace {

std::string hex8(uint32_t value) {
    char text[16];
    snprintf(text, sizeof text, "%08x", value);
    return text;
}

std::string real_path(const std::string& path) {
    return std::filesystem::canonical(path).string();
}

class EntryTest : public EngineTest {};

// ---- folders and paths ---------------------------------------------------------------

struct FolderCase {
    const char* what;
    std::vector<std::string> names;
    std::set<std::string> tree;   // under the destination afterwards
};
ROW_PRINTS_ITS_NAME(FolderCase)

class Folders : public EntryTest, public ::testing::WithParamInterface<FolderCase> {};

TEST_P(Folders, AreCreatedAsNeeded) {
    const FolderCase& c = GetParam();
    std::vector<ZipEntry> entries;
    for (const auto& name : c.names) entries.push_back(file(name, name.back() == '/' || name.back() == '\\' ? "" : "data"));
    EXPECT_EQ(extract(image_of(entries)), 0);
    EXPECT_TRUE(host.boxes.empty()) << host.boxes[0].text;
    EXPECT_EQ(tree(out()), c.tree);
}

INSTANTIATE_TEST_SUITE_P(Names, Folders, ::testing::Values(
    // a folder entry creates the folder and the destination
    FolderCase{"folder", {"docs/"}, {"docs/"}},
    FolderCase{"folder_backslash", {"docs\\"}, {"docs/"}},
    FolderCase{"nested_folder", {"docs/a/b/"}, {"docs/", "docs/a/", "docs/a/b/"}},
    // a file entry creates the folders on its path
    FolderCase{"file_in_folders", {"docs/a/b.txt"}, {"docs/", "docs/a/", "docs/a/b.txt"}},
    FolderCase{"stored_backslashes", {"docs\\a\\b.txt"}, {"docs/", "docs/a/", "docs/a/b.txt"}},
    FolderCase{"mixed", {"docs/a\\b.txt"}, {"docs/", "docs/a/", "docs/a/b.txt"}},
    // existing folders are used as they are
    FolderCase{"folder_then_files", {"docs/", "docs/x.txt", "docs/y.txt"},
               {"docs/", "docs/x.txt", "docs/y.txt"}},
    // one leading separator is dropped
    FolderCase{"leading_slash", {"/lead.txt"}, {"lead.txt"}},
    FolderCase{"leading_backslash", {"\\sub\\lead.txt"}, {"sub/", "sub/lead.txt"}}),
    [](const ::testing::TestParamInfo<FolderCase>& info) { return std::string(info.param.what); });

TEST_F(EntryTest, DestinationWithAFinalSeparatorGetsNoSecondOne) {
    load_ok(image_of({file("docs/a.txt", "a")}));
    host_fail(HOST_CREATE, 1);
    EXPECT_EQ(run(out() + "\\"), ABORT_ERROR);
    expect_error("Can't create output file: " + win(out()) + "\\docs\\a.txt");
}

// The target path the messages show has backslashes only.
TEST_F(EntryTest, TargetPathIsWrittenWithBackslashes) {
    load_ok(image_of({file("docs/a/b.txt", "b")}));
    host_fail(HOST_CREATE, 1);
    EXPECT_EQ(run(), ABORT_ERROR);
    expect_error("Can't create output file: " + win(out()) + "\\docs\\a\\b.txt");
    EXPECT_TRUE(is_folder(out("docs/a")));   // the folders came first
}

TEST_F(EntryTest, FolderEntryWithDataSkipsItAndGoesOn) {
    ZipEntry folder = file("docs/", "some data that belongs to no file");
    ZipEntry folder2 = file("more/", "more data");
    folder2.uncompressed_size = 0;   // compressed data, no uncompressed size
    EXPECT_EQ(extract(image_of({folder, folder2, file("next.txt", "next")})), 0);
    EXPECT_TRUE(host.boxes.empty()) << host.boxes[0].text;
    EXPECT_EQ(tree(out()), (std::set<std::string>{"docs/", "more/", "next.txt"}));
    EXPECT_EQ(session.files_done, 1u);
}

TEST_F(EntryTest, StatusLineShowsFilesWithDataOnly) {
    EXPECT_EQ(extract(image_of({file("docs/", ""), file("empty.txt", ""), file("docs/b.txt", "b")})), 0);
    std::vector<std::string> texts;
    for (const auto& call : progress_record.calls)
        if (call.kind == ProgressCall::STATUS) texts.push_back(call.text);
    EXPECT_EQ(texts, (std::vector<std::string>{"Unzipping b.txt"}));
    EXPECT_EQ(session.files_done, 2u);
}

TEST_F(EntryTest, EmptyEntryGivesAnEmptyFileWithItsTime) {
    ZipEntry e = file("empty.txt", "");
    e.time = dos_time(8, 15, 20);
    EXPECT_EQ(extract(image_of({e})), 0);
    EXPECT_TRUE(exists(out("empty.txt")));
    EXPECT_TRUE(read_file(out("empty.txt")).empty());
    ASSERT_EQ(host.stamps.size(), 1u);
    EXPECT_EQ(host.stamps[0].time, dos_time(8, 15, 20));
    EXPECT_EQ(session.files_done, 1u);
}

TEST_F(EntryTest, DeflatedEntriesExtract) {
    Bytes text;
    for (int i = 0; i < 20000; ++i) {
        std::string line = "line " + std::to_string(i) + " of a longer text\n";
        text.insert(text.end(), line.begin(), line.end());
    }
    ZipEntry big{"text.txt", text};
    big.method = 8;
    ZipEntry small = file("small.txt", "tiny");
    small.method = 8;
    EXPECT_EQ(extract(image_of({big, small})), 0);
    EXPECT_TRUE(host.boxes.empty()) << host.boxes[0].text;
    EXPECT_EQ(read_file(out("text.txt")), text);
    EXPECT_EQ(read_file(out("small.txt")), to_bytes("tiny"));
}

TEST_F(EntryTest, ExtraFieldIsPassedOverUnread) {
    ZipEntry stored = file("a.txt", "after an extra field");
    stored.extra = to_bytes(std::string("UT\x05\x00\x01PK\x03\x04", 9));   // with a record signature inside
    ZipEntry deflated{"b.txt", Bytes(3000, 'b')};
    deflated.method = 8;
    deflated.extra = Bytes(300, 0x55);
    EXPECT_EQ(extract(image_of({stored, deflated})), 0);
    EXPECT_TRUE(host.boxes.empty()) << host.boxes[0].text;
    EXPECT_EQ(read_file(out("a.txt")), to_bytes("after an extra field"));
    EXPECT_EQ(read_file(out("b.txt")), Bytes(3000, 'b'));
}

// ---- the overwrite question ----------------------------------------------------------

struct OverwriteCase {
    const char* what;
    bool overwrite;     // replace without asking
    int answer;         // to the question, when asked
    int code;
    bool asked;
    std::string old_file_afterwards;   // what the existing file holds
    bool next_extracted;
};
ROW_PRINTS_ITS_NAME(OverwriteCase)

class Overwrite : public EntryTest, public ::testing::WithParamInterface<OverwriteCase> {};

TEST_P(Overwrite, AsksBeforeReplacing) {
    const OverwriteCase& c = GetParam();
    load_ok(image_of({file("a.txt", "new contents"), file("next.txt", "next")}));
    std::filesystem::create_directories(out());
    write_file(out("a.txt"), to_bytes("old"));
    session.overwrite = c.overwrite;
    host.answers.push_back(c.answer);
    EXPECT_EQ(run(), c.code);
    if (c.asked) {
        ASSERT_EQ(host.boxes.size(), 1u);
        EXPECT_EQ(host.boxes[0].text, "File " + shown("a.txt") + " already exists.  Overwrite file?");
        EXPECT_EQ(host.boxes[0].title, TITLE);
        EXPECT_EQ(host.boxes[0].type, uint32_t{SYS_MB_YESNOCANCEL});
        EXPECT_EQ(host.boxes[0].owner, DIALOG);
    } else {
        EXPECT_TRUE(host.boxes.empty());
    }
    EXPECT_EQ(read_file(out("a.txt")), to_bytes(c.old_file_afterwards));
    EXPECT_EQ(exists(out("next.txt")), c.next_extracted);
}

INSTANTIATE_TEST_SUITE_P(Answers, Overwrite, ::testing::Values(
    // Yes replaces the file
    OverwriteCase{"yes", false, SYS_IDYES, 0, true, "new contents", true},
    // No skips the data and goes on with the next record
    OverwriteCase{"no", false, SYS_IDNO, 0, true, "old", true},
    // Cancel ends the run, leaving the file untouched
    OverwriteCase{"cancel", false, SYS_IDCANCEL, ABORT_CANCEL, true, "old", false},
    // with overwrite set there is no question
    OverwriteCase{"overwrite", true, SYS_IDNO, 0, false, "new contents", true}),
    [](const ::testing::TestParamInfo<OverwriteCase>& info) { return std::string(info.param.what); });

TEST_F(EntryTest, SkippedDeflatedEntryIsPassedOverWhole) {
    ZipEntry big{"big.txt", Bytes(50000, 'q')};
    big.method = 8;
    big.descriptor = Descriptor::real_sizes;
    load_ok(image_of({big, file("next.txt", "next")}));
    std::filesystem::create_directories(out());
    write_file(out("big.txt"), to_bytes("old"));
    host.answers.push_back(SYS_IDNO);
    EXPECT_EQ(run(), 0);
    EXPECT_EQ(read_file(out("big.txt")), to_bytes("old"));
    EXPECT_EQ(read_file(out("next.txt")), to_bytes("next"));
    EXPECT_EQ(session.files_done, 1u);
}

TEST_F(EntryTest, ExistingFolderOfTheFileNameIsAskedAboutThenCannotBeCreated) {
    load_ok(image_of({file("a.txt", "x")}));
    std::filesystem::create_directories(out("a.txt"));
    host.answers.push_back(SYS_IDYES);
    EXPECT_EQ(run(), ABORT_ERROR);
    ASSERT_EQ(host.boxes.size(), 2u);
    EXPECT_EQ(host.boxes[0].text, "File " + shown("a.txt") + " already exists.  Overwrite file?");
    EXPECT_EQ(host.boxes[1].text, "Can't create output file: " + shown("a.txt"));
}

// The meter moves with every progress step that a block completes; the question shows
// it once more, with every full block written so far.
TEST_F(EntryTest, QuestionBringsTheMeterUpToDate) {
    load_ok(image_of({{"big.bin", pattern(2 * IO_BLOCK_SIZE)}, file("a.txt", "new")}));
    std::filesystem::create_directories(out());
    write_file(out("a.txt"), to_bytes("old"));
    meter_visible = true;
    host.answers.push_back(SYS_IDYES);
    EXPECT_EQ(run(), 0);
    const uint32_t total = 2 * IO_BLOCK_SIZE + 3;
    const uint32_t steps = 2 * IO_BLOCK_SIZE / PROGRESS_STEP;
    ASSERT_EQ(progress_record.calls.size(), 2 * steps + 2);
    for (uint32_t i = 0; i <= steps; i++) {
        const ProgressCall& show = progress_record.calls[2 * i];
        EXPECT_EQ(show.kind, ProgressCall::SHOW);
        EXPECT_EQ(show.percent, std::min(i + 1, steps) * PROGRESS_STEP * 100u / total);
        EXPECT_EQ(progress_record.calls[2 * i + 1].kind, ProgressCall::REPAINT);
    }
}

// ---- time stamps ---------------------------------------------------------------------

struct TimeCase {
    const char* what;
    uint16_t time, date;                     // in the header
    uint16_t stamped_time, stamped_date;     // given to the file
};
ROW_PRINTS_ITS_NAME(TimeCase)

class Times : public EntryTest, public ::testing::WithParamInterface<TimeCase> {};

TEST_P(Times, AreClampedFieldByField) {
    const TimeCase& c = GetParam();
    ZipEntry e = file("t.txt", "time");
    e.time = c.time;
    e.date = c.date;
    EXPECT_EQ(extract(image_of({e})), 0);
    ASSERT_EQ(host.stamps.size(), 1u);
    EXPECT_EQ(host.stamps[0].path, real_path(out("t.txt")));
    EXPECT_EQ(host.stamps[0].time, c.stamped_time);
    EXPECT_EQ(host.stamps[0].date, c.stamped_date);
}

uint16_t raw_time(unsigned h, unsigned m, unsigned s2) { return static_cast<uint16_t>(h << 11 | m << 5 | s2); }
uint16_t raw_date(unsigned y, unsigned m, unsigned d) { return static_cast<uint16_t>(y << 9 | m << 5 | d); }

INSTANTIATE_TEST_SUITE_P(Fields, Times, ::testing::Values(
    // valid values stay
    TimeCase{"valid", raw_time(12, 30, 5), raw_date(21, 6, 15), raw_time(12, 30, 5), raw_date(21, 6, 15)},
    // 24:60:62 becomes 23:59:58
    TimeCase{"time_over", raw_time(24, 60, 31), raw_date(21, 6, 15), raw_time(23, 59, 29), raw_date(21, 6, 15)},
    // the largest values the fields hold
    TimeCase{"time_max", raw_time(31, 63, 31), raw_date(21, 6, 15), raw_time(23, 59, 29), raw_date(21, 6, 15)},
    // the last valid values stay
    TimeCase{"time_edge", raw_time(23, 59, 29), raw_date(21, 12, 31), raw_time(23, 59, 29), raw_date(21, 12, 31)},
    // day 0 and month 13 become day 1 of month 12 of the same year
    TimeCase{"date_over", raw_time(1, 2, 3), raw_date(30, 13, 0), raw_time(1, 2, 3), raw_date(30, 12, 1)},
    // month 0 becomes 1; month 15 becomes 12; the year is kept
    TimeCase{"month_zero", raw_time(0, 0, 0), raw_date(127, 0, 9), raw_time(0, 0, 0), raw_date(127, 1, 9)},
    TimeCase{"month_max", raw_time(0, 0, 0), raw_date(0, 15, 31), raw_time(0, 0, 0), raw_date(0, 12, 31)}),
    [](const ::testing::TestParamInfo<TimeCase>& info) { return std::string(info.param.what); });

// ---- data descriptors ----------------------------------------------------------------

TEST_F(EntryTest, DescriptorAfterRealSizesIsPassedOver) {
    ZipEntry stored = file("a.txt", "stored with descriptor");
    stored.descriptor = Descriptor::real_sizes;
    ZipEntry deflated{"b.txt", Bytes(10000, 'b')};
    deflated.method = 8;
    deflated.descriptor = Descriptor::real_sizes;
    EXPECT_EQ(extract(image_of({stored, deflated, file("c.txt", "c")})), 0);
    EXPECT_TRUE(host.boxes.empty()) << host.boxes[0].text;
    EXPECT_EQ(read_file(out("a.txt")), to_bytes("stored with descriptor"));
    EXPECT_EQ(read_file(out("b.txt")), Bytes(10000, 'b'));
    EXPECT_EQ(read_file(out("c.txt")), to_bytes("c"));
}

// Zero sizes in the header: an empty file that passes its CRC-32 (0 against 0); the next
// signature is then read from inside the entry's data.
TEST_F(EntryTest, DescriptorAfterZeroSizesGivesAnEmptyFileThenABadHeader) {
    ZipEntry e = file("a.txt", "the real data of this entry, longer than a descriptor");
    e.descriptor = Descriptor::zero_sizes;
    EXPECT_EQ(extract(image_of({e, file("b.txt", "b")})), ABORT_ERROR);
    expect_error(BAD_HEADER);
    EXPECT_TRUE(exists(out("a.txt")));
    EXPECT_TRUE(read_file(out("a.txt")).empty());
    EXPECT_EQ(host.stamps.size(), 1u);
    EXPECT_FALSE(exists(out("b.txt")));
}

// ---- CRC-32 and methods --------------------------------------------------------------

TEST_F(EntryTest, BadCrcNamesBothValuesInLowerCaseHex) {
    Bytes data = to_bytes("contents whose CRC-32 is not the stored one");
    ZipEntry bad{"docs/bad.txt", data};
    bad.crc = 0x0000ABCD;
    EXPECT_EQ(extract(image_of({bad, file("next.txt", "n")})), ABORT_ERROR);
    expect_error("ZIP damaged: file " + shown("docs\\bad.txt") + ": Bad CRC " + hex8(crc_of(data)) +
                 " (should be 0000abcd).  Possible cause: file transfer error.");
    EXPECT_EQ(read_file(out("docs/bad.txt")), data);   // complete, closed, with its time
    EXPECT_EQ(host.stamps.size(), 1u);
    EXPECT_FALSE(exists(out("next.txt")));
}

TEST_F(EntryTest, BadCrcOfADeflatedEntry) {
    Bytes data(30000, 'z');
    ZipEntry bad{"z.txt", data};
    bad.method = 8;
    bad.crc = 0xFEDCBA98;
    EXPECT_EQ(extract(image_of({bad})), ABORT_ERROR);
    expect_error("ZIP damaged: file " + shown("z.txt") + ": Bad CRC " + hex8(crc_of(data)) +
                 " (should be fedcba98).  Possible cause: file transfer error.");
}

// The decoder stops at the first bad block: the full windows handed over before it are
// in the file, which ends the run as damaged data, without its stored time.
TEST_F(EntryTest, DamagedDeflateDataIsADataError) {
    Bytes data = pattern(80000, 5);
    Bytes stream;
    for (size_t at = 0; at < data.size(); at += 40000) {
        stream.push_back(0x00);                      // not final, stored, padded to the byte
        put16(stream, 40000);                        // LEN
        put16(stream, static_cast<uint16_t>(~40000));   // NLEN
        stream.insert(stream.end(), data.begin() + at, data.begin() + at + 40000);
    }
    stream.push_back(0x07);                          // final, block type 3: reserved
    ZipEntry e{"damaged.bin", data};
    e.method = 8;
    e.payload = stream;
    EXPECT_EQ(extract(image_of({e})), ABORT_ERROR);
    expect_error(read_error_text(READ_DAMAGED_DATA));
    EXPECT_EQ(read_file(out("damaged.bin")), Bytes(data.begin(), data.begin() + 65536));
    EXPECT_TRUE(host.stamps.empty());
}

// Output shorter than the header declares is damaged, also when the CRC-32 is that of what
// was written: a deflate stream whose last block is not marked final, and one that ends
// early; the next entry is not reached.
TEST_F(EntryTest, ShortOutputIsADataErrorWhateverTheCrc) {
    Bytes data = to_bytes("the whole of what the stream holds");
    Bytes not_final;
    not_final.push_back(0x00);                                     // not final, stored
    put16(not_final, static_cast<uint16_t>(data.size()));          // LEN
    put16(not_final, static_cast<uint16_t>(~data.size()));         // NLEN
    not_final.insert(not_final.end(), data.begin(), data.end());
    ZipEntry no_final_block{"a.txt", data};
    no_final_block.method = 8;
    no_final_block.payload = not_final;
    ZipEntry ends_early{"a.txt", data};
    ends_early.method = 8;
    ends_early.uncompressed_size = static_cast<uint32_t>(data.size() + 1);
    for (const ZipEntry& e : {no_final_block, ends_early}) {
        SCOPED_TRACE(e.payload ? "no final block" : "declared size larger");
        EXPECT_EQ(extract(image_of({e, file("next.txt", "n")})), ABORT_ERROR);
        expect_error(read_error_text(READ_DAMAGED_DATA));
        EXPECT_TRUE(host.stamps.empty());
        EXPECT_FALSE(exists(out("next.txt")));
        unload();
        std::filesystem::remove_all(out());
        host_reset();
    }
}

// ---- an entry that cannot be read empties nothing ----------------------------------------

struct UnreadableCase {
    const char* what;
    std::optional<uint32_t> compressed_size;   // in the local header
    uint16_t extra_length;                     // written over the header's field (0: kept)
    bool cut_in_descriptor;                    // the file ends inside the data descriptor
};
ROW_PRINTS_ITS_NAME(UnreadableCase)

class Unreadable : public EntryTest, public ::testing::WithParamInterface<UnreadableCase> {};

// An existing file is replaced only when the entry lies within the archive file: else the
// read error comes first, and nothing is created or truncated.
TEST_P(Unreadable, EntryEmptiesNoExistingFile) {
    const UnreadableCase& c = GetParam();
    ZipEntry e{"a.txt", pattern(3000)};
    e.method = ZIP_METHOD_DEFLATED;   // stored data must be as long as the file anyway
    e.compressed_size = c.compressed_size;
    if (c.cut_in_descriptor) e.descriptor = Descriptor::real_sizes;
    ZipWriter kept;
    SfxImage image = image_with([&](ZipWriter& w) {
        w.local(e).local(file("b.txt", "b")).central().end();
        kept = w;
    }, SFX_OVERWRITE);
    size_t header = image.config.zip_data_offset + kept.marks[0].header;
    if (c.extra_length) {
        image.bytes[header + LOC_EXTRA_LENGTH] = static_cast<uint8_t>(c.extra_length);
        image.bytes[header + LOC_EXTRA_LENGTH + 1] = static_cast<uint8_t>(c.extra_length >> 8);
    }
    if (c.cut_in_descriptor) {
        image.bytes.resize(image.config.zip_data_offset + kept.marks[0].data_end + 8);
        image.config.end_record_offset = 0;
    }
    load_ok(image);
    std::filesystem::create_directories(out());
    write_file(out("a.txt"), to_bytes("old"));
    session.overwrite = true;
    EXPECT_EQ(run(), ABORT_ERROR);
    expect_error(read_error_text(READ_DATA));
    EXPECT_EQ(read_file(out("a.txt")), to_bytes("old"));
    EXPECT_EQ(tree(out()), std::set<std::string>{"a.txt"});
}

INSTANTIATE_TEST_SUITE_P(Entries, Unreadable, ::testing::Values(
    UnreadableCase{"data_past_the_end", 100000u, 0, false},
    UnreadableCase{"size_all_ones", 0xFFFFFFFFu, 0, false},
    UnreadableCase{"extra_field_all_ones", std::nullopt, 0xFFFF, false},
    UnreadableCase{"descriptor_cut_off", std::nullopt, 0, true}),
    [](const ::testing::TestParamInfo<UnreadableCase>& info) { return std::string(info.param.what); });

TEST_F(EntryTest, DecoderOutOfMemoryEndsTheRun) {
    ZipEntry e{"d.txt", Bytes(5000, 'd')};
    e.method = 8;
    load_ok(image_of({e}));
    host_fail(HOST_ALLOC, 1, true);
    EXPECT_EQ(run(), ABORT_ERROR);
    expect_error("not enough memory");
    EXPECT_TRUE(exists(out("d.txt")));
    EXPECT_TRUE(read_file(out("d.txt")).empty());
    EXPECT_TRUE(host.stamps.empty());
}

struct MethodCase {
    const char* what;
    uint16_t method;
    size_t size;
    bool refused;
};
ROW_PRINTS_ITS_NAME(MethodCase)

class Methods : public EntryTest, public ::testing::WithParamInterface<MethodCase> {};

TEST_P(Methods, OnlyStoredAndDeflatedHaveData) {
    const MethodCase& c = GetParam();
    ZipEntry e{"m.bin", Bytes(c.size, 'm')};
    e.method = c.method;
    int code = extract(image_of({e}));
    if (c.refused) {
        EXPECT_EQ(code, ABORT_ERROR);
        expect_error(BAD_METHOD);
        EXPECT_FALSE(exists(out("m.bin")));   // refused before the file is created
    } else {
        EXPECT_EQ(code, 0);
        EXPECT_TRUE(host.boxes.empty()) << host.boxes[0].text;
        EXPECT_TRUE(exists(out("m.bin")));   // read_file answers a missing file as empty
        EXPECT_EQ(read_file(out("m.bin")), Bytes(c.size, 'm'));
    }
}

INSTANTIATE_TEST_SUITE_P(Methods, Methods, ::testing::Values(
    MethodCase{"stored", 0, 10, false},
    MethodCase{"deflated", 8, 10, false},
    // another method with data is refused
    MethodCase{"shrunk", 1, 10, true},
    MethodCase{"method_12", 12, 10, true},
    // ... but not for an entry without data
    MethodCase{"method_12_empty", 12, 0, false}),
    [](const ::testing::TestParamInfo<MethodCase>& info) { return std::string(info.param.what); });

// An entry that cannot be unpacked leaves the file it would replace as it was, with
// overwriting on and with the question answered Yes; plain and encrypted.
TEST_F(EntryTest, UnsupportedMethodKeepsTheFileItWouldReplace) {
    for (bool overwrite : {true, false}) {
        for (const char* password : {"", "pw"}) {
            SCOPED_TRACE(std::string(overwrite ? "overwrite" : "asked") + " " + password);
            ZipEntry e{"keep.txt", Bytes(100, 'n')};
            e.method = 99;
            e.password = password;
            load_ok(image_of({e}));
            if (*password) set_password(password);
            std::filesystem::create_directories(out());
            write_file(out("keep.txt"), to_bytes("precious"));
            session.overwrite = overwrite;
            host.answers = {SYS_IDYES};
            EXPECT_EQ(run(), ABORT_ERROR);
            EXPECT_EQ(host.boxes.back().text, BAD_METHOD);
            EXPECT_EQ(read_file(out("keep.txt")), to_bytes("precious"));
            unload();
            host_reset();
        }
    }
}

// ---- failures of the file system -----------------------------------------------------

TEST_F(EntryTest, OutputThatCannotBeCreated) {
    load_ok(image_of({file("a.txt", "a"), file("b.txt", "b")}));
    host_fail(HOST_CREATE, 2);
    EXPECT_EQ(run(), ABORT_ERROR);
    expect_error("Can't create output file: " + shown("b.txt"));
    EXPECT_TRUE(exists(out("a.txt")));
    EXPECT_FALSE(exists(out("b.txt")));
}

TEST_F(EntryTest, FolderThatCannotBeCreated) {
    load_ok(image_of({file("top.txt", "t"), file("docs/a/b.txt", "b")}));
    std::filesystem::create_directories(out());
    host_fail(HOST_CREATE_FOLDER, 2);   // docs is the first, a the second
    EXPECT_EQ(run(), ABORT_ERROR);
    expect_error("Could not create \"" + win(out()) + "\\docs\\a\" - unzip operation cancelled.");
    EXPECT_EQ(tree(out()), (std::set<std::string>{"top.txt", "docs/"}));
}

TEST_F(EntryTest, DestinationThatCannotBeCreated) {
    load_ok(image_of({file("a.txt", "a")}));
    std::string destination = path("missing/deeper");
    host_fail(HOST_CREATE_FOLDER, 1, true);
    EXPECT_EQ(run(destination), ABORT_ERROR);
    expect_error("Could not create \"" + win(path("missing")) + "\" - unzip operation cancelled.");
}

struct DriveCase {
    const char* what;
    std::optional<uint32_t> type;   // GetDriveTypeA of Q:\ (none: not known to the system)
    std::string text;
};
ROW_PRINTS_ITS_NAME(DriveCase)

class Drives : public EntryTest, public ::testing::WithParamInterface<DriveCase> {};

// Run from inside the temporary folder, so that nothing can land anywhere else.
TEST_P(Drives, AreTestedBeforeAnyFolderIsMade) {
    const DriveCase& c = GetParam();
    load_ok(image_of({file("x/a.txt", "a")}));
    if (c.type) host.drive_types['Q'] = *c.type;
    char previous[PATH_MAX];
    ASSERT_NE(getcwd(previous, sizeof previous), nullptr);
    ASSERT_EQ(chdir(dir.c_str()), 0);
    int code = run("q:\\dest");
    ASSERT_EQ(chdir(previous), 0);
    EXPECT_EQ(code, ABORT_ERROR);
    expect_error(c.text);
    EXPECT_FALSE(exists(path("q:")));   // the bare drive is never created
}

INSTANTIATE_TEST_SUITE_P(Types, Drives, ::testing::Values(
    // type not determinable
    DriveCase{"unknown", 0u, "Drive q is not a valid drive, unzip operation cancelled."},
    // no root folder
    DriveCase{"no_root", 1u, "Drive q is not a valid drive, unzip operation cancelled."},
    DriveCase{"missing", std::nullopt, "Drive q is not a valid drive, unzip operation cancelled."},
    // a fixed drive: the folders after the drive are made (and fail here)
    DriveCase{"fixed", 3u, "Could not create \"q:\\dest\" - unzip operation cancelled."}),
    [](const ::testing::TestParamInfo<DriveCase>& info) { return std::string(info.param.what); });

// A network path: neither the server nor the share is tested or created; the first
// folder tried is the one after the share. (On this host such a path would name the root
// folder, so every creation is made to fail.)
TEST_F(EntryTest, NetworkPathNeverCreatesServerOrShare) {
    load_ok(image_of({file("a.txt", "a")}));
    host_fail(HOST_CREATE_FOLDER, 1, true);
    host_fail(HOST_CREATE, 1, true);
    EXPECT_EQ(run("\\\\server\\share\\x"), ABORT_ERROR);
    expect_error("Could not create \"\\\\server\\share\\x\" - unzip operation cancelled.");
    EXPECT_EQ(host.calls[HOST_CREATE_FOLDER], 1);
}

TEST_F(EntryTest, FileDirectlyOnAShareMakesNoFolder) {
    load_ok(image_of({file("a.txt", "a")}));
    host_fail(HOST_CREATE_FOLDER, 1, true);
    host_fail(HOST_CREATE, 1, true);
    EXPECT_EQ(run("\\\\server\\share"), ABORT_ERROR);
    expect_error("Can't create output file: \\\\server\\share\\a.txt");
    EXPECT_EQ(host.calls[HOST_CREATE_FOLDER], 0);
}

}  // namespace
