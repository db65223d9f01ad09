// One table of entry names, each run through the stub (an archive holding the one entry,
// unpacked on a system with the wide file calls) and through the builder's check of the
// names it stores. Both read the rules of core/names.h; the table says what each side
// makes of every name, and no name the stub refuses may pass the builder.
#include <string>

#include "core/zip_format.h"
#include "engine_fixture.h"
#include "names.h"   // the builder's (tools/mksfx)

namespace {

enum StubVerdict {
    UNPACKS,
    UNSAFE,         // leads outside the folder, or names a device
    NOT_WRITABLE,   // flagged UTF-8 but malformed, or beyond U+FFFF
};

struct NameRow {
    const char* what;
    std::string name;
    bool utf8;            // stored with general-purpose flag bit 11
    StubVerdict stub;
    bool builder_takes;   // the builder stores it
};
ROW_PRINTS_ITS_NAME(NameRow)

class NameAgreement : public EngineTest, public ::testing::WithParamInterface<NameRow> {};

TEST_P(NameAgreement, StubAndBuilderGiveTheRowsVerdicts) {
    const NameRow& row = GetParam();
    host.wide_files = true;
    ZipEntry entry{row.name, row.name.back() == '/' ? Bytes() : to_bytes("payload")};
    if (row.utf8) entry.flags = ZIP_FLAG_UTF8;
    const int code = extract(image_of({entry}));
    std::string box = host.boxes.empty() ? std::string() : host.boxes[0].text;
    StubVerdict stub = code == 0 ? UNPACKS
                       : box.find("leads outside the folder") != std::string::npos ? UNSAFE
                       : box.find("cannot be written with the characters") != std::string::npos
                           ? NOT_WRITABLE
                           : StubVerdict(-1);
    EXPECT_EQ(stub, row.stub) << box;
    const std::string problem = windows_name_problem(row.name, row.utf8);
    EXPECT_EQ(problem.empty(), row.builder_takes) << problem;
    if (row.builder_takes) EXPECT_EQ(stub, UNPACKS) << "the builder stores a name the stub refuses";
}

INSTANTIATE_TEST_SUITE_P(Names, NameAgreement, ::testing::Values(
    NameRow{"plain", "docs/readme.txt", false, UNPACKS, true},
    NameRow{"folder", "docs/", false, UNPACKS, true},
    // devices, in any case, with an extension, with blanks before it, in a folder
    NameRow{"con", "CON", false, UNSAFE, false},
    NameRow{"nul_extension", "nul.txt", false, UNSAFE, false},
    NameRow{"com_blank_extension", "docs/com2 .txt", false, UNSAFE, false},
    NameRow{"lpt_zero", "LPT0", false, UNSAFE, false},
    NameRow{"conin", "conin$.log", false, UNSAFE, false},
    NameRow{"com_superscript_code_page", "COM\xb9", false, UNSAFE, false},
    NameRow{"lpt_superscript_utf8", "LPT\xc2\xb3.txt", true, UNSAFE, false},
    NameRow{"com_superscript_in_folder_utf8", "d/com\xc2\xb2/x.txt", true, UNSAFE, false},
    // near misses
    NameRow{"com_ten", "COM10", false, UNPACKS, true},
    NameRow{"console", "console.txt", false, UNPACKS, true},
    NameRow{"com_acute_utf8", "COM\xc2\xb4", true, UNPACKS, true},
    NameRow{"lpt_letter", "LPTX.txt", false, UNPACKS, true},
    // dots and blanks
    NameRow{"parent", "../x", false, UNSAFE, false},
    NameRow{"parent_inside", "a/../b", false, UNSAFE, false},
    NameRow{"parent_with_blank", "a/.. /b", false, UNSAFE, false},
    NameRow{"three_dots", "a/.../b", false, UNSAFE, false},
    NameRow{"current_folder_last", "a/./", false, UNSAFE, false},
    NameRow{"current_folder", "./", false, UNSAFE, false},
    // drives, streams, rooted and network paths
    NameRow{"drive", "C:x.txt", false, UNSAFE, false},
    NameRow{"stream", "a.txt:hidden", false, UNSAFE, false},
    NameRow{"network", "//server/share/x", false, UNSAFE, false},
    // names in other scripts, and UTF-8 the stub cannot use
    NameRow{"chinese_utf8", "\xe4\xb8\xad\xe6\x96\x87.txt", true, UNPACKS, true},
    NameRow{"greek_folder_utf8", "\xce\xb1\xce\xb2/\xce\xb3.txt", true, UNPACKS, true},
    NameRow{"code_page_name", "caf\xe9.txt", false, UNPACKS, true},
    NameRow{"malformed_utf8", "a\xc3(.txt", true, NOT_WRITABLE, false},
    NameRow{"overlong_slash_utf8", "a\xc0\xaf" "b", true, NOT_WRITABLE, false},
    NameRow{"emoji_utf8", "\xf0\x9f\x98\x80.txt", true, NOT_WRITABLE, false},
    NameRow{"beyond_bmp_as_letter", "\xf0\x90\x81\x81.txt", true, NOT_WRITABLE, false},
    // What Windows cannot create as named, which only the builder knows: the stub drops
    // one leading separator, and leaves the rest to the system's refusal to create.
    NameRow{"leading_slash", "/top.txt", false, UNPACKS, false},
    NameRow{"leading_backslash", "\\top.txt", false, UNPACKS, false},
    NameRow{"question_mark", "a?b.txt", false, UNPACKS, false},
    NameRow{"angle_bracket", "a<b", false, UNPACKS, false},
    NameRow{"trailing_dot", "a./b.txt", false, UNPACKS, false},
    NameRow{"blank_part", "a/ /b.txt", false, UNPACKS, false},
    NameRow{"control_character", "a\x01" "b", false, UNPACKS, false}),
    [](const ::testing::TestParamInfo<NameRow>& info) { return std::string(info.param.what); });

}  // namespace
