// The extraction run and the archive walk: record signatures in plain and spanned
// archives, the end of the walk, name lengths and short reads.
#include <functional>

#include "core/state.h"
#include "codec/codec_io.h"
#include "engine_fixture.h"
#include "startup/startup.h"

namespace {

class WalkTest : public EngineTest {
protected:
    // Loads the records written by build, as a plain archive or as the first volume of a
    // spanned set whose disk 1 is in the drive, and runs it.
    int walk(const std::function<void(ZipWriter&)>& build, bool spanned) {
        SfxImage image = image_with(build, spanned ? SFX_SPANNED | SFX_SPAN_EXE : 0);
        if (spanned) host.labels['/'] = "PKBACK# 001";
        load_ok(image, spanned ? "sfx.EXE" : "sfx.exe");
        if (HasFatalFailure()) return -1;
        return run();
    }
};

struct SignatureCase {
    const char* what;
    bool spanned;
    std::function<void(ZipWriter&)> build;
    int code;
    const char* text;                    // the error box, or null
    std::vector<std::string> extracted;  // the files present afterwards
};
ROW_PRINTS_ITS_NAME(SignatureCase)

class Signatures : public WalkTest, public ::testing::WithParamInterface<SignatureCase> {};

TEST_P(Signatures, DecideTheWalk) {
    const SignatureCase& c = GetParam();
    EXPECT_EQ(walk(c.build, c.spanned), c.code);
    if (c.text) expect_error(c.text);
    else EXPECT_TRUE(host.boxes.empty()) << host.boxes[0].text;
    std::set<std::string> expected(c.extracted.begin(), c.extracted.end());
    EXPECT_EQ(tree(out()), expected);
    EXPECT_EQ(session.files_done, c.extracted.size());
}

const ZipEntry A = file("a.txt", "alpha"), B = file("b.txt", "beta");

INSTANTIATE_TEST_SUITE_P(Records, Signatures, ::testing::Values(
    // the temporary spanning marker in front of the archive is passed over
    SignatureCase{"plain_marker_first", false,
                  [](ZipWriter& w) { w.signature(ZIP_SIG_SPAN_MARKER).local(A).central().end(); },
                  0, nullptr, {"a.txt"}},
    SignatureCase{"spanned_marker_first", true,
                  [](ZipWriter& w) { w.signature(ZIP_SIG_SPAN_MARKER).local(A).central().end(); },
                  0, nullptr, {"a.txt"}},
    // the spanning signature: refused in a plain archive, passed over in a spanned one
    SignatureCase{"plain_spanning_first", false,
                  [](ZipWriter& w) { w.signature(ZIP_SIG_SPANNING).local(A).central().end(); },
                  ABORT_ERROR, BAD_HEADER, {}},
    SignatureCase{"spanned_spanning_first", true,
                  [](ZipWriter& w) { w.signature(ZIP_SIG_SPANNING).local(A).central().end(); },
                  0, nullptr, {"a.txt"}},
    // four bytes of junk between two entries
    SignatureCase{"plain_junk", false,
                  [](ZipWriter& w) { w.local(A).raw(to_bytes("JUNK")).local(B).central().end(); },
                  ABORT_ERROR, BAD_HEADER, {"a.txt"}},
    SignatureCase{"spanned_junk", true,
                  [](ZipWriter& w) { w.local(A).raw(to_bytes("JUNKjunk")).local(B).central().end(); },
                  0, nullptr, {"a.txt", "b.txt"}},
    // a plain walk passes over the central directory; a spanned one ends at it
    SignatureCase{"plain_central_passed", false,
                  [](ZipWriter& w) { w.local(A).central().local(B).end(); },
                  0, nullptr, {"a.txt", "b.txt"}},
    SignatureCase{"spanned_ends_at_central", true,
                  [](ZipWriter& w) { w.local(A).central().local(B).end(); },
                  0, nullptr, {"a.txt"}},
    // central headers with an extra field and a comment are passed over whole
    SignatureCase{"plain_central_extra_comment", false,
                  [](ZipWriter& w) {
                      w.central_header("x.txt", to_bytes("EXTRA-FIELD"), "a comment")
                          .central_header("y.txt", Bytes(), "PK")
                          .local(B)
                          .end("end comment");
                  },
                  0, nullptr, {"b.txt"}},
    // nothing after the end record is read
    SignatureCase{"plain_after_end", false,
                  [](ZipWriter& w) { w.local(A).central().end("note").local(B).raw(to_bytes("JUNK")); },
                  0, nullptr, {"a.txt"}},
    SignatureCase{"spanned_after_end", true,
                  [](ZipWriter& w) { w.local(A).end().local(B); }, 0, nullptr, {"a.txt"}},
    // an archive without entries
    SignatureCase{"empty", false, [](ZipWriter& w) { w.end(); }, 0, nullptr, {}}),
    [](const ::testing::TestParamInfo<SignatureCase>& info) { return std::string(info.param.what); });

TEST_F(WalkTest, ArchiveEndingBeforeItsEndRecordIsReadErrorNine) {
    EXPECT_EQ(walk([](ZipWriter& w) { w.local(A); }, false), ABORT_ERROR);
    expect_error(read_error_text(READ_SIGNATURE));
}

TEST_F(WalkTest, RunRestoresTheCursorAndClearsItsFlag) {
    EXPECT_EQ(walk([](ZipWriter& w) { w.local(A).central().end(); }, false), 0);
    EXPECT_EQ(host.cursor, static_cast<SysHandle>(&arrow_tag));
    EXPECT_FALSE(session.run_active);
    EXPECT_EQ(armed_point, &startup_point);
}

TEST_F(WalkTest, SecondRunExtractsAgainFromTheStart) {
    SfxImage image = image_of({A, B});
    load_ok(image);
    ASSERT_EQ(run(), 0);
    session.overwrite = true;
    write_file(out("a.txt"), to_bytes("changed"));
    ASSERT_EQ(run(), 0);
    EXPECT_EQ(session.files_done, 2u);
    EXPECT_EQ(read_file(out("a.txt")), to_bytes("alpha"));
}

// ---- name lengths --------------------------------------------------------------------

struct NameLengthCase {
    size_t local;     // length of the local entry's name
    size_t central;   // length of the central header's name
    bool refused;
};

class NameLength : public WalkTest, public ::testing::WithParamInterface<NameLengthCase> {};

TEST_P(NameLength, IsAtMostTwoHundred) {
    const NameLengthCase& c = GetParam();
    std::string local_name(c.local, 'L'), central_name(c.central, 'C');
    int code = walk([&](ZipWriter& w) {
        w.local(file(local_name, "x")).central_header(central_name).end();
    }, false);
    if (c.refused) {
        EXPECT_EQ(code, ABORT_ERROR);
        expect_error(NAME_TOO_LONG);
    } else {
        EXPECT_EQ(code, 0);
        EXPECT_TRUE(host.boxes.empty());
    }
    // a refused local name extracts nothing; a refused central one comes after the files
    EXPECT_EQ(exists(out(local_name)), c.local <= 200);
}

INSTANTIATE_TEST_SUITE_P(Lengths, NameLength, ::testing::Values(
    NameLengthCase{200, 200, false},   // both at the limit
    NameLengthCase{201, 10, true},     // a local name one over
    NameLengthCase{10, 201, true},     // a central name one over, after the files
    NameLengthCase{200, 201, true}));

// ---- short reads ---------------------------------------------------------------------

struct CutCase {
    const char* what;
    std::function<size_t(const ZipWriter&)> cut;   // where the file ends, relative to the archive
    ReadErrorCode code;                            // of the read error
};
ROW_PRINTS_ITS_NAME(CutCase)

class ShortRead : public WalkTest, public ::testing::WithParamInterface<CutCase> {};

TEST_P(ShortRead, NamesItsRecord) {
    const CutCase& c = GetParam();
    ZipWriter kept;
    SfxImage image = image_with([&](ZipWriter& w) {
        w.local({"a.txt", pattern(5000)}).central().end();
        kept = w;
    });
    image.bytes.resize(image.config.zip_data_offset + c.cut(kept));
    image.config.end_record_offset = 0;   // the tail is not checked at start-up
    load_ok(image);
    EXPECT_EQ(run(), ABORT_ERROR);
    expect_error(read_error_text(c.code));
}

INSTANTIATE_TEST_SUITE_P(Records, ShortRead, ::testing::Values(
    // inside a local header
    CutCase{"local_header", [](const ZipWriter& w) { return w.marks[0].header + 14; }, READ_LOCAL_HEADER},
    // inside the entry name
    CutCase{"local_name", [](const ZipWriter& w) { return w.marks[0].name + 2; }, READ_EXACT},
    // inside the entry data
    CutCase{"data", [](const ZipWriter& w) { return w.marks[0].data + 3000; }, READ_DATA},
    // inside a central directory header
    CutCase{"central_header", [](const ZipWriter& w) { return w.central_at + 30; }, READ_CENTRAL_HEADER},
    // inside the name of a central directory header
    CutCase{"central_name", [](const ZipWriter& w) { return w.central_at + 46 + 2; }, READ_EXACT},
    // inside the end record
    CutCase{"end_record", [](const ZipWriter& w) { return w.end_at + 10; }, READ_END_RECORD},
    // right after an entry's data
    CutCase{"between_records", [](const ZipWriter& w) { return w.marks[0].data_end; }, READ_SIGNATURE},
    // inside a signature
    CutCase{"signature", [](const ZipWriter& w) { return w.marks[0].data_end + 2; }, READ_SIGNATURE}),
    [](const ::testing::TestParamInfo<CutCase>& info) { return std::string(info.param.what); });

// The data cut short: the entry no longer fits the file, and its output is never created.
TEST_F(WalkTest, DataCutShortCreatesNoOutput) {
    Bytes data = pattern(5000);
    ZipWriter kept;
    SfxImage image = image_with([&](ZipWriter& w) {
        w.local({"a.txt", data}).central().end();
        kept = w;
    });
    image.bytes.resize(image.config.zip_data_offset + kept.marks[0].data + 3000);
    image.config.end_record_offset = 0;
    load_ok(image);
    EXPECT_EQ(run(), ABORT_ERROR);
    expect_error(read_error_text(READ_DATA));
    EXPECT_FALSE(exists(out("a.txt")));
}

}  // namespace
