// The message catalogue as start-up unpacks it: every text as written in the readable
// source, back to back, and the main dialog template after them.
#include <string.h>

#include <fstream>
#include <map>

#include "engine_fixture.h"
#include "resources/catalog.h"

namespace {

// NUMBER NAME "TEXT" lines, with \n, \" and \\ inside TEXT.
std::map<int, std::string> source_texts() {
    std::map<int, std::string> texts;
    std::ifstream in(TARVIK_MESSAGES_TXT);
    std::string line;
    while (std::getline(in, line)) {
        if (line.empty() || line[0] == '#') continue;
        int number = std::stoi(line);
        size_t open = line.find('"'), close = line.rfind('"');
        std::string text;
        for (size_t i = open + 1; i < close; ++i) {
            if (line[i] == '\\') {
                ++i;
                text += line[i] == 'n' ? '\n' : line[i];
            } else {
                text += line[i];
            }
        }
        texts[number] = text;
    }
    return texts;
}

class CatalogTest : public EngineTest {
protected:
    void SetUp() override {
        EngineTest::SetUp();
        if (HasFatalFailure()) return;
        prepare_buffers();
    }
};

TEST_F(CatalogTest, TextsAreThoseOfTheSource) {
    std::map<int, std::string> texts = source_texts();
    ASSERT_EQ(texts.size(), 52u);
    for (int n = 0; n < 52; ++n) {
        SCOPED_TRACE("text " + std::to_string(n));
        ASSERT_EQ(texts.count(n), 1u);
        EXPECT_EQ(std::string(catalog_text(n)), texts[n]);
        // back to back, each with its terminator
        EXPECT_EQ(catalog_offsets[n + 1], catalog_offsets[n] + static_cast<int32_t>(texts[n].size()) + 1);
    }
    EXPECT_EQ(catalog_offsets[0], 0);
}

TEST_F(CatalogTest, AFewTextsReadAsTheUserSeesThem) {
    EXPECT_STREQ(catalog_text(MSG_SWITCH_NOAUTO), "NOAUTO");
    EXPECT_STREQ(catalog_text(MSG_SWITCH_AUTO), "AUTO");
    EXPECT_STREQ(catalog_text(MSG_ABORT_QUERY), "Abort unzip operation?");
    EXPECT_STREQ(catalog_text(MSG_BAD_HEADER), BAD_HEADER);
    EXPECT_STREQ(catalog_text(MSG_DAMAGED), DAMAGED);
    EXPECT_STREQ(catalog_text(MSG_NAME_TOO_LONG), NAME_TOO_LONG);
    EXPECT_STREQ(catalog_text(MSG_BAD_CRC),
                 "ZIP damaged: file %s: Bad CRC %08lx (should be %08lx).  Possible cause: file "
                 "transfer error.");
    EXPECT_STREQ(catalog_text(MSG_MKDIR_FAILED), "Could not create \"%s\" - unzip operation cancelled.");
    EXPECT_STREQ(catalog_text(MSG_BAD_CMDLINE_FOLDER),
                 "Error in folder name specfied on the command line.");
    EXPECT_STREQ(catalog_text(MSG_TEMP_FOLDER), "TEMP");
}

// DLGTEMPLATE: style, extended style, control count, position and size.
TEST_F(CatalogTest, EntryFiftyTwoIsTheMainDialogTemplate) {
    const uint8_t* t = reinterpret_cast<const uint8_t*>(catalog_text(RES_MAIN_DIALOG));
    uint32_t style = t[0] | t[1] << 8 | t[2] << 16 | static_cast<uint32_t>(t[3]) << 24;
    // WS_POPUP | WS_VISIBLE | WS_CAPTION | WS_SYSMENU | DS_MODALFRAME | DS_SETFONT | DS_3DLOOK
    EXPECT_EQ(style, 0x80000000u | 0x10000000u | 0x00C00000u | 0x00080000u | 0x80u | 0x40u | 0x4u);
    EXPECT_EQ(t[4] | t[5] << 8 | t[6] << 16 | t[7] << 24, 0);   // no extended style
    EXPECT_EQ(t[8] | t[9] << 8, 14);                              // controls
    EXPECT_EQ(catalog_text(RES_MAIN_DIALOG), catalog_text(51) + strlen(catalog_text(51)) + 1);
}

// Start-up copies 1024 bytes from the template: they lie inside the block, before the
// guard bytes, and what follows the catalogue there is zero.
TEST_F(CatalogTest, TemplateCopyStaysInsideTheZeroFilledBlock) {
    const int copy_end = catalog_offsets[RES_MAIN_DIALOG] + MAIN_TEMPLATE_COPY;
    ASSERT_LE(copy_end, CATALOG_GUARD_AT);
    const uint8_t* block = reinterpret_cast<const uint8_t*>(catalog_block);
    int last = CATALOG_GUARD_AT - 1;
    while (last > 0 && block[last] == 0) --last;
    EXPECT_LT(last, copy_end - 1);   // the copy ends in zeros
    EXPECT_GT(last, catalog_offsets[RES_MAIN_DIALOG] + 24);   // and holds the template
}

TEST_F(CatalogTest, PasswordTemplateUnpacksIntoAFreshBlock) {
    uint8_t* t = unpack_password_template();
    ASSERT_NE(t, nullptr);
    uint32_t style = t[0] | t[1] << 8 | t[2] << 16 | static_cast<uint32_t>(t[3]) << 24;
    EXPECT_EQ(style, 0x80000000u | 0x10000000u | 0x00C00000u | 0x00080000u | 0x80u | 0x40u | 0x4u);
    EXPECT_EQ(t[8] | t[9] << 8, 4);   // prompt, field, OK, Cancel
    sys_free(t);
}

TEST_F(CatalogTest, NoMemoryForThePasswordTemplate) {
    host_fail(HOST_ALLOC, 1);
    EXPECT_EQ(guarded([] { unpack_password_template(); }), ABORT_ERROR);
    expect_error("no memory for resources", nullptr);
}

}  // namespace
