// Spanned sets: volume labels, the disk prompts, and archives cut over several volumes,
// run against a scripted drive whose disk (label and volume files) is swapped while a
// prompt is open.
#include <algorithm>
#include <filesystem>
#include <optional>

#include "core/state.h"
#include "engine_fixture.h"
#include "extract/extract.h"
#include "extract/extract_internal.h"
#include "extract/stream.h"
#include "extract/volumes.h"
#include "startup/startup.h"
#include "ui/ui.h"

namespace {

// ---- labels ------------------------------------------------------------------------------

struct LabelCase {
    const char* what;
    std::optional<std::string> label;   // none: the label cannot be read
    int32_t disk;                       // -1: no disk number
};
ROW_PRINTS_ITS_NAME(LabelCase)

class LabelForms : public EngineTest, public ::testing::WithParamInterface<LabelCase> {};

TEST_P(LabelForms, GiveTheDiskNumber) {
    const LabelCase& c = GetParam();
    if (c.label) host.labels['A'] = *c.label;
    EXPECT_EQ(volume_disk_number("A:"), c.disk);
}

INSTANTIATE_TEST_SUITE_P(Spanned, LabelForms, ::testing::Values(
    LabelCase{"blank_and_three_digits", "PKBACK# 001", 1},
    LabelCase{"full_stop", "PKBACK#.002", 2},
    LabelCase{"letter_after_the_digits", "PKBACK# 003A", 3},
    LabelCase{"more_digits", "PKBACK# 1234", 1234},
    LabelCase{"no_leading_zeros", "PKBACK# 7", 7},
    LabelCase{"blanks_before_the_digits", "PKBACK#   12", 12},
    LabelCase{"text_before_the_digits", "PKBACK# disk 4", 4},
    LabelCase{"disk_zero", "PKBACK# 000", 0},
    LabelCase{"sixteen_bits_wrap", "PKBACK# 65537", 1},
    // the separator is searched from the label's start, also past the prefix
    LabelCase{"separator_after_more_text", "PKBACK#X 5", 5},
    LabelCase{"prefix_alone", "PKBACK#", -1},
    LabelCase{"no_separator", "PKBACK#001", -1},
    // a separator followed by no digit at all is no valid label (not disk 0)
    LabelCase{"separator_and_no_digit", "PKBACK# A", -1},
    LabelCase{"separator_at_the_end", "PKBACK# ", -1},
    LabelCase{"lower_case_prefix", "pkback# 001", -1},
    LabelCase{"other_prefix", "PKBACKX 001", -1},
    LabelCase{"empty_label", "", -1},
    LabelCase{"unreadable_label", std::nullopt, -1},
    LabelCase{"longest_label", "PKBACK# " + std::string(22, '0') + "9", 9},   // 31 characters
    LabelCase{"label_too_long_to_read", "PKBACK# " + std::string(23, '0') + "9", -1}));

// ---- the scripted drive --------------------------------------------------------------------

const char INSERT[] = "Please insert disk %d in drive /:.";   // the host's "drive" of /tmp/...
const char BAD_LABEL[] =
    "The disk in the drive appears to be\nmissing or has an incorrect label.\nInsert disk number %d.";

std::string text_of(const char* format, int disk) {
    char text[200];
    snprintf(text, sizeof text, format, disk);
    return text;
}

// A disk: its label (none: unreadable) and the files on it.
struct Disk {
    std::optional<std::string> label;
    std::map<std::string, Bytes> files;
};

class SpannedTest : public EngineTest {
protected:
    void SetUp() override {
        EngineTest::SetUp();
        if (HasFatalFailure()) return;
        std::filesystem::create_directory(drive());
        host.on_box = [this](const HostBox& box) {
            bool disk_prompt = box.type == SYS_MB_OKCANCEL ||
                               box.type == (SYS_MB_ABORTRETRYIGNORE | SYS_MB_ICONQUESTION);
            if (disk_prompt) EXPECT_EQ(archive_stream.file, 0) << "a volume is open at a disk prompt";
            if (swaps.empty()) {
                // a disk prompt the script does not expect ends the run
                if (disk_prompt && host.answers.empty())
                    host.answers.push_back(box.type == SYS_MB_OKCANCEL ? SYS_IDCANCEL : SYS_IDABORT);
                return;
            }
            int next = swaps.front();
            swaps.pop_front();
            if (next > 0) insert(disks[static_cast<size_t>(next - 1)]);
            if (next < 0) insert(Disk());
        };
    }

