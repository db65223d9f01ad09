// Entry names that would lead outside the destination folder, and target paths that do
// not fit a path buffer: refused before anything is created.
#include <filesystem>

#include "core/state.h"
#include "engine_fixture.h"
#include "extract/extract.h"
#include "startup/startup.h"

namespace {

std::string unsafe_text(const std::string& stored) {
    return "Zip contains the file name " + stored +
           ", which leads outside the folder to unzip to - unzip operation cancelled.";
}

std::string too_long_text(const std::string& stored) {
    return "The folder name and the file name " + stored +
           " together are longer than Windows allows - unzip operation cancelled.";
}

struct HostileCase {
    const char* what;
    std::string name;
    bool refused;
    std::string created;   // for an accepted name: the file it gives under the destination
};
ROW_PRINTS_ITS_NAME(HostileCase)

class EntryNames : public EngineTest, public ::testing::WithParamInterface<HostileCase> {};

TEST_P(EntryNames, StayInsideTheDestination) {
    const HostileCase& c = GetParam();
    bool folder = !c.name.empty() && (c.name.back() == '/' || c.name.back() == '\\');
    load_ok(image_of({{"first.txt", to_bytes("1")}, {c.name, folder ? Bytes() : to_bytes("payload")}}));
    std::filesystem::create_directories(out("sub"));   // a folder to climb out of
    std::set<std::string> before = tree(dir);
    int code = run(out("sub"));
    std::set<std::string> after = tree(dir);
    after.erase("out/sub/first.txt");
    if (c.refused) {
        EXPECT_EQ(code, ABORT_ERROR);
        expect_error(unsafe_text(c.name));
        EXPECT_EQ(after, before);
    } else {
        EXPECT_EQ(code, 0);
        EXPECT_TRUE(host.boxes.empty()) << host.boxes[0].text;
        EXPECT_TRUE(exists(out("sub/" + c.created))) << c.created;
    }
}

INSTANTIATE_TEST_SUITE_P(Names, EntryNames, ::testing::Values(
    // the parent folder, with either separator, anywhere in the name
    HostileCase{"parent", "../x", true, ""},
    HostileCase{"parent_inside", "a/../b", true, ""},
    HostileCase{"parent_inside_deep", "a/b/../../../x", true, ""},
    HostileCase{"parent_backslash", "..\\x", true, ""},
    HostileCase{"parent_last", "a/..", true, ""},
    HostileCase{"parent_alone", "..", true, ""},
    HostileCase{"parent_folder_entry", "../up/", true, ""},
    HostileCase{"parent_after_leading_separator", "/../x", true, ""},
    // parent folders disguised by blanks or more dots (the system drops them at the end)
    HostileCase{"parent_blank", ".. /x", true, ""},
    HostileCase{"parent_dot_blank_dot", "a/. ./b", true, ""},
    HostileCase{"three_dots", ".../x", true, ""},
    // drive letters
    HostileCase{"drive_relative", "C:x", true, ""},
    HostileCase{"drive_absolute", "c:\\windows\\x", true, ""},
    HostileCase{"drive_after_separator", "/C:/x", true, ""},
    // rooted and network paths
    HostileCase{"network_slashes", "//server/x", true, ""},
    HostileCase{"network_backslashes", "\\\\x", true, ""},
    HostileCase{"rooted_mixed", "\\/x", true, ""},
    // devices, in any case, with or without an extension, in any folder
    HostileCase{"console", "CON", true, ""},
    HostileCase{"serial_port_in_folder", "docs/COM2.txt", true, ""},
    HostileCase{"lower_case_null", "nul", true, ""},
    HostileCase{"blanks_before_extension", "docs/aux  .log", true, ""},
    HostileCase{"two_extensions", "prn.tar.gz", true, ""},
    HostileCase{"printer_port", "LPT9", true, ""},
    HostileCase{"port_zero", "com0.dat", true, ""},
    HostileCase{"superscript_port", "COM\xB9", true, ""},
    HostileCase{"console_input", "CONIN$", true, ""},
    HostileCase{"console_output", "a/conout$.txt", true, ""},
    HostileCase{"device_folder", "con/x.txt", true, ""},
    // NTFS streams
    HostileCase{"stream", "a.txt:hidden", true, ""},
    HostileCase{"stream_in_folder", "dir/b:c", true, ""},
    HostileCase{"folder_stream", "dir:s/x.txt", true, ""},
    // names of no file: the destination folder itself
    HostileCase{"empty", "", true, ""},
    HostileCase{"dot", ".", true, ""},
    HostileCase{"separator_alone", "/", true, ""},
    HostileCase{"dot_last", "a/.", true, ""},
    HostileCase{"dot_blank_last", "a/. ", true, ""},
    HostileCase{"dot_folder", "./", true, ""},
    HostileCase{"dot_folder_in_folder", "a/./", true, ""},
    HostileCase{"blank_folder_in_folder", "a/ /", true, ""},
    // names that only look like devices
    HostileCase{"port_ten", "COM10.txt", false, "COM10.txt"},
    HostileCase{"longer_word", "CONSOLE.txt", false, "CONSOLE.txt"},
    HostileCase{"device_after_dot", "x.con", false, "x.con"},
    HostileCase{"port_without_digit", "LPT.txt", false, "LPT.txt"},
    // harmless dots
    HostileCase{"dots_inside", "a..b", false, "a..b"},
    HostileCase{"current_folder", "./a", false, "a"},
    HostileCase{"dots_before_name", "...txt", false, "...txt"},
    HostileCase{"dot_file", "a/.b", false, "a/.b"},
    HostileCase{"dots_then_letters", "..a/b", false, "..a/b"},
    HostileCase{"one_leading_separator", "/top.txt", false, "top.txt"}),
    [](const ::testing::TestParamInfo<HostileCase>& info) { return std::string(info.param.what); });

struct LengthCase {
    const char* what;
    size_t joined;   // destination, a backslash and the name
    bool folder;
    bool refused;
};
ROW_PRINTS_ITS_NAME(LengthCase)

class JoinedLength : public EngineTest, public ::testing::WithParamInterface<LengthCase> {};

TEST_P(JoinedLength, IsAtMostTwoHundredSixty) {
    const LengthCase& c = GetParam();
    std::string name(100, 'n');
    if (c.folder) name.back() = '/';
    std::string destination = dir + "/" + std::string(c.joined - name.size() - dir.size() - 2, 'p');
    ASSERT_EQ(destination.size() + 1 + name.size(), c.joined);
    load_ok(image_of({{name, c.folder ? Bytes() : to_bytes("x")}}));
    std::set<std::string> before = tree(dir);
    int code = run(destination);
    if (c.refused) {
        EXPECT_EQ(code, ABORT_ERROR);
        expect_error(too_long_text(name));
        EXPECT_EQ(tree(dir), before);
    } else {
        EXPECT_EQ(code, 0);
        EXPECT_TRUE(host.boxes.empty()) << host.boxes[0].text;
        EXPECT_TRUE(exists(destination + "/" + name));
    }
}

INSTANTIATE_TEST_SUITE_P(Lengths, JoinedLength, ::testing::Values(
    LengthCase{"fits", 260, false, false},
    LengthCase{"one_over", 261, false, true},
    LengthCase{"folder_fits", 260, true, false},
    LengthCase{"folder_one_over", 261, true, true}),
    [](const ::testing::TestParamInfo<LengthCase>& info) { return std::string(info.param.what); });

// The longest destination and the longest name: refused, and nothing is written past the
// path buffer.
TEST_F(EngineTest, LongestDestinationAndNameAreRefused) {
    std::string name(200, 'n');
    std::string destination = dir + "/" + std::string(260 - dir.size() - 1, 'p');
    load_ok(image_of({{name, to_bytes("x")}}));
    EXPECT_EQ(run(destination), ABORT_ERROR);
    expect_error(too_long_text(name));
    EXPECT_FALSE(exists(destination));
}

}  // namespace
