// Encrypted entries: the password check before any output exists, the check byte, and
// encryption headers that are missing or cut short.
#include <filesystem>

#include "core/state.h"
#include "engine_fixture.h"
#include "startup/startup.h"

namespace {

// The entry carries its own password for the writer. The session's password is set separately
// through set_password, so the two can differ.
ZipEntry secret(const std::string& name, const std::string& text, const std::string& password) {
    ZipEntry e{name, to_bytes(text)};
    e.password = password;
    return e;
}

class CryptEntryTest : public EngineTest {};

TEST_F(CryptEntryTest, RightPasswordDecryptsStoredAndDeflatedEntries) {
    ZipEntry stored = secret("s.txt", "stored secret", "pw");
    Bytes long_text(40000, 'k');
    // Every 13th byte is overwritten with a letter cycling through a..z: index 13 gets 'a'+13,
    // which is 'n'.
    for (size_t i = 0; i < long_text.size(); i += 13) long_text[i] = static_cast<uint8_t>('a' + i % 26);
    ZipEntry deflated{"d.txt", long_text};
    deflated.method = 8;
    deflated.password = "pw";
    set_password("pw");
    // The plain entry between the two encrypted ones must still come out as plain text.
    EXPECT_EQ(extract(image_of({stored, {"plain.txt", to_bytes("plain")}, deflated})), 0);
    // The streamed text is evaluated only when the expectation fails, that is, only when a box
    // exists, so boxes[0] is only read then.
    EXPECT_TRUE(host.boxes.empty()) << host.boxes[0].text;
    EXPECT_EQ(read_file(out("s.txt")), to_bytes("stored secret"));
    EXPECT_EQ(read_file(out("plain.txt")), to_bytes("plain"));
    EXPECT_EQ(read_file(out("d.txt")), long_text);
    EXPECT_TRUE(session.password_needed);   // bit 0 of the last local header
}

struct RefusalCase {
    const char* what;
    // text is the exact error the box must show.
    const char* password;   // held by the session; null: none
    const char* text;
};
ROW_PRINTS_ITS_NAME(RefusalCase)

class Refusal : public CryptEntryTest, public ::testing::WithParamInterface<RefusalCase> {};

// The run stops at the first encrypted entry, before its output file exists.
TEST_P(Refusal, ComesBeforeAnyOutput) {
    const RefusalCase& c = GetParam();
    // A null password leaves the session without one, which gives the "none" row. The empty string
    // counts as a held password and is refused as wrong, and the "Right" row shows that the
    // comparison is case sensitive.
    if (c.password) set_password(c.password);
    EXPECT_EQ(extract(image_of({{"first.txt", to_bytes("plain")}, secret("docs/s.txt", "secret", "right"),
                                {"last.txt", to_bytes("plain")}})),
              ABORT_ERROR);
    expect_error(c.text);
    // first.txt is written and docs/ is created before the check refuses s.txt. Neither s.txt nor
    // last.txt appears.
    EXPECT_EQ(tree(out()), (std::set<std::string>{"first.txt", "docs/"}));
}

INSTANTIATE_TEST_SUITE_P(Passwords, Refusal, ::testing::Values(
    RefusalCase{"none", nullptr, NO_PASSWORD},
    RefusalCase{"wrong", "wrong", BAD_PASSWORD},
    RefusalCase{"case_differs", "Right", BAD_PASSWORD},
    RefusalCase{"empty", "", BAD_PASSWORD}),
    [](const ::testing::TestParamInfo<RefusalCase>& info) { return std::string(info.param.what); });

struct CheckByteCase {
    const char* what;
    Descriptor descriptor;
    bool from_time;   // the header's check byte is the time's high byte (else the CRC's)
    bool accepted;
};
ROW_PRINTS_ITS_NAME(CheckByteCase)

class CheckByte : public CryptEntryTest, public ::testing::WithParamInterface<CheckByteCase> {};

// The time's high byte and the CRC's high byte differ in these entries.
TEST_P(CheckByte, ComesFromTheTimeWhenADescriptorFollows) {
    const CheckByteCase& c = GetParam();
    ZipEntry e = secret("c.txt", "check byte", "pw");
    e.time = dos_time(5, 6, 8);
    e.descriptor = c.descriptor;
    // The time's high byte and the CRC's top byte are the two possible sources of the check byte.
    uint8_t time_byte = static_cast<uint8_t>(e.time >> 8);
    uint8_t crc_byte = static_cast<uint8_t>(crc_of(e.data) >> 24);
    // If the two bytes were equal, both rows of a pair would pass and the test would prove
    // nothing.
    ASSERT_NE(time_byte, crc_byte);
    e.check_byte = c.from_time ? time_byte : crc_byte;
    set_password("pw");
    int code = extract(image_of({e}));
    // With a data descriptor, only the time byte is accepted. Without one, only the CRC byte is.
    if (c.accepted) {
        EXPECT_EQ(code, 0);
        EXPECT_TRUE(host.boxes.empty()) << host.boxes[0].text;
        EXPECT_EQ(read_file(out("c.txt")), to_bytes("check byte"));
    } else {
        EXPECT_EQ(code, ABORT_ERROR);
        expect_error(BAD_PASSWORD);
        EXPECT_FALSE(exists(out("c.txt")));
    }
}

INSTANTIATE_TEST_SUITE_P(Sources, CheckByte, ::testing::Values(
    CheckByteCase{"descriptor_time", Descriptor::real_sizes, true, true},
    CheckByteCase{"descriptor_crc", Descriptor::real_sizes, false, false},
    CheckByteCase{"no_descriptor_crc", Descriptor::none, false, true},
    CheckByteCase{"no_descriptor_time", Descriptor::none, true, false}),
    [](const ::testing::TestParamInfo<CheckByteCase>& info) { return std::string(info.param.what); });

// An empty encrypted entry still has its 12-byte header to read. next.txt still extracts, which
// shows the reader stayed in step after that header.
TEST_F(CryptEntryTest, ZeroByteStoredEntryStillCarriesItsHeader) {
    set_password("pw");
    EXPECT_EQ(extract(image_of({secret("empty.txt", "", "pw"), {"next.txt", to_bytes("n")}})), 0);
    EXPECT_TRUE(host.boxes.empty()) << host.boxes[0].text;
    EXPECT_TRUE(exists(out("empty.txt")));
    EXPECT_TRUE(read_file(out("empty.txt")).empty());
    EXPECT_EQ(read_file(out("next.txt")), to_bytes("n"));
}

struct ShortHeaderCase {
    const char* what;
    std::optional<uint32_t> compressed_size;   // in the local header
    Descriptor descriptor;
};
ROW_PRINTS_ITS_NAME(ShortHeaderCase)

class ShortCryptHeader : public CryptEntryTest, public ::testing::WithParamInterface<ShortHeaderCase> {};

// An entry too short to hold the 12-byte encryption header is a short read of it.
TEST_P(ShortCryptHeader, IsReadErrorFourteen) {
    const ShortHeaderCase& c = GetParam();
    ZipEntry e = secret("s.txt", "some secret", "pw");
    e.compressed_size = c.compressed_size;
    e.descriptor = c.descriptor;
    set_password("pw");
    EXPECT_EQ(extract(image_of({e})), ABORT_ERROR);
    expect_error(read_error_text(READ_CRYPT_HEADER));
    EXPECT_FALSE(exists(out("s.txt")));
}

// Eleven is one byte short of the 12-byte header, and zero leaves none of it. The zero-sizes
// descriptor row gives the same short read through the descriptor.
INSTANTIATE_TEST_SUITE_P(Sizes, ShortCryptHeader, ::testing::Values(
    ShortHeaderCase{"eleven", 11u, Descriptor::none},
    ShortHeaderCase{"zero", 0u, Descriptor::none},
    ShortHeaderCase{"zero_sizes_descriptor", std::nullopt, Descriptor::zero_sizes}),
    [](const ::testing::TestParamInfo<ShortHeaderCase>& info) { return std::string(info.param.what); });

TEST_F(CryptEntryTest, FileEndingInsideTheEncryptionHeader) {
    ZipWriter kept;
    // The writer is copied after end() so its marks, including where the entry's data begins,
    // survive the lambda.
    SfxImage image = image_with([&](ZipWriter& w) {
        w.local(secret("s.txt", "secret", "pw")).central().end();
        kept = w;
    });
    // The image is cut 5 bytes into the entry's data, inside the 12-byte header. With the zip at
    // 1000 and the data at 40, 1045 bytes remain.
    image.bytes.resize(image.config.zip_data_offset + kept.marks[0].data + 5);
    // The end record is cut away with the rest, so its offset in the configuration is cleared.
    image.config.end_record_offset = 0;
    set_password("pw");
    load_ok(image);
    EXPECT_EQ(run(), ABORT_ERROR);
    expect_error(read_error_text(READ_CRYPT_HEADER));
    EXPECT_FALSE(exists(out("s.txt")));
}

// Declining to overwrite passes the entry over without any check, even with a wrong
// password held.
TEST_F(CryptEntryTest, DeclinedEntryIsNotChecked) {
    load_ok(image_of({secret("s.txt", "secret", "right"), {"next.txt", to_bytes("n")}}));
    std::filesystem::create_directories(out());
    write_file(out("s.txt"), to_bytes("old"));
    set_password("wrong");
    // The answer No goes to the overwrite question that the existing s.txt raises.
    host.answers.push_back(SYS_IDNO);
    EXPECT_EQ(run(), 0);
    ASSERT_EQ(host.boxes.size(), 1u);   // the question only
    EXPECT_EQ(read_file(out("s.txt")), to_bytes("old"));
    EXPECT_EQ(read_file(out("next.txt")), to_bytes("n"));
}

// The password is tested anew for every entry.
TEST_F(CryptEntryTest, EntriesWithAnotherPasswordStopTheRun) {
    set_password("one");
    // a.txt decrypts and b.txt is refused, so c.txt is never reached even though it matches.
    EXPECT_EQ(extract(image_of({secret("a.txt", "a", "one"), secret("b.txt", "b", "two"),
                                secret("c.txt", "c", "one")})),
              ABORT_ERROR);
    expect_error(BAD_PASSWORD);
    EXPECT_EQ(tree(out()), (std::set<std::string>{"a.txt"}));
}

}  // namespace