    std::string drive() const { return path("drive"); }

    // Puts a disk into the drive: the files of the one before go, its label with them.
    void insert(const Disk& disk) {
        for (const auto& entry : std::filesystem::directory_iterator(drive()))
            std::filesystem::remove(entry.path());
        for (const auto& file : disk.files) write_file(drive() + "/" + file.first, file.second);
        if (disk.label) host.labels['/'] = *disk.label;
        else host.labels.erase('/');
    }

    // The disks of a set whose ZIP data `zip` (from its spanning signature on) ends a
    // volume at each of `cuts`, with .EXE or .ZIP volumes and the labels PKBACK# 001, ...
    void make_set(const Bytes& zip, const std::vector<size_t>& cuts, bool exe_names,
                  std::optional<Bytes> header = std::nullopt) {
        std::vector<Bytes> parts;
        size_t from = 0;
        for (size_t cut : cuts) {
            parts.emplace_back(zip.begin() + static_cast<ptrdiff_t>(from), zip.begin() + static_cast<ptrdiff_t>(cut));
            from = cut;
        }
        parts.emplace_back(zip.begin() + static_cast<ptrdiff_t>(from), zip.end());
        SfxLayout layout;
        layout.header = header;
        layout.flags = SFX_SPANNED | (exe_names ? SFX_SPAN_EXE : 0);
        if (exe_names) layout.zip = parts[0];
        layout.total_size = total_size;
        program = build_sfx(layout);
        disks.clear();
        for (size_t i = 0; i < parts.size(); ++i) {
            Disk disk;
            disk.label = text_of("PKBACK# %03d", static_cast<int>(i + 1));
            if (i == 0) disk.files["SETUP.EXE"] = program.bytes;
            if (i > 0 || !exe_names) disk.files[exe_names ? "SETUP.EXE" : "SETUP.ZIP"] = parts[i];
            disks.push_back(disk);
        }
    }

    // Disk 1 in the drive, the program loaded from it.
    void load_set() {
        insert(disks[0]);
        load_ok(program, "drive/SETUP.EXE");
    }

    std::vector<std::string> box_texts() const {
        std::vector<std::string> texts;
        for (const HostBox& box : host.boxes) texts.push_back(box.text);
        return texts;
    }
    // One wrong-disk question per disk from `first` to `last`, as a set whose disks carry
    // their labels asks them when each volume ends.
    static std::vector<std::string> inserts(int first, int last) {
        std::vector<std::string> texts;
        for (int disk = first; disk <= last; ++disk) texts.push_back(text_of(INSERT, disk));
        return texts;
    }

    void expect_unpacked(const std::vector<ZipEntry>& entries) {
        for (const ZipEntry& e : entries) {
            if (e.name.back() == '/') {
                EXPECT_TRUE(is_folder(out(e.name))) << e.name;
                continue;
            }
            EXPECT_TRUE(exists(out(e.name))) << e.name;   // read_file: missing reads as empty
            EXPECT_EQ(read_file(out(e.name)), e.data) << e.name;
        }
    }

