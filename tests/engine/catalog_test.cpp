// The message catalogue as start-up unpacks it: every text as written in the readable
// source, back to back, and the main dialog template after them.
#include <string.h>

#include <fstream>
#include <map>
#include <string>
#include <vector>

#include "core/catalog.h"
#include "engine_fixture.h"

namespace {

// NUMBER NAME "TEXT" lines, with \n, \" and \\ inside TEXT.
std::map<int, std::string> source_texts() {
    // std::stoi reads the leading number and stops at the space before NAME. The text is
    // everything between the first and the last double quote, so an escaped quote inside it does
    // not end it early. A backslash is dropped and the next character is kept, and only 'n'
    // becomes a newline: `a\"b` gives a"b. A later line with the same number replaces an earlier
    // one.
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
        // prepare_buffers is skipped after a fatal failure in the base set-up, since its
        // assertions would run against an engine that was never prepared.
        if (HasFatalFailure()) return;
        prepare_buffers();
    }
};

TEST_F(CatalogTest, TextsAreThoseOfTheSource) {
    std::map<int, std::string> texts = source_texts();
    // With exactly 52 entries and the per-number count check below, the source holds texts 0..51
    // with no gaps and no extra numbers.
    ASSERT_EQ(texts.size(), 52u);
    // catalog_offsets is read at n+1 up to 52, so the start of entry 52 (the template) is checked
    // as well. Each step is the text length plus one for its terminator: "AUTO" at offset 10 puts
    // the next entry at 15.
    for (int n = 0; n < 52; ++n) {
        SCOPED_TRACE("text " + std::to_string(n));
        ASSERT_EQ(texts.count(n), 1u);
        EXPECT_EQ(std::string(catalog_text(n)), texts[n]);
        // back to back, each with its terminator
        EXPECT_EQ(catalog_offsets[n + 1], catalog_offsets[n] + static_cast<int32_t>(texts[n].size()) + 1);
    }
    // The first text starts the block, so every offset follows from the text lengths alone.
    EXPECT_EQ(catalog_offsets[0], 0);
}

