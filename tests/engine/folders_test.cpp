// Destination folder defaults and the path-text helpers.
#include <limits.h>
#include <string.h>
#include <unistd.h>

#include <filesystem>
#include <fstream>
#include <functional>
#include <map>

#include "core/core_internal.h"
#include "core/paths.h"
#include "engine_fixture.h"

namespace {

// ---- has_unsupported_chars -----------------------------------------------------------

struct CharsCase {
    const char* what;
    uint32_t code_page;
    std::string path;
    bool unsupported;
};
ROW_PRINTS_ITS_NAME(CharsCase)

class UnsupportedChars : public ::testing::TestWithParam<CharsCase> {
protected:
    void SetUp() override { host_reset(); }
};

TEST_P(UnsupportedChars, AreSeparatorsInsideDoubleByteCharacters) {
    host.code_page = GetParam().code_page;
    EXPECT_EQ(has_unsupported_chars(GetParam().path.c_str()), GetParam().unsupported);
}

INSTANTIATE_TEST_SUITE_P(Paths, UnsupportedChars, ::testing::Values(
    // 0x95 0x5C: two single characters in 1252, one double-byte character in 932
    CharsCase{"cp1252_single_bytes", 1252, "C:\\a\x95\\b", false},
    CharsCase{"cp932_backslash_second", 932, "C:\\a\x95\\b", true},
    // a slash as the second byte
    CharsCase{"cp932_slash_second", 932, "C:\\\x81/x", true},
    // a lead byte of the upper range
    CharsCase{"cp932_upper_lead", 932, "\xE0\\", true},
    // double-byte characters without separators
    CharsCase{"cp932_harmless", 932, "C:\\\x95\x41\x82\xA0", false},
    // 0xA0 is no lead byte: two single characters
    CharsCase{"cp932_not_a_lead", 932, "C:\\\xA0\\", false},
    // a lead byte right before the terminator stands alone
    CharsCase{"cp932_lead_at_end", 932, "C:\\x\x95", false},
    // plain separators are single-byte characters
    CharsCase{"cp932_plain", 932, "C:\\a/b\\", false},
    CharsCase{"empty", 932, "", false}),
    [](const ::testing::TestParamInfo<CharsCase>& info) { return std::string(info.param.what); });

TEST(UnsupportedCharsNull, NullPathHasNone) { EXPECT_FALSE(has_unsupported_chars(nullptr)); }

// ---- append_backslash, trim_trailing_backslash ---------------------------------------

struct TextCase {
    std::string in, out;
};

class AppendBackslash : public ::testing::TestWithParam<TextCase> {};

TEST_P(AppendBackslash, AddsOneUnlessASeparatorEndsTheText) {
    char text[32] = {0};
    strcpy(text, GetParam().in.c_str());
    append_backslash(text);
    EXPECT_EQ(std::string(text), GetParam().out);
}

INSTANTIATE_TEST_SUITE_P(Texts, AppendBackslash, ::testing::Values(
    TextCase{"", "\\"},                 // an empty text becomes a single backslash
    TextCase{"C:", "C:\\"},             // a drive letter with its colon
    TextCase{"C:\\temp", "C:\\temp\\"},
    TextCase{"C:\\temp\\", "C:\\temp\\"},   // already there
    TextCase{"C:/temp/", "C:/temp/"}));     // a final slash counts

class TrimBackslash : public ::testing::TestWithParam<TextCase> {};

TEST_P(TrimBackslash, RemovesOneFinalBackslashOfAFolderPath) {
    char text[32] = {0};
    strcpy(text, GetParam().in.c_str());
    trim_trailing_backslash(text);
    EXPECT_EQ(std::string(text), GetParam().out);
}

INSTANTIATE_TEST_SUITE_P(Texts, TrimBackslash, ::testing::Values(
    TextCase{"C:\\temp\\", "C:\\temp"},         // a folder path loses it
    TextCase{"C:\\a\\b\\", "C:\\a\\b"},
    TextCase{"ab\\", "ab"},                     // three bytes
    TextCase{"C:\\", "C:\\"},                   // the root of a drive keeps it
    TextCase{"C:\\temp\\\\", "C:\\temp\\\\"},   // two backslashes: unchanged
    TextCase{"C:\\temp/", "C:\\temp/"},         // a final slash is never removed
    TextCase{"a\\", "a\\"},                     // two bytes
    TextCase{"C:\\temp", "C:\\temp"},
    TextCase{"", ""}));

// ---- default_folder ------------------------------------------------------------------

struct DefaultCase {
    const char* what;
    std::function<void(const std::string& dir)> setup;   // environment, Windows folder, files
    std::function<std::string(const std::string& dir)> expected;   // null: none found
    bool windows_temp_exists;   // the folder TEMP in the Windows folder exists afterwards
};
ROW_PRINTS_ITS_NAME(DefaultCase)

class DefaultFolder : public EngineTest, public ::testing::WithParamInterface<DefaultCase> {
protected:
    void SetUp() override {
        EngineTest::SetUp();
        if (HasFatalFailure()) return;
        prepare_buffers();
    }
};

TEST_P(DefaultFolder, TriesTmpTempAndTheWindowsFolder) {
    const DefaultCase& c = GetParam();
    host.windows_folder = dir + "/win";
    std::filesystem::create_directories(dir + "/win");
    c.setup(dir);
    char out[SYS_PATH_SIZE + 8];
    strcpy(out, "unchanged");
    bool found = default_folder(out);
    EXPECT_EQ(found, static_cast<bool>(c.expected));
    EXPECT_EQ(std::string(out), c.expected ? c.expected(dir) : std::string("unchanged"));
    EXPECT_EQ(is_folder(dir + "/win/TEMP"), c.windows_temp_exists);
}

std::string repeat(size_t n, char c) { return std::string(n, c); }

INSTANTIATE_TEST_SUITE_P(Candidates, DefaultFolder, ::testing::Values(
    // TMP, with one final backslash removed
    DefaultCase{"tmp", [](const std::string&) { host.env["TMP"] = "C:\\tmp\\"; host.env["TEMP"] = "D:\\t"; },
                [](const std::string&) { return std::string("C:\\tmp"); }, false},
    // ... but not from a drive's root, from two backslashes or from a slash
    DefaultCase{"tmp_root", [](const std::string&) { host.env["TMP"] = "C:\\"; },
                [](const std::string&) { return std::string("C:\\"); }, false},
    DefaultCase{"tmp_two_backslashes", [](const std::string&) { host.env["TMP"] = "C:\\t\\\\"; },
                [](const std::string&) { return std::string("C:\\t\\\\"); }, false},
    DefaultCase{"tmp_slash", [](const std::string&) { host.env["TMP"] = "C:/t/"; },
                [](const std::string&) { return std::string("C:/t/"); }, false},
    // a TMP folder that does not exist is still taken, and not created
    DefaultCase{"tmp_missing_folder", [](const std::string& d) { host.env["TMP"] = d + "/nowhere"; },
                [](const std::string& d) { return d + "/nowhere"; }, false},
    // an empty TMP is skipped for TEMP; so is a missing one
    DefaultCase{"tmp_empty", [](const std::string&) { host.env["TMP"] = ""; host.env["TEMP"] = "D:\\temp"; },
                [](const std::string&) { return std::string("D:\\temp"); }, false},
    DefaultCase{"tmp_unset", [](const std::string&) { host.env["TEMP"] = "E:\\t\\"; },
                [](const std::string&) { return std::string("E:\\t"); }, false},
    // a variable that cannot be read is one that is not there: the next candidate
    DefaultCase{"tmp_unreadable", [](const std::string&) {
                    host.env["TMP"] = "C:\\tmp";
                    host.env["TEMP"] = "E:\\t";
                    host_fail(HOST_ENV, 1);
                },
                [](const std::string&) { return std::string("E:\\t"); }, false},
    DefaultCase{"both_unreadable", [](const std::string&) {
                    host.env["TMP"] = "C:\\tmp";
                    host.env["TEMP"] = "E:\\t";
                    host_fail(HOST_ENV, 1, true);
                },
                [](const std::string& d) { return d + "/win\\TEMP"; }, true},
    // 260 characters fit; 261 do not
    DefaultCase{"tmp_260", [](const std::string&) { host.env["TMP"] = "C:\\" + repeat(257, 'x'); },
                [](const std::string&) { return "C:\\" + repeat(257, 'x'); }, false},
    DefaultCase{"tmp_261", [](const std::string&) {
                    host.env["TMP"] = "C:\\" + repeat(258, 'x');
                    host.env["TEMP"] = "F:\\t";
                },
                [](const std::string&) { return std::string("F:\\t"); }, false},
    // a double-byte character with a backslash refuses TMP in code page 932 only
    DefaultCase{"tmp_cp932", [](const std::string&) {
                    host.code_page = 932;
                    host.env["TMP"] = "C:\\\x95\\x";
                    host.env["TEMP"] = "G:\\t";
                },
                [](const std::string&) { return std::string("G:\\t"); }, false},
    DefaultCase{"tmp_cp1252", [](const std::string&) { host.env["TMP"] = "C:\\\x95\\x"; },
                [](const std::string&) { return std::string("C:\\\x95\\x"); }, false},
    // neither variable: TEMP in the Windows folder, created
    DefaultCase{"windows_created", [](const std::string&) {},
                [](const std::string& d) { return d + "/win\\TEMP"; }, true},
    DefaultCase{"windows_with_backslash", [](const std::string& d) { host.windows_folder = d + "/win/"; },
                [](const std::string& d) { return d + "/win/TEMP"; }, true},
    DefaultCase{"windows_existing", [](const std::string& d) { std::filesystem::create_directories(d + "/win/TEMP"); },
                [](const std::string& d) { return d + "/win\\TEMP"; }, true},
    // a file named TEMP refuses the candidate
    DefaultCase{"windows_temp_file", [](const std::string& d) { std::ofstream(d + "/win/TEMP") << "x"; },
                nullptr, false},
    // TEMP cannot be created
    DefaultCase{"windows_create_fails", [](const std::string&) { host_fail(HOST_CREATE_FOLDER, 1); },
                nullptr, false},
    DefaultCase{"windows_folder_missing", [](const std::string& d) { host.windows_folder = d + "/nowin"; },
                nullptr, false},
    DefaultCase{"no_windows_folder", [](const std::string&) { host.windows_folder = ""; }, nullptr, false},
    // the Windows folder fits 249 characters
    DefaultCase{"windows_249", [](const std::string& d) {
                    host.windows_folder = d + "/" + repeat(249 - d.size() - 1, 'w');
                    std::filesystem::create_directories(host.windows_folder);
                },
                [](const std::string& d) { return d + "/" + repeat(249 - d.size() - 1, 'w') + "\\TEMP"; },
                false},
    DefaultCase{"windows_250", [](const std::string& d) {
                    host.windows_folder = d + "/" + repeat(250 - d.size() - 1, 'w');
                    std::filesystem::create_directories(host.windows_folder);
                },
                nullptr, false}),
    [](const ::testing::TestParamInfo<DefaultCase>& info) { return std::string(info.param.what); });

// The folder made current here, a fresh one, comes back; then the one before it.
TEST_F(EngineTest, CurrentFolderIsTheProcesssFolder) {
    char before[PATH_MAX];
    ASSERT_NE(getcwd(before, sizeof before), nullptr);
    char entered[PATH_MAX];
    ASSERT_NE(realpath(dir.c_str(), entered), nullptr);
    ASSERT_EQ(chdir(entered), 0);
    char out[SYS_PATH_SIZE];
    EXPECT_EQ(current_folder(out), out);
    EXPECT_STREQ(out, entered);
    ASSERT_EQ(chdir(before), 0);
    EXPECT_STREQ(current_folder(out), before);
}

}  // namespace