    SfxImage program;
    std::vector<Disk> disks;
    std::deque<int> swaps;   // at each prompt: the disk to insert (1 = the first), -1 an empty drive, 0 none
    uint32_t total_size = 0;
};

Bytes text_bytes(size_t size) {
    Bytes out;
    for (size_t i = 0; out.size() < size; ++i) {
        std::string line = "line " + std::to_string(i) + " of a text that deflates well\r\n";
        out.insert(out.end(), line.begin(), line.end());
    }
    out.resize(size);
    return out;
}

// ---- the disk prompts ------------------------------------------------------------------------

struct AskCase {
    const char* what;
    int in_drive;                         // the disk in the drive when disk 2 is asked for
    std::optional<std::string> label;     // its label (none: unreadable)
    std::vector<int> swaps;               // at each prompt
    std::vector<int> answers;
    std::vector<std::string> texts;       // the prompts shown
    int code;
    uint16_t current_disk;
    const char* opened;                   // the first bytes of the volume opened
};
ROW_PRINTS_ITS_NAME(AskCase)

class AskForDisk : public SpannedTest, public ::testing::WithParamInterface<AskCase> {};

TEST_P(AskForDisk, AsksUntilTheDiskIsAccepted) {
    const AskCase& c = GetParam();
    prepare_buffers();
    make_set(to_bytes("0123456789ab"), {4, 8}, false);
    disks.push_back(Disk{std::nullopt, disks[2].files});   // disk 4: disk 3's files, no label
    Disk start = disks[static_cast<size_t>(c.in_drive - 1)];
    start.label = c.label;
    insert(start);
    snprintf(startup.module_path, sizeof startup.module_path, "%s", (drive() + "/SETUP.EXE").c_str());
    main_dialog = DIALOG;
    swaps.assign(c.swaps.begin(), c.swaps.end());
    host.answers.assign(c.answers.begin(), c.answers.end());
    archive_stream.current_disk = 1;
    archive_stream.file = sys_open_read(startup.module_path, SYS_SHARE_DENY_WRITE);

    EXPECT_EQ(guarded([] { ask_for_disk(2, false); }), c.code);
    EXPECT_EQ(box_texts(), c.texts);
    for (const HostBox& box : host.boxes) {
        EXPECT_EQ(box.owner, DIALOG);
        EXPECT_EQ(box.title, TITLE);
        bool bad_label = box.text.rfind("The disk", 0) == 0;
        EXPECT_EQ(box.type, bad_label ? uint32_t{SYS_MB_ABORTRETRYIGNORE | SYS_MB_ICONQUESTION}
                                      : uint32_t{SYS_MB_OKCANCEL});
    }
    EXPECT_EQ(archive_stream.current_disk, c.current_disk);
    if (c.code != 0) {
        EXPECT_EQ(archive_stream.file, 0);
        return;
    }
    char bytes[5] = {0};
    EXPECT_EQ(sys_read(archive_stream.file, bytes, 4), 4);
    EXPECT_STREQ(bytes, c.opened);
}

const std::string WRONG_2 = text_of(INSERT, 2), BAD_2 = text_of(BAD_LABEL, 2);
enum { EMPTY = -1, KEEP = 0, UNLABELLED_3 = 4 };

INSTANTIATE_TEST_SUITE_P(Spanned, AskForDisk, ::testing::Values(
    AskCase{"right_disk_in_the_drive", 2, "PKBACK# 002", {}, {}, {}, 0, 2, "4567"},
    // another disk: the question names the wanted disk and the drive; OK reads the label again
    AskCase{"wrong_disk_then_ok", 3, "PKBACK# 003", {2}, {SYS_IDOK}, {WRONG_2}, 0, 2, "4567"},
    AskCase{"wrong_disk_ok_without_change", 1, "PKBACK# 001", {KEEP, 2}, {SYS_IDOK, SYS_IDOK},
            {WRONG_2, WRONG_2}, 0, 2, "4567"},
    AskCase{"wrong_disk_cancel", 1, "PKBACK# 001", {}, {SYS_IDCANCEL}, {WRONG_2}, ABORT_CANCEL, 1, ""},
    // no label that can be read
    AskCase{"unlabelled_abort", 2, std::nullopt, {}, {SYS_IDABORT}, {BAD_2}, ABORT_CANCEL, 1, ""},
    AskCase{"unlabelled_retry_after_the_swap", 2, std::nullopt, {2}, {SYS_IDRETRY}, {BAD_2}, 0, 2,
            "4567"},
    // Ignore takes the disk as disk 2, whatever is on it
    AskCase{"unlabelled_retry_then_ignore", 2, std::nullopt, {EMPTY, UNLABELLED_3},
            {SYS_IDRETRY, SYS_IDIGNORE}, {BAD_2, BAD_2}, 0, 2, "89ab"},
    AskCase{"lower_case_label_ignored", 2, "pkback# 002", {}, {SYS_IDIGNORE}, {BAD_2}, 0, 2, "4567"},
    // Retry reads a valid label of another disk: the wrong-disk question follows
    AskCase{"retry_finds_the_wrong_disk", 2, std::nullopt, {3, 2}, {SYS_IDRETRY, SYS_IDOK},
            {BAD_2, WRONG_2}, 0, 2, "4567"},
    AskCase{"wrong_disk_then_unlabelled_then_abort", 3, "PKBACK# 003", {EMPTY},
            {SYS_IDOK, SYS_IDABORT}, {WRONG_2, BAD_2}, ABORT_CANCEL, 3, ""}));

// Ignore accepts the disk in the drive as the wanted one, whatever is on it: the disk
// count goes on from there.
TEST_F(SpannedTest, IgnoreTakesTheDiskAsTheWantedOneAndTheNextAskedIsTheOneAfter) {
    std::vector<ZipEntry> entries = {{"a.bin", pattern(9000)}};
    ZipWriter w;
    w.signature(ZIP_SIG_SPANNING);
    for (const ZipEntry& e : entries) w.local(e);
    w.central().end();
    total_size = w.total_size;
    make_set(w.bytes(), {w.marks[0].data + 3000, w.marks[0].data + 6000}, false);
    disks[1].label.reset();
    load_set();
    swaps = {2, 0, 3};
    host.answers = {SYS_IDOK, SYS_IDIGNORE, SYS_IDRETRY};
    EXPECT_EQ(run(), 0);
    EXPECT_EQ(box_texts(), (std::vector<std::string>{text_of(INSERT, 2), text_of(BAD_LABEL, 2),
                                                     text_of(BAD_LABEL, 3)}));
    EXPECT_EQ(archive_stream.current_disk, 3);
    expect_unpacked(entries);
}

TEST_F(SpannedTest, MissingVolumeFileIsTheHeaderCorruptText) {
    std::vector<ZipEntry> entries = {{"a.bin", pattern(5000)}};
    ZipWriter w;
    w.signature(ZIP_SIG_SPANNING).local(entries[0]).central().end();
    make_set(w.bytes(), {w.marks[0].data + 100}, false);
    disks[1].files.clear();
    load_set();
    swaps = {2};
    EXPECT_EQ(run(), ABORT_ERROR);
    ASSERT_EQ(host.boxes.size(), 2u);
    EXPECT_EQ(host.boxes[0].text, text_of(INSERT, 2));
    host.boxes.erase(host.boxes.begin());
    expect_error(HEADER_CORRUPT);
    EXPECT_EQ(archive_stream.file, 0);
}

// ---- the callers -------------------------------------------------------------------------

// Start-up asks for disk 1 on the program's drive before it reads the header block from
// the .EXE volume (again, as it reads the block); no owner, since no dialog exists yet.
TEST_F(SpannedTest, StartUpAsksForDiskOneBeforeTheHeaderBlock) {
    ZipWriter w;
    w.signature(ZIP_SIG_SPANNING).local({"a.txt", to_bytes("alpha")}).central().end();
    HeaderTexts texts;
    texts.destination = "C:\\from the header";
    make_set(w.bytes(), {}, false, header_block(texts));
    insert(disks[0]);
    host.labels['/'] = "PKBACK# 002";
    swaps = {1};
    ASSERT_EQ(load(program, "drive/SETUP.EXE"), 0);
    ASSERT_EQ(box_texts(), std::vector<std::string>{text_of(INSERT, 1)});
    EXPECT_EQ(host.boxes[0].owner, nullptr);
    EXPECT_EQ(std::string(session.destination), "C:\\from the header");
    EXPECT_EQ(archive_stream.current_disk, 1);
}

TEST_F(SpannedTest, StartUpCancelEndsTheLoad) {
    ZipWriter w;
    w.signature(ZIP_SIG_SPANNING).local({"a.txt", to_bytes("alpha")}).central().end();
    make_set(w.bytes(), {}, true);
    insert(disks[0]);
    host.labels['/'] = "PKBACK# 004";
    host.answers = {SYS_IDCANCEL};
    EXPECT_EQ(load(program, "drive/SETUP.EXE"), ABORT_CANCEL);
    EXPECT_EQ(box_texts(), std::vector<std::string>{text_of(INSERT, 1)});
}

// Quiet mode has nobody to change the disk: a prompt would be needed, and the program
// ends as failed without one, for a wrong label as for none.
TEST_F(SpannedTest, QuietModeEndsAtADiskPromptWithoutABox) {
    ZipWriter w;
    w.signature(ZIP_SIG_SPANNING).local({"a.txt", to_bytes("alpha")}).central().end();
    make_set(w.bytes(), {}, true);
    insert(disks[0]);
    for (const char* label : {"PKBACK# 004", "no label of ours"}) {
        SCOPED_TRACE(label);
        host.labels['/'] = label;
        session.quiet = true;
        EXPECT_EQ(load(program, "drive/SETUP.EXE"), ABORT_ERROR);
        EXPECT_TRUE(host.boxes.empty());
        unload();
    }
}

struct SetCase {
    const char* what;
    bool exe_names;
    // where volumes end: (entry, offset from its data) pairs; offset -1 = before its header
    std::vector<std::pair<size_t, long>> cuts;
};
ROW_PRINTS_ITS_NAME(SetCase)

class SetUnpacks : public SpannedTest, public ::testing::WithParamInterface<SetCase> {};

// Every run asks for disk 1 first and then for each disk as its volume ends; the files
// come out whole wherever the volumes end, in both namings, run after run.
TEST_P(SetUnpacks, ExactlyOverItsVolumes) {
    const SetCase& c = GetParam();
    ZipEntry deflated{"text/b.txt", text_bytes(40000)};
    deflated.method = 8;
    ZipEntry crypt{"c.bin", pattern(7000, 3)};
    crypt.password = "pw";
    crypt.method = 8;
    std::vector<ZipEntry> entries = {{"a.bin", pattern(5000)}, deflated, {"docs/", Bytes()},
                                     {"docs/d.bin", pattern(4096, 2)}, crypt, {"e.txt", Bytes()}};
    ZipWriter w;
    w.signature(ZIP_SIG_SPANNING);
    for (const ZipEntry& e : entries) w.local(e);
    w.central().end();
    total_size = w.total_size;
    std::vector<size_t> cuts;
    for (const auto& cut : c.cuts) {
        const EntryMarks& m = w.marks[cut.first];
        cuts.push_back(cut.second < 0 ? m.header : m.data + static_cast<size_t>(cut.second));
    }
    make_set(w.bytes(), cuts, c.exe_names);
    load_set();
    set_password("pw");
    for (int pass = 0; pass < 2; ++pass) {
        host.boxes.clear();
        std::filesystem::remove_all(out());
        // the drive holds the last disk after a run: the next run asks for disk 1 again
        swaps.clear();
        bool ask_first = pass == 1 && disks.size() > 1;
        if (ask_first) swaps.push_back(1);
        for (size_t disk = 2; disk <= disks.size(); ++disk) swaps.push_back(static_cast<int>(disk));
        EXPECT_EQ(run(), 0) << (host.boxes.empty() ? "" : host.boxes.back().text);
        std::vector<std::string> expected = inserts(2, static_cast<int>(disks.size()));
        if (ask_first) expected.insert(expected.begin(), text_of(INSERT, 1));
        EXPECT_EQ(box_texts(), expected);
        expect_unpacked(entries);
        EXPECT_EQ(session.files_done, 5u);
        EXPECT_EQ(host.stamps.size(), 5u * (pass + 1));
    }
}

INSTANTIATE_TEST_SUITE_P(Spanned, SetUnpacks, ::testing::Values(
    SetCase{"zip_one_volume", false, {}},
    SetCase{"exe_one_volume", true, {}},
    // inside stored data, at a block of deflated data, between records, where data ends
    SetCase{"zip_five_volumes", false, {{0, 1000}, {1, 2048}, {2, -1}, {3, 4096}}},
    SetCase{"exe_five_volumes", true, {{0, 1000}, {1, 2048}, {2, -1}, {3, 4096}}},
    // inside the data of an encrypted entry, and inside its encryption header's block
    SetCase{"zip_encrypted_data", false, {{4, 12 + 700}, {4, 12 + 2048 + 700}}},
    // a volume that ends in the first byte of data, and one with a few bytes only
    SetCase{"exe_small_volumes", true, {{0, 1}, {0, 2048}, {0, 2100}, {1, 3}, {1, 10}}}));

// stream_refill: a short block is kept and the next disk asked for at once; a block from
// a new volume is read only when nothing came from the old one, and taken as it comes.
struct RefillCase {
    const char* what;
    std::vector<uint32_t> volumes;      // bytes of entry data on each volume
    std::vector<uint32_t> blocks;       // what successive refills deliver
    std::vector<size_t> prompts_after;  // boxes shown after each refill
};
ROW_PRINTS_ITS_NAME(RefillCase)

class RefillAcrossVolumes : public SpannedTest, public ::testing::WithParamInterface<RefillCase> {};

TEST_P(RefillAcrossVolumes, KeepsTheShortBlock) {
    const RefillCase& c = GetParam();
    prepare_buffers();
    Bytes data = pattern(4 * IO_BLOCK_SIZE);
    std::vector<size_t> cuts;
    size_t at = 0;
    for (size_t i = 0; i + 1 < c.volumes.size(); ++i) cuts.push_back(at += c.volumes[i]);
    at += c.volumes.back();
    data.resize(at);
    make_set(data, cuts, false);
    insert(disks[0]);
    snprintf(startup.module_path, sizeof startup.module_path, "%s", (drive() + "/SETUP.EXE").c_str());
    session.spanned = true;
    main_dialog = DIALOG;
    for (size_t disk = 2; disk <= disks.size(); ++disk) swaps.push_back(static_cast<int>(disk));
    std::vector<uint32_t> blocks;
    std::vector<size_t> prompts;
    Bytes delivered;
    EXPECT_EQ(guarded([&] {
                  ask_for_disk(1, false);
                  archive_stream.remaining = static_cast<uint32_t>(data.size());
                  while (uint32_t got = stream_refill()) {
                      blocks.push_back(got);
                      prompts.push_back(host.boxes.size());
                      delivered.insert(delivered.end(), archive_stream.cursor, archive_stream.cursor + got);
                  }
              }),
              0);
    EXPECT_EQ(blocks, c.blocks);
    EXPECT_EQ(prompts, c.prompts_after);
    EXPECT_EQ(delivered, data);
}

INSTANTIATE_TEST_SUITE_P(Spanned, RefillAcrossVolumes, ::testing::Values(
    RefillCase{"inside_a_block", {1000, IO_BLOCK_SIZE + 952}, {1000, IO_BLOCK_SIZE, 952}, {1, 1, 1}},
    RefillCase{"at_a_block", {IO_BLOCK_SIZE, IO_BLOCK_SIZE + 952}, {IO_BLOCK_SIZE, IO_BLOCK_SIZE, 952},
               {0, 1, 1}},
    RefillCase{"short_new_volume", {2 * IO_BLOCK_SIZE, 100, IO_BLOCK_SIZE + 952},
               {IO_BLOCK_SIZE, IO_BLOCK_SIZE, 100, IO_BLOCK_SIZE, 952}, {0, 0, 1, 2, 2}},
    RefillCase{"short_block_then_short_volume", {500, 100, 2000}, {500, 100, 2000}, {1, 2, 2}}));

// The walk and the local header drop a record cut off by the end of a volume and read it
// whole from the start of the next; cut off there too, the run ends with the read error.
struct RecordCase {
    const char* what;
    size_t tail;          // bytes of B's record left on volume 1, from its signature
    size_t head_skip;     // bytes of B's record not repeated on volume 2
    size_t second;        // bytes of volume 2 (0: all the rest)
    std::optional<ReadErrorCode> read_error;   // none: both files unpack
};
ROW_PRINTS_ITS_NAME(RecordCase)

class RecordAcrossVolumes : public SpannedTest, public ::testing::WithParamInterface<RecordCase> {};

TEST_P(RecordAcrossVolumes, IsReadAgainFromTheNextVolume) {
    const RecordCase& c = GetParam();
    std::vector<ZipEntry> entries = {{"a.txt", to_bytes("alpha")}, {"b.txt", to_bytes("bravo")}};
    ZipWriter w;
    w.signature(ZIP_SIG_SPANNING).local(entries[0]).local(entries[1]).central().end();
    const Bytes& zip = w.bytes();
    size_t b = w.marks[1].header;
    Bytes first(zip.begin(), zip.begin() + static_cast<ptrdiff_t>(b + c.tail));
    Bytes rest(zip.begin() + static_cast<ptrdiff_t>(b + c.head_skip), zip.end());
    if (c.second) rest.resize(c.second);
    Bytes joined = first;
    joined.insert(joined.end(), rest.begin(), rest.end());
    make_set(joined, {first.size()}, false);
    load_set();
    swaps = {2};
    if (c.read_error) {
        EXPECT_EQ(run(), ABORT_ERROR);
        ASSERT_EQ(host.boxes.size(), 2u);
        host.boxes.erase(host.boxes.begin());
        expect_error(read_error_text(*c.read_error));
        return;
    }
    EXPECT_EQ(run(), 0);
    EXPECT_EQ(box_texts(), inserts(2, 2));
    expect_unpacked(entries);
}

INSTANTIATE_TEST_SUITE_P(Spanned, RecordAcrossVolumes, ::testing::Values(
    // the signature read by the walk
    RecordCase{"signature_cut", 2, 0, 0, std::nullopt},
    RecordCase{"signature_at_the_end", 0, 0, 0, std::nullopt},
    RecordCase{"signature_short_again", 0, 0, 3, READ_SIGNATURE_AGAIN},
    // the 26 bytes after it, read by the local header
    RecordCase{"header_cut", 4 + 10, 4, 0, std::nullopt},
    RecordCase{"header_after_the_signature", 4, 4, 0, std::nullopt},
    RecordCase{"header_short_again", 4 + 10, 4, 20, READ_LOCAL_HEADER_AGAIN}));

// ---- skips -------------------------------------------------------------------------------

struct SkipCase {
    const char* what;
    std::function<ZipEntry()> entry;   // the entry whose data is skipped, in front of b.txt
    bool existing;                     // the entry's file exists and No is answered
    std::vector<long> cuts;            // from the entry's data
    bool at_data_end;                  // one more cut where its data ends
    // The skip ends inside the last volume, at an offset that is no multiple of four: a
    // walk that read on from the start of that volume, passing over four bytes at a time,
    // would miss the next record.
    bool ends_inside_a_volume;
};
ROW_PRINTS_ITS_NAME(SkipCase)

class SkipAcrossVolumes : public SpannedTest, public ::testing::WithParamInterface<SkipCase> {};

// Bytes skipped are those of the archive: a skip past the end of a volume goes on over
// the next ones, asked for like any other, and the record after it is found whole.
TEST_P(SkipAcrossVolumes, GoesOnOverTheNextVolumes) {
    const SkipCase& c = GetParam();
    ZipEntry skipped = c.entry();
    ZipEntry b{"b.txt", to_bytes("bravo")};
    ZipWriter w;
    w.signature(ZIP_SIG_SPANNING).local(skipped).local(b).central().end();
    std::vector<size_t> cuts;
    for (long cut : c.cuts) cuts.push_back(w.marks[0].data + static_cast<size_t>(cut));
    if (c.at_data_end) cuts.push_back(w.marks[0].data_end);
    if (c.ends_inside_a_volume) ASSERT_NE((w.marks[1].header - cuts.back()) % 4, 0u);
    make_set(w.bytes(), cuts, false);
    load_set();
    std::filesystem::create_directories(out());
    if (c.existing) {
        write_file(out(skipped.name), to_bytes("old"));
        host.answers = {SYS_IDNO};
    }
    for (size_t disk = 2; disk <= disks.size(); ++disk) swaps.push_back(static_cast<int>(disk));
    if (c.existing) swaps.push_front(0);
    EXPECT_EQ(run(), 0) << (host.boxes.empty() ? "" : host.boxes.back().text);
    std::vector<std::string> expected = inserts(2, static_cast<int>(disks.size()));
    if (c.existing) expected.insert(expected.begin(), "File " + shown(skipped.name) +
                                                          " already exists.  Overwrite file?");
    EXPECT_EQ(box_texts(), expected);
    EXPECT_EQ(read_file(out("b.txt")), b.data);
    if (c.existing) EXPECT_EQ(read_file(out(skipped.name)), to_bytes("old"));
}

INSTANTIATE_TEST_SUITE_P(Spanned, SkipAcrossVolumes, ::testing::Values(
    SkipCase{"declined_over_three_volumes", [] { return ZipEntry{"a.bin", pattern(9002)}; }, true,
             {3001, 6003}, false, true},
    SkipCase{"declined_to_the_end_of_a_volume", [] { return ZipEntry{"a.bin", pattern(9002)}; },
             true, {}, true, false},
    SkipCase{"declined_to_the_end_of_the_next_volume",
             [] { return ZipEntry{"a.bin", pattern(9002)}; }, true, {4001}, true, false},
    SkipCase{"folder_data", [] { return ZipEntry{"docs/", pattern(9002)}; }, false, {10, 5000},
             false, true},
    SkipCase{"rest_the_decoder_left",
             [] {
                 ZipEntry e{"a.txt", text_bytes(3000)};
                 e.method = 8;
                 Bytes payload = raw_deflate(e.data);
                 Bytes junk = pattern(6001 + (4 - payload.size() % 4) % 4, 9);
                 payload.insert(payload.end(), junk.begin(), junk.end());
                 e.payload = payload;
                 return e;
             },
             false, {3000, 5000}, false, true},
    // the descriptor after data that ends a volume, extracted or declined
    SkipCase{"descriptor_on_the_next_volume",
             [] {
                 ZipEntry e{"a.bin", pattern(3000)};
                 e.descriptor = Descriptor::real_sizes;
                 return e;
             },
             false, {}, true, false},
    SkipCase{"declined_with_its_descriptor",
             [] {
                 ZipEntry e{"a.bin", pattern(3000)};
                 e.descriptor = Descriptor::real_sizes;
                 return e;
             },
             true, {1001}, true, false}));

// ---- a fault sweep across the disk changes -------------------------------------------------

struct SpannedFault {
    const char* what;
    HostOp op;
};
ROW_PRINTS_ITS_NAME(SpannedFault)

class SpannedFaultSweep : public SpannedTest, public ::testing::WithParamInterface<SpannedFault> {};

// The N-th call of one operation fails, once or from then on, for N = 1, 2, ... while a set
// of three volumes loads and unpacks, until the run no longer reaches an N-th call. Every
// faulted run ends: unpacked whole, stopped with at most one error box, or cancelled at a
// question (a volume label that cannot be read asks, and the script answers Abort); no block or
// file is left open, and no volume is open at a disk prompt (the fixture checks).
TEST_P(SpannedFaultSweep, EveryFailureEndsCleanly) {
    const SpannedFault& c = GetParam();
    ZipEntry deflated{"text/b.txt", text_bytes(20000)};
    deflated.method = 8;
    // The folder's data is passed over unread, with a skip.
    const std::vector<ZipEntry> entries = {{"a.bin", pattern(5000)}, deflated,
                                           {"docs/", pattern(5000, 4)}, {"docs/e.txt", Bytes()}};
    ZipWriter w;
    w.signature(ZIP_SIG_SPANNING);
    for (const ZipEntry& e : entries) w.local(e);
    w.central().end();
    total_size = w.total_size;
    make_set(w.bytes(), {w.marks[0].data + 1000, w.marks[1].data + 100}, false);
    const std::vector<std::string> error_starts = {
        HEADER_CORRUPT, DAMAGED, SEEK_ERROR, "not enough memory", "Error reading ",
        "Can't create output file: ", "Error writing to ", "Could not create "};
    sweep_faults([&](int n, bool lasting) {
        std::filesystem::remove_all(out());
        host.boxes.clear();
        host.answers.clear();
        swaps = {2, 3};
        insert(disks[0]);
        const long blocks = host.live_blocks;
        host_fail(c.op, n, lasting);
        int code = load(program, "drive/SETUP.EXE");
        if (code == 0) code = run();
        const bool hit = host.calls[c.op] >= n;
        host_fail(c.op, 0);
        unload();
        EXPECT_EQ(host.live_blocks, blocks) << "blocks left allocated";
        EXPECT_EQ(host.open_files, 0) << "files left open";
        std::vector<std::string> errors;
        for (const HostBox& box : host.boxes)
            if (box.type & SYS_MB_ICONERROR) errors.push_back(box.text);
        if (!hit) {
            EXPECT_EQ(code, 0);
            EXPECT_EQ(box_texts(), inserts(2, 3));
            expect_unpacked(entries);
            return false;
        }
        if (code == 0) {
            expect_unpacked(entries);   // a failure that cost nothing
        } else if (code == ABORT_CANCEL) {
            EXPECT_EQ(errors.size(), 0u);   // the script's Abort at a label question
        } else {
            EXPECT_EQ(code, ABORT_ERROR);
            EXPECT_LE(errors.size(), 1u);
        }
        for (const std::string& text : errors)
            EXPECT_TRUE(std::any_of(error_starts.begin(), error_starts.end(),
                                    [&](const std::string& start) { return text.rfind(start, 0) == 0; }))
                << text;
        return true;
    });
}

INSTANTIATE_TEST_SUITE_P(Spanned, SpannedFaultSweep, ::testing::Values(
    SpannedFault{"open", HOST_OPEN}, SpannedFault{"read", HOST_READ},
    SpannedFault{"seek", HOST_SEEK}, SpannedFault{"skip", HOST_SKIP},
    SpannedFault{"label", HOST_LABEL}, SpannedFault{"allocate", HOST_ALLOC},
    SpannedFault{"create", HOST_CREATE}, SpannedFault{"write", HOST_WRITE},
    // a disk prompt that cannot be shown ends the run as a cancel, never asks forever
    SpannedFault{"message_box", HOST_MESSAGE_BOX}),
    [](const ::testing::TestParamInfo<SpannedFault>& info) { return std::string(info.param.what); });

// Where the open volume ends is asked of the system; a failure is the seek error.
TEST_F(SpannedTest, FailedPositionQueryIsTheSeekError) {
    ZipEntry folder{"docs/", pattern(3000)};
    ZipWriter w;
    w.signature(ZIP_SIG_SPANNING).local(folder).local({"b.txt", to_bytes("bravo")}).central().end();
    make_set(w.bytes(), {w.marks[0].data + 1000}, false);
    load_set();
    host_fail(HOST_SEEK, 1);   // .ZIP volumes: the run seeks nowhere before the skip
    EXPECT_EQ(run(), ABORT_ERROR);
    expect_error(SEEK_ERROR);
    EXPECT_FALSE(exists(out("b.txt")));
}

}  // namespace