TEST_F(CatalogTest, AFewTextsReadAsTheUserSeesThem) {
    // These go through the named constants, so a constant bound to the wrong number fails here
    // even when the catalogue matches the source. printf-style formats are compared unexpanded.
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

// A standard in-memory dialog template (DLGTEMPLATE with 16-bit strings) read back field
// by field. Offsets count from the template's start, whose items are DWORD aligned.
struct TemplateItem {
    // One record serves both the dialog header and each control. The coordinates are signed 16-bit
    // dialog units widened to int.
    uint32_t style;
    int x, y, cx, cy;
    int id;              // controls only
    std::string cls;     // controls: "#128" for a predefined class atom, else the name
    std::string text;
};

struct DialogTemplate {
    TemplateItem dialog;     // id unused; cls is the dialog class ("" for the standard one)
    uint32_t extended_style;
    std::string menu, font;
    // The point size and font name are read only because the dialog style carries DS_SETFONT.
    int points;
    std::vector<TemplateItem> controls;
    size_t size;             // bytes up to the end of the last control
};

// A cursor over little-endian bytes with no bounds checks. Reading stops only at the template's
// own terminators and at its control count.
class TemplateReader {
public:
    explicit TemplateReader(const uint8_t* t) : t_(t) {}
    // The low byte comes first whatever the host byte order: bytes 0x34 0x12 give 0x1234.
    uint16_t word() { uint16_t v = static_cast<uint16_t>(t_[at_] | t_[at_ + 1] << 8); at_ += 2; return v; }
    // The low half is stored in its own variable first, because the order of two word() calls
    // inside one expression would not be fixed.
    uint32_t dword() { uint32_t low = word(); return low | static_cast<uint32_t>(word()) << 16; }
    // The value is reinterpreted as signed so negative positions survive: 0xFFFF reads as -1.
    int16_t coordinate() { return static_cast<int16_t>(word()); }
    std::string text() {   // 16-bit characters up to a zero; every one here is ASCII
        std::string out;
        for (uint16_t c = word(); c; c = word()) out += static_cast<char>(c);
        return out;
    }
    std::string name_or_ordinal() {   // 0: none; 0xFFFF and an ordinal; or a text
        // This peeks without advancing, so the text branch reads that first character again.
        // 0xFFFF 0x0080 gives "#128" and consumes 4 bytes.
        uint16_t first = static_cast<uint16_t>(t_[at_] | t_[at_ + 1] << 8);
        if (first == 0) { at_ += 2; return ""; }
        if (first == 0xFFFF) { at_ += 2; return "#" + std::to_string(word()); }
        return text();
    }
    // Rounds up to a multiple of 4 counted from the template start: 22 becomes 24, and 24 stays
    // 24.
    void align() { at_ = (at_ + 3) & ~size_t{3}; }
    size_t at() const { return at_; }

private:
    const uint8_t* t_;
    size_t at_ = 0;
};

// The header is read in its fixed order, then `count` controls, each aligned to a DWORD. The
// extended style and creation data of each control are checked to be zero here rather than stored.
DialogTemplate read_template(const uint8_t* t) {
    TemplateReader r(t);
    DialogTemplate d;
    d.dialog.style = r.dword();
    d.extended_style = r.dword();
    // The loop trusts this count, so a wrong value misreads whatever follows.
    int count = r.word();
    d.dialog.x = r.coordinate(); d.dialog.y = r.coordinate();
    d.dialog.cx = r.coordinate(); d.dialog.cy = r.coordinate();
    d.dialog.id = 0;
    d.menu = r.name_or_ordinal();
    d.dialog.cls = r.name_or_ordinal();
    d.dialog.text = r.text();
    d.points = r.word();   // DS_SETFONT
    d.font = r.text();
    for (int i = 0; i < count; ++i) {
        // Each control starts on a DWORD boundary, after the variable-length strings of the item
        // before it.
        r.align();
        TemplateItem c;
        c.style = r.dword();
        EXPECT_EQ(r.dword(), 0u) << "extended style of control " << i;
        c.x = r.coordinate(); c.y = r.coordinate(); c.cx = r.coordinate(); c.cy = r.coordinate();
        c.id = r.word();
        c.cls = r.name_or_ordinal();
        // A control's text may itself be an ordinal, which comes back as "#n".
        c.text = r.name_or_ordinal();
        EXPECT_EQ(r.word(), 0) << "creation data of control " << i;
        d.controls.push_back(c);
    }
    // This is the position just after the last control's creation-data word, with no trailing
    // padding.
    d.size = r.at();
    return d;
}

void expect_item(const TemplateItem& actual, const TemplateItem& expected) {
    // Failures are labelled by id and text. Controls without text are still told apart by their
    // id.
    SCOPED_TRACE("item " + std::to_string(expected.id) + " " + expected.text);
    EXPECT_EQ(actual.id, expected.id);
    EXPECT_EQ(actual.cls, expected.cls);
    EXPECT_EQ(actual.text, expected.text);
    EXPECT_EQ(actual.style, expected.style);
    EXPECT_EQ(actual.x, expected.x);
    EXPECT_EQ(actual.y, expected.y);
    EXPECT_EQ(actual.cx, expected.cx);
    EXPECT_EQ(actual.cy, expected.cy);
}

// Styles as Windows defines them.
enum : uint32_t {
    CHILD_VISIBLE = 0x50000000,   // WS_CHILD | WS_VISIBLE, on every control
    BORDER = 0x00800000, GROUP = 0x00020000, TABSTOP = 0x00010000,
    SS_CENTER_ = 0x1, SS_NOPREFIX_ = 0x80,
    ES_PASSWORD_ = 0x20, ES_AUTOHSCROLL_ = 0x80,
    BS_DEFPUSHBUTTON_ = 0x1, BS_AUTOCHECKBOX_ = 0x3,
    // WS_POPUP | WS_VISIBLE | WS_CAPTION | WS_SYSMENU | DS_MODALFRAME | DS_SETFONT | DS_3DLOOK
    DIALOG_STYLE = 0x80000000u | 0x10000000u | 0x00C00000u | 0x00080000u | 0x80u | 0x40u | 0x4u,
};
// These are the predefined class atoms as name_or_ordinal renders them: 0x0082 static, 0x0081
// edit, 0x0080 button.
const char* const STATIC_ = "#130";
const char* const EDIT_ = "#129";
const char* const BUTTON_ = "#128";

void expect_template(const uint8_t* t, const TemplateItem& dialog,
                     const std::vector<TemplateItem>& controls) {
    DialogTemplate d = read_template(t);
    EXPECT_EQ(d.extended_style, 0u);
    EXPECT_EQ(d.menu, "");
    EXPECT_EQ(d.points, 8);
    EXPECT_EQ(d.font, "MS Sans Serif");
    expect_item(d.dialog, dialog);
    // ASSERT stops the test here so the loop never indexes past the parsed controls.
    ASSERT_EQ(d.controls.size(), controls.size());
    for (size_t i = 0; i < controls.size(); ++i) expect_item(d.controls[i], controls[i]);
}

TEST_F(CatalogTest, EntryFiftyTwoIsTheMainDialogTemplate) {
    // The template is reached through the same lookup as the texts. The next check shows it begins
    // right after text 51's terminator, with no padding.
    const uint8_t* t = reinterpret_cast<const uint8_t*>(catalog_text(RES_MAIN_DIALOG));
    EXPECT_EQ(catalog_text(RES_MAIN_DIALOG), catalog_text(51) + strlen(catalog_text(51)) + 1);
    // The dialog has an empty class (the standard one) and an empty title. "meter" is a control
    // class given by name rather than by atom.
    expect_template(t, {DIALOG_STYLE, 94, 23, 230, 114, 0, "", ""}, {
        {CHILD_VISIBLE | SS_NOPREFIX_ | GROUP, 6, 6, 162, 24, 101, STATIC_, ""},
        {CHILD_VISIBLE | GROUP, 6, 32, 74, 8, 105, STATIC_, "Unzip to &folder: "},
        {CHILD_VISIBLE | BORDER | TABSTOP | ES_AUTOHSCROLL_, 6, 40, 108, 12, 106, EDIT_, ""},
        {CHILD_VISIBLE | TABSTOP, 118, 39, 50, 14, 115, BUTTON_, "&Browse..."},
        {CHILD_VISIBLE | BS_AUTOCHECKBOX_ | TABSTOP, 6, 56, 161, 10, 102, BUTTON_,
         "&Overwrite files without prompting"},
        {CHILD_VISIBLE | BS_AUTOCHECKBOX_ | TABSTOP, 6, 70, 166, 10, 111, BUTTON_, ""},
        {CHILD_VISIBLE | BS_DEFPUSHBUTTON_ | TABSTOP, 174, 6, 50, 14, 1, BUTTON_, "&Unzip"},
        {CHILD_VISIBLE | TABSTOP, 174, 24, 50, 14, 113, BUTTON_, "Run &Tarvik"},
        {CHILD_VISIBLE | TABSTOP, 174, 42, 50, 14, 2, BUTTON_, "&Close"},
        {CHILD_VISIBLE | TABSTOP, 174, 60, 50, 14, 112, BUTTON_, "&About"},
        {CHILD_VISIBLE | TABSTOP, 174, 78, 50, 14, 104, BUTTON_, "&Help"},
        {CHILD_VISIBLE | SS_NOPREFIX_ | GROUP, 17, 82, 153, 8, 103, STATIC_, ""},
        {CHILD_VISIBLE | SS_CENTER_ | SS_NOPREFIX_ | GROUP, 0, 101, 230, 8, 109, STATIC_, ""},
        {CHILD_VISIBLE | BORDER, 6, 98, 218, 12, 201, "meter", ""},
    });
    // The parsed template must fit inside the bytes that start-up copies, or the copy would cut it
    // short.
    EXPECT_LE(read_template(t).size, static_cast<size_t>(MAIN_TEMPLATE_COPY));
}

// Start-up copies 1024 bytes from the template: they lie inside the block, before the
// guard bytes, and what follows the catalogue there is zero.
TEST_F(CatalogTest, TemplateCopyStaysInsideTheZeroFilledBlock) {
    const int copy_end = catalog_offsets[RES_MAIN_DIALOG] + MAIN_TEMPLATE_COPY;
    // The whole copy must end at or before the guard bytes.
    ASSERT_LE(copy_end, CATALOG_GUARD_AT);
    const uint8_t* block = reinterpret_cast<const uint8_t*>(catalog_block);
    // Scans back from the byte just before the guard to the last non-zero byte. If that byte lies
    // before the copy's end, the tail of the copy reads only zeros.
    int last = CATALOG_GUARD_AT - 1;
    while (last > 0 && block[last] == 0) --last;
    EXPECT_LT(last, copy_end - 1);   // the copy ends in zeros
    // The last non-zero byte lies beyond the template's start, so the template's bytes are really
    // there in the block.
    EXPECT_GT(last, catalog_offsets[RES_MAIN_DIALOG] + 24);   // and holds the template
}

TEST_F(CatalogTest, PasswordTemplateUnpacksIntoAFreshBlock) {
    // Unlike the main template, this one gets its own allocation, which the test frees with
    // sys_free so TearDown's block count balances.
    uint8_t* t = unpack_password_template();
    ASSERT_NE(t, nullptr);
    expect_template(t, {DIALOG_STYLE, 71, 71, 186, 76, 0, "", "Tarvik Self-Extractor - Password"}, {
        {CHILD_VISIBLE | GROUP, 6, 6, 174, 24, 401, STATIC_,
         "This self-extracting Zip file is password protected.\n\nPlease type the &password:"},
        {CHILD_VISIBLE | BORDER | TABSTOP | ES_PASSWORD_ | ES_AUTOHSCROLL_, 6, 38, 174, 12, 402,
         EDIT_, ""},
        {CHILD_VISIBLE | BS_DEFPUSHBUTTON_ | TABSTOP, 35, 56, 50, 14, 1, BUTTON_, "OK"},
        {CHILD_VISIBLE | TABSTOP, 101, 56, 50, 14, 2, BUTTON_, "Cancel"},
    });
    EXPECT_LE(read_template(t).size, static_cast<size_t>(PASSWORD_TEMPLATE_SIZE));
    sys_free(t);
}

TEST_F(CatalogTest, NoMemoryForThePasswordTemplate) {
    host_fail(HOST_ALLOC, 1);
    // The allocation fault is armed before unpacking. guarded returns the abort code, and the only
    // box is the error, with no owner window.
    EXPECT_EQ(guarded([] { unpack_password_template(); }), ABORT_ERROR);
    expect_error("no memory for resources", nullptr);
}

}  // namespace
