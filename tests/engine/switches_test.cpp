// Command-line switches: -info, QUIET, AUTO and NOAUTO after a hyphen or a slash.
#include <string.h>

#include <memory>

#include "core/state.h"
#include "engine_fixture.h"
#include "startup/switches.h"

namespace {

// ---- the command tail ------------------------------------------------------------------

struct TailCase {
    std::string line;   // the whole command line
    std::string tail;   // what follows the program name
};

class CommandTail : public ::testing::TestWithParam<TailCase> {};

TEST_P(CommandTail, FollowsTheProgramName) {
    std::string line = GetParam().line;
    EXPECT_EQ(std::string(command_tail(&line[0])), GetParam().tail);
}

INSTANTIATE_TEST_SUITE_P(Lines, CommandTail, ::testing::Values(
    TailCase{"\"C:\\my dir\\setup.exe\" -auto", " -auto"},   // quoted: the blank stays
    TailCase{"\"C:\\setup.exe\"-info", "-info"},              // nothing between
    TailCase{"setup.exe  -auto x", " -auto x"},                 // only one blank is skipped
    TailCase{"setup.exe", ""},                                  // the name alone
    TailCase{"\"C:\\setup.exe", ""},                           // a quote never closed
    TailCase{"\"\" -x", " -x"},                                 // the search starts at the second character
    TailCase{"", ""}));

// ---- -info ---------------------------------------------------------------------------

struct InfoCase {
    std::string tail;
    bool found;
};

class InfoSwitch : public ::testing::TestWithParam<InfoCase> {};

// The tail lies in a block of its exact size, so that no byte after the terminator is read.
TEST_P(InfoSwitch, IsACaseSensitiveWordOfItsOwn) {
    const std::string& tail = GetParam().tail;
    std::unique_ptr<char[]> text(new char[tail.size() + 1]);
    memcpy(text.get(), tail.c_str(), tail.size() + 1);
    EXPECT_EQ(find_info_switch(text.get()), GetParam().found);
    EXPECT_EQ(std::string(text.get()), tail);   // nothing changed
}

INSTANTIATE_TEST_SUITE_P(Tails, InfoSwitch, ::testing::Values(
    InfoCase{" -info", true},                      // the switch
    InfoCase{"-info", true},                       // at the very start
    InfoCase{" -auto c:\\x -info", true},          // after another switch
    InfoCase{" -info  -auto", true},               // before one
    InfoCase{" \"c:\\x\" -info", true},            // after a quoted folder
    // text, not the switch: inside a folder name, quoted or not, or a longer word
    InfoCase{" -auto \"C:\\Tools\\time-infozip\"", false},
    InfoCase{" -auto C:\\Tools\\time-infozip", false},
    InfoCase{" \"c:\\my-information\"", false},
    InfoCase{" \"c:\\my dir -info\"", false},       // a blank inside quotes parts no words
    InfoCase{" -info\"", false},
    InfoCase{" x-infox", false},
    InfoCase{" -infox", false},
    InfoCase{" -INFO", false},                     // upper case is not the switch
    InfoCase{" -Info", false},
    InfoCase{" /info", false},                     // only with a hyphen
    InfoCase{" -inf", false},                      // cut short at the end of the tail
    InfoCase{"-i", false},
    InfoCase{"", false}));

// ---- AUTO and NOAUTO -----------------------------------------------------------------

struct SwitchCase {
    const char* what;
    std::string tail;
    bool unattended_before;
    bool unattended;
    std::string destination;   // afterwards; the header block's folder was "HB"
    std::string tail_after;    // the tail as parse_switches leaves it
};
ROW_PRINTS_ITS_NAME(SwitchCase)

class Switches : public EngineTest, public ::testing::WithParamInterface<SwitchCase> {
protected:
    void SetUp() override {
        EngineTest::SetUp();
        if (HasFatalFailure()) return;
        prepare_buffers();
    }
};

TEST_P(Switches, SetModeAndFolder) {
    const SwitchCase& c = GetParam();
    strcpy(session.destination, "HB");
    session.unattended = c.unattended_before;
    std::unique_ptr<char[]> tail(new char[c.tail.size() + 1]);
    memcpy(tail.get(), c.tail.c_str(), c.tail.size() + 1);
    EXPECT_EQ(guarded([&] { parse_switches(tail.get()); }), 0);
    EXPECT_TRUE(host.boxes.empty());
    EXPECT_EQ(session.unattended, c.unattended);
    EXPECT_EQ(std::string(session.destination), c.destination);
    EXPECT_EQ(std::string(tail.get()), c.tail_after);
}

INSTANTIATE_TEST_SUITE_P(Tails, Switches, ::testing::Values(
    // AUTO in any case, after a hyphen or a slash
    SwitchCase{"auto", " -auto", false, true, "HB", " -AUTO"},
    SwitchCase{"AUTO_slash", " /AUTO", false, true, "HB", " /AUTO"},
    SwitchCase{"Auto", " -Auto", false, true, "HB", " -AUTO"},
    // NOAUTO clears unattended mode
    SwitchCase{"noauto", " -noauto", true, false, "HB", " -NOAUTO"},
    SwitchCase{"NoAuto_slash", " /NoAuto", true, false, "HB", " /NOAUTO"},
    // no switch: the flag stays
    SwitchCase{"none_set", " hello", true, true, "HB", " hello"},
    SwitchCase{"none_clear", "", false, false, "HB", ""},
    // the text after the first four letters of a longer word is the folder
    SwitchCase{"automatic", " -AUTOMATIC", false, true, "MATIC", " -AUTOMATIC"},
    // a folder glued to the switch is upper-cased with bit 0x20 cleared: ':' becomes 0x1A
    SwitchCase{"glued_folder", " -autoc:\\tmp", false, true, "C\x1A\\TMP", " -AUTOC\x1A\\TMP"},
    // a folder after a blank keeps its case
    SwitchCase{"folder_after_blank", " -auto c:\\Temp\\x", false, true, "c:\\Temp\\x", " -AUTO c:\\Temp\\x"},
    SwitchCase{"folder_after_blanks", " /auto   d:\\a", false, true, "d:\\a", " /AUTO   d:\\a"},
    // an unquoted folder runs to the end of the line, blanks and all
    SwitchCase{"inner_blanks", " -auto c:\\My Files\\x ", false, true, "c:\\My Files\\x ",
               " -AUTO c:\\My Files\\x "},
    // a quoted folder ends at its closing quote
    SwitchCase{"quoted", " -auto \"c:\\My Files\" more text", false, true, "c:\\My Files",
               " -AUTO \"c:\\My Files\" more text"},
    // an opening quote without a closing one: the rest of the line
    SwitchCase{"open_quote", " -auto \"c:\\My Files", false, true, "c:\\My Files",
               " -AUTO \"c:\\My Files"},
    // two quotes with nothing between: an empty folder
    SwitchCase{"empty_quotes", " -auto \"\"", false, true, "", " -AUTO \"\""},
    // AUTO alone, or followed by blanks only, keeps the header block's folder
    SwitchCase{"auto_blanks", " -auto   ", false, true, "HB", " -AUTO   "},
    // a tab is not skipped: it begins the folder, upper-cased with the switch
    SwitchCase{"tab", " -auto\tc:\\x", false, true, "\tC\x1A\\X", " -AUTO\tC\x1A\\X"},
    // NOAUTO ignores a folder after it
    SwitchCase{"noauto_folder", " -noauto c:\\x", true, false, "HB", " -NOAUTO c:\\x"},
    // a word that is no switch ends the switches: one after it is never reached
    SwitchCase{"hyphen_in_name", " c:\\my-folder -auto", false, false, "HB", " c:\\my-folder -auto"},
    // switch words one after another: QUIET and others are passed over on the way to AUTO
    SwitchCase{"quiet_auto", " -quiet -auto \"c:\\x\"", false, true, "c:\\x", " -QUIET -AUTO \"c:\\x\""},
    SwitchCase{"quiet_auto_slash", " /Quiet /auto c:\\y", false, true, "c:\\y", " /QUIET /AUTO c:\\y"},
    SwitchCase{"other_then_auto", " -help -auto", false, true, "HB", " -HELP -AUTO"},
    SwitchCase{"quiet_alone", " -quiet", false, false, "HB", " -QUIET"},
    // switch words after AUTO, before its folder
    SwitchCase{"auto_then_quiet", " -auto -quiet c:\\z", false, true, "c:\\z", " -AUTO -QUIET c:\\z"},
    // NOAUTO ends the switches
    SwitchCase{"noauto_then_auto", " -noauto -auto", true, false, "HB", " -NOAUTO -auto"},
    // fewer than four characters after the switch character: nothing, not even upper case
    SwitchCase{"too_short", " -aut", false, false, "HB", " -aut"},
    // four characters that are no switch word are upper-cased and ignored
    SwitchCase{"other_word", " -help", true, true, "HB", " -HELP"}),
    [](const ::testing::TestParamInfo<SwitchCase>& info) { return std::string(info.param.what); });

struct QuietCase {
    std::string tail;
    bool quiet;
};

class QuietSwitch : public ::testing::TestWithParam<QuietCase> {};

TEST_P(QuietSwitch, IsASwitchWordBeforeTheFolder) {
    std::string tail = GetParam().tail;
    EXPECT_EQ(find_quiet_switch(tail.c_str()), GetParam().quiet) << tail;
    EXPECT_EQ(tail, GetParam().tail);   // nothing changed
}

INSTANTIATE_TEST_SUITE_P(Tails, QuietSwitch, ::testing::Values(
    QuietCase{" -quiet", true},
    QuietCase{"-QUIET", true},
    QuietCase{" /Quiet -auto c:\\x", true},
    QuietCase{" -auto -quiet c:\\x", true},
    QuietCase{" -auto c:\\x -quiet", false},          // part of the folder argument
    QuietCase{" -auto \"c:\\x -quiet\"", false},
    QuietCase{" c:\\x -quiet", false},                // after a word that is no switch
    QuietCase{" -noauto -quiet", false},
    QuietCase{" -quieter", false},
    QuietCase{" -quie", false},
    QuietCase{" quiet", false},
    QuietCase{"", false}));

TEST_F(Switches, FolderOfTwoHundredSixtyCharactersIsTaken) {
    std::string folder = "c:\\" + std::string(257, 'f');
    std::string tail = " -auto " + folder;
    EXPECT_EQ(guarded([&] { parse_switches(tail.data()); }), 0);
    EXPECT_EQ(std::string(session.destination), folder);
}

TEST_F(Switches, LongerFolderIsRefused) {
    strcpy(session.destination, "HB");
    std::string tail = " -auto c:\\" + std::string(258, 'f');
    EXPECT_EQ(guarded([&] { parse_switches(tail.data()); }), ABORT_ERROR);
    expect_error("Error in folder name specfied on the command line.", nullptr);
    EXPECT_STREQ(session.destination, "HB");
}

TEST_F(Switches, QuotedFolderIsMeasuredBetweenItsQuotes) {
    std::string folder = "c:\\" + std::string(257, 'f');
    std::string tail = " -auto \"" + folder + "\" and some more words after the folder";
    EXPECT_EQ(guarded([&] { parse_switches(tail.data()); }), 0);
    EXPECT_EQ(std::string(session.destination), folder);

    std::string longer = " -auto \"c:\\" + std::string(258, 'f') + "\"";
    EXPECT_EQ(guarded([&] { parse_switches(longer.data()); }), ABORT_ERROR);
    expect_error("Error in folder name specfied on the command line.", nullptr);
}

}  // namespace
