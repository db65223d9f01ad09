// mksfx: makes a self-extractor from the stub and files, folders or a ZIP archive;
// lists, tests and dumps one.
#include <errno.h>
#include <stdio.h>
#include <stdlib.h>
#include <string.h>
#include <sys/stat.h>

#include "compress.h"
#include "core/sfx_config.h"
#include "inputs.h"
#include "output_file.h"
#include "password.h"
#include "pe_resources.h"
#include "progress.h"
#include "sfx_check.h"
#include "sfx_image.h"
#include "span_read.h"
#include "span_writer.h"
#include "zip_read.h"

// The stub built with this program (generated at build time).
extern const unsigned char embedded_stub[];
// Used together with embedded_stub by print_version and build.
extern const size_t embedded_stub_size;

namespace {

// Printed by --version.
const char VERSION[] = "1.1";

// Size cap passed to read_small_file when --stub names a file.
const size_t STUB_LIMIT = 16u << 20;  // far more than any stub

// MODE_BUILD is the default; set_mode lets one other mode replace it.
enum Mode { MODE_BUILD, MODE_LIST, MODE_TEST, MODE_DUMP };

// Filled by parse through the OPTIONS rows, then read by run and the mode it chooses.
struct Options {
    Mode mode = MODE_BUILD;
    std::string output;
    std::string stub;   // empty: the built-in stub
    std::string zip;
    HeaderTexts texts;
    bool caption = false;
    // --crc-whole-file clears this bit; --flags and the flag of each switch row OR bits into it.
    uint32_t flags = SFX_CRC_AFTER_HEADERS;  // signable: see SfxSettings
    ZipBuildOptions build;
    // Remembered only so that --zip can refuse --level and --store.
    bool level_given = false;
    bool stub_crc = true;
    bool complete = true;
    // Cleared by --unchecked; build uses it for the name checks of the inputs and for the checks
    // read_zip makes on a --zip archive.
    bool checked = true;
    InputOptions inputs;
    // Decides in inputs_to_store whether problem inputs are warned about and dropped or end the
    // run.
    bool skip_bad = false;
    bool ask_password = false;       // -e, or --password without a value
    std::string password_file;
    bool password_given = false;     // --password PW: on the command line
    // Recorded in build mode too, but read only by check_inspection, which names the first one.
    std::vector<std::string> other_options;  // given options that only building uses
    SpanOptions span;
    ProgramDetails details;  // --icon, --version-info
    // Set by --help and --version so that parse stops at once.
    bool answered = false;  // --help or --version printed all there was to do
};

// One row per option: the name, its value's placeholder (none for a switch), the help
// text (none: not listed under options) and what it does to the options: `apply`, or
// without it the `flag` a switch sets. A row with a help text alone heads the rows after
// it. `build_only`: the option has no meaning for --list, --test and --dump; `optional`:
// the value may be left out (the next word is taken unless it is an option).
struct OptionRow {
    const char* name;
    const char* value;
    const char* help;
    // Called with the option's value, or with an empty string for a switch and for an optional
    // value left out.
    void (*apply)(Options& o, const std::string& value);
    // True unless the row says otherwise; the password, message and inspection options pass false.
    bool build_only = true;
    // ORed into Options::flags after apply, on every row; zero for most of them.
    uint32_t flag = 0;
    bool optional = false;
    uint32_t limit = 0;   // a text's longest length, from the format (sfx_config.h), for --help
};

void print_usage(FILE* to);
void print_version();

// strtol alone would accept " 5", "+5" and "-0"; the isdigit test on the first character refuses
// them. The range is inclusive: with 0..12, "--level 13" is a usage error.
int parse_number(const std::string& value, const char* option, int low, int high) {
    char* end = nullptr;
    errno = 0;
    const long n = strtol(value.c_str(), &end, 10);
    if (value.empty() || *end != 0 || errno != 0 || n < low || n > high || !isdigit(value[0]))
        usage_error(std::string(option) + " takes a number from " + std::to_string(low) + " to " +
                    std::to_string(high) + ", not '" + value + "'");
    return int(n);
}

void set_mode(Options& o, Mode mode) {
    // Repeating the same mode is allowed; "--list --test" is refused whichever comes first.
    if (o.mode != MODE_BUILD && o.mode != mode)
        usage_error("--list, --test and --dump cannot be combined");
    o.mode = mode;
}

// Help goes to stdout; answered makes parse return false, so the run ends with EXIT_DONE.
void answer_help(Options& o, const std::string&) {
    print_usage(stdout);
    o.answered = true;
}

// An empty value means the password is asked for later by take_password; either way encryption is
// switched on at once.
void set_password(Options& o, const std::string& value) {
    o.build.encrypt = true;
    if (value.empty()) {
        o.ask_password = true;
        return;
    }
    o.build.password = value;
    o.password_given = true;
}

// The order of the rows is the order of --help. Rows without a name are headings, and the -h,
// --help and --version rows have no help text, so --help does not list them. find_option takes the
// first row whose name matches exactly.
const OptionRow OPTIONS[] = {
    {"-h", nullptr, nullptr, answer_help},
    {"--help", nullptr, nullptr, answer_help},
    {"--version", nullptr, nullptr, [](Options& o, const std::string&) { print_version(); o.answered = true; }},
    {"-o", "OUT.exe", "the self-extractor to write",
     [](Options& o, const std::string& v) {
         // "-" would otherwise be accepted as a file name.
         if (v == "-") usage_error("-o - would write to standard output, which mksfx does not do; "
                                   "give a file name");
         if (v.empty()) usage_error("-o needs a file name");
         o.output = v;
     }},
    {"--zip", "A.zip", "wrap this ZIP archive instead of INPUT files",
     [](Options& o, const std::string& v) { o.zip = v; }},
    {nullptr, nullptr, "choosing the inputs:", nullptr},
    {"-x", "PATTERN", "leave out entries whose names match PATTERN (repeatable): * and ? stop\n"
                      "at '/', ** does not; a PATTERN without '/' matches the last part\n"
                      "of a name ('*.o', 'build/'); one ending in '/' matches folders;\n"
                      "a folder left out takes its contents along",
     [](Options& o, const std::string& v) { o.inputs.excludes.push_back(v); }},
    {"--exclude", "PATTERN", "the same as -x",
     [](Options& o, const std::string& v) { o.inputs.excludes.push_back(v); }},
    {"--names-from", "FILE", "store the paths listed in FILE ('-': standard input), one a line;\n"
                             "a folder listed is stored without its contents, as find lists them",
     [](Options& o, const std::string& v) { o.inputs.names_from = v; }},
    {"-0", nullptr, "the paths of --names-from end in NUL (find -print0)",
     [](Options& o, const std::string&) { o.inputs.names_nul = true; }},
    {"-C", "DIR", "find the inputs in DIR and name the entries relative to it",
     [](Options& o, const std::string& v) {
         if (v.empty()) usage_error("-C needs a folder");
         o.inputs.base = v;
     }},
    {"--links", "follow|skip", "symbolic links: store what they point to (follow, the default),\n"
                               "or leave them out with a warning (skip)",
     [](Options& o, const std::string& v) {
         // Any other word is a usage error, so a misspelling is never taken as the default.
         if (v == "follow") o.inputs.links = LinkChoice::FOLLOW;
         else if (v == "skip") o.inputs.links = LinkChoice::SKIP;
         else usage_error("--links takes follow or skip, not '" + v + "'");
     }},
    {"--skip-bad", nullptr, "leave out inputs that cannot be stored, with a warning each\n"
                            "(default: list them all and write nothing)",
     [](Options& o, const std::string&) { o.skip_bad = true; }},
    {"--unchecked", nullptr, "let names Windows cannot create, and --zip records that disagree,\n"
                             "pass (test files for the self-extractor; they may not unpack)",
     [](Options& o, const std::string&) { o.checked = false; }},
    {nullptr, nullptr, "what the self-extractor shows and does:", nullptr},
    {"--dest", "TEXT", "default destination folder",
     [](Options& o, const std::string& v) { o.texts.destination = v; }, true, 0, false,
     HEADER_DEST_MAX},
    {"--message", "TEXT", "message shown at start",
     [](Options& o, const std::string& v) { o.texts.message = v; }, true, 0, false,
     HEADER_MESSAGE_MAX},
    {"--query", nullptr, "the start-up message is a question answered Yes or No",
     nullptr, true, SFX_STARTUP_QUERY},
    {"--okcancel", nullptr, "... answered OK or Cancel", nullptr, true, SFX_STARTUP_OKCANCEL},
    {"--caption", "TEXT", "caption of its message boxes",
     [](Options& o, const std::string& v) { o.texts.caption = v; o.caption = true; }, true, 0,
     false, HEADER_CAPTION_MAX},
    {"--title", nullptr, "the caption also titles the main window", nullptr, true, SFX_TITLE},
    {"--info", "TEXT", "text shown by its -info switch",
     [](Options& o, const std::string& v) { o.texts.info = v; }, true, 0, false,
     HEADER_INFO_MAX},
    {"--icon", "FILE.ico", "the program's icon, as Explorer shows it",
     [](Options& o, const std::string& v) {
         if (v.empty()) usage_error("--icon needs a file name");
         o.details.icon = v;
     }},
    {"--version-info", "KEY=VALUE", "a version detail (repeatable), shown in the file's Properties:\n"
                                    "KEY one of ProductName, CompanyName, FileDescription,\n"
                                    "FileVersion, ProductVersion, LegalCopyright, OriginalFilename,\n"
                                    "InternalName, Comments, LegalTrademarks; a FileVersion or\n"
                                    "ProductVersion starting with numbers (1.2.3.4) sets them too",
     [](Options& o, const std::string& v) { add_version_item(o.details, v); }},
    {"--auto", nullptr, "unpack into the destination folder without showing the dialog",
     nullptr, true, SFX_AUTO},
    {"--overwrite", nullptr, "replace existing files without asking", nullptr, true, SFX_OVERWRITE},
    {nullptr, nullptr, "encryption (traditional ZIP encryption of every file):", nullptr},
    {"-e", nullptr, "ask for the password on the terminal, twice, without echo",
     [](Options& o, const std::string&) { set_password(o, std::string()); }, false},
    {"--encrypt", nullptr, "the same as -e",
     [](Options& o, const std::string&) { set_password(o, std::string()); }, false},
    {"--password-file", "FILE", "take the password from the first line of FILE ('-': standard\n"
                                "input)",
     [](Options& o, const std::string& v) {
         // Sets encryption without setting ask_password; a non-empty file counts as one password
         // source in parse.
         o.password_file = v;
         o.build.encrypt = true;
     }, false},
    {"--password", "[PW]", "the password PW, which others can see (ps, shell history); without\n"
                           "PW (last, or before another option) the same as -e",
     set_password, false, 0, true},
    {nullptr, nullptr, "compression:", nullptr},
    {"--level", "N", "deflate level 0..12 (default 10; 0 stores)",
     [](Options& o, const std::string& v) {
         // An out-of-range level stops parsing with a usage error rather than being clamped.
         o.build.level = parse_number(v, "--level", 0, ZipBuildOptions::MAX_LEVEL);
         o.level_given = true;
     }},
    {"--store", nullptr, "store without compression (same as --level 0)",
     [](Options& o, const std::string&) { o.build.level = 0; o.level_given = true; }},
    {"--threads", "N", "compress on N threads (default: one per core; same output)",
     [](Options& o, const std::string& v) { o.build.workers = unsigned(parse_number(v, "--threads", 1, 1024)); }},
    {nullptr, nullptr, "messages:", nullptr},
    {"-q", nullptr, "errors only", [](Options&, const std::string&) { verbosity = Verbosity::QUIET; }, false},
    {"-v", nullptr, "a line per entry stored, with its method and the share saved",
     [](Options&, const std::string&) { verbosity = Verbosity::VERBOSE; }, false},
    {nullptr, nullptr, "the self-check and test files:", nullptr},
    {"--crc-after-headers", nullptr, "the self-check leaves out the PE headers, so that the file\n"
                                     "can be signed (the default)",
     nullptr, true, SFX_CRC_AFTER_HEADERS},
    {"--crc-whole-file", nullptr, "the self-check covers the PE headers too; signing the file\n"
                                  "then makes it refuse to start, and no PE checksum is written",
     [](Options& o, const std::string&) { o.flags &= ~uint32_t(SFX_CRC_AFTER_HEADERS); }},
    {"--no-crc", nullptr, "no self-check",
     [](Options& o, const std::string&) { o.stub_crc = false; }},
    {"--stub", "PATH", "the stub to copy instead of the built-in one",
     [](Options& o, const std::string& v) { o.stub = v; }},
    {"--flags", "HEX", "OR these raw bits into the configuration's flags",
     [](Options& o, const std::string& v) {
         // strtoul accepts a "0x" prefix and negates a value after '-', so '-' is refused
         // explicitly; the upper bound only matters where unsigned long has more than 32 bits.
         // "--flags 10" ORs 0x10.
         char* end = nullptr;
         errno = 0;
         const unsigned long bits = strtoul(v.c_str(), &end, 16);
         if (v.empty() || *end != 0 || errno != 0 || bits > 0xFFFFFFFFul || v.find('-') != std::string::npos)
             usage_error("--flags takes a hexadecimal number of at most 32 bits, not '" + v + "'");
         o.flags |= uint32_t(bits);
     }},
    {"--incomplete", nullptr, "mark the self-extractor incomplete (it refuses to run)",
     [](Options& o, const std::string&) { o.complete = false; }},
    {nullptr, nullptr, "looking at a self-extractor FILE.exe (or the folder of a spanned set):",
     nullptr},
    {"--list", nullptr, "list its entries, as unzip -l does",
     [](Options& o, const std::string&) { set_mode(o, MODE_LIST); }, false},
    {"--test", nullptr, "check every entry with the self-extractor's own engine, writing\n"
                        "nothing (with the password options of encryption)",
     [](Options& o, const std::string&) { set_mode(o, MODE_TEST); }, false},
    {"--dump", nullptr, "print its layout",
     [](Options& o, const std::string&) { set_mode(o, MODE_DUMP); }, false},
    {nullptr, nullptr, "spanned sets (one folder per removable disk, labelled PKBACK# 001, PKBACK# 002, ...):",
     nullptr},
    {"--span", "DIR", "write DIR/disk1, DIR/disk2, ... instead of OUT.exe",
     [](Options& o, const std::string& v) {
         // An empty folder would leave span not requested.
         if (v.empty()) usage_error("--span needs a folder");
         o.span.folder = v;
     }},
    {"--disk-size", "SIZE", "bytes of files per disk, or with a suffix k (KiB) or M (MiB); a\n"
                            "3.5-inch floppy is 1440k, of which its FAT file system leaves 1422k",
     [](Options& o, const std::string& v) { o.span.disk_size = parse_disk_size(v); }},
    {"--span-exe", nullptr, "the ZIP data starts in OUT.exe and later disks hold OUT.exe\n"
                            "(default: OUT.zip beside OUT.exe on disk 1, OUT.zip after)",
     [](Options& o, const std::string&) { o.span.exe_volumes = true; }},
};

// Prints the fixed usage lines, then one line per row of OPTIONS.
void print_usage(FILE* to) {
    fprintf(to,
            "usage: mksfx -o OUT.exe [options] INPUT...    store files and folders (folders recursively)\n"
            "       mksfx -o OUT.exe [options] --names-from FILE  store the paths listed in FILE\n"
            "       mksfx -o OUT.exe [options] --zip A.zip  wrap an existing ZIP archive\n"
            "       mksfx --list FILE.exe                  list the entries\n"
            "       mksfx --test FILE.exe [-e | --password-file FILE]\n"
            "                                              check every entry with the stub's engine\n"
            "       mksfx --dump FILE.exe                  print the layout\n"
            "       mksfx --help | --version\n"
            "options (in any order; '--' ends them):\n");
    for (const OptionRow& row : OPTIONS) {
        if (!row.help) continue;
        if (!row.name) {
            fprintf(to, "%s\n", row.help);
            continue;
        }
        // The left column is the name and the placeholder; "%-20s" pads it to at least 20
        // characters, and a longer one such as "--version-info KEY=VALUE" pushes its help to the
        // right.
        const std::string left = std::string(row.name) + (row.value ? std::string(" ") + row.value : "");
        std::string help = row.help;   // later lines start under the first
        if (row.limit) help += " (at most " + std::to_string(row.limit) + " bytes)";
        // 24 spaces are the 2 of indent, 20 of the column and 2 of the gap, so a help text's later
        // lines start under its first.
        for (size_t at = help.find('\n'); at != std::string::npos; at = help.find('\n', at + 1))
            help.insert(at + 1, 24, ' ');
        fprintf(to, "  %-20s  %s\n", left.c_str(), help.c_str());
    }
    // These are the codes returned by main.
    fprintf(to, "exit codes: 0 done, 1 input refused or damaged, 2 wrong usage\n");
}

void print_version() {
    printf("mksfx %s\n", VERSION);
    // The CRC is computed over the embedded stub each time, so it describes the bytes actually
    // built in.
    printf("built-in stub: %zu bytes, CRC-32 %08x\n", embedded_stub_size,
           crc32_of(embedded_stub, embedded_stub_size));
}

// Whole names only: no abbreviations and no bundled short switches, so "-qv" is an unknown option.
const OptionRow* find_option(const std::string& name) {
    for (const OptionRow& row : OPTIONS)
        if (row.name && name == row.name) return &row;
    return nullptr;
}

// The checks of a command line for --list, --test or --dump: one file, and for --test
// the password options alone.
void check_inspection(const Options& o) {
    // Called only when the mode is not MODE_BUILD.
    const char* mode = o.mode == MODE_LIST ? "--list" : o.mode == MODE_TEST ? "--test" : "--dump";
    const std::string file_alone = std::string(mode) + " takes one FILE.exe (or a set's folder)";
    if (o.inputs.paths.size() != 1) usage_error(file_alone);
    if (!o.other_options.empty())
        usage_error(std::string(mode) + " cannot be combined with " + o.other_options[0]);
    // The password switches are not build-only, so they pass the check above and are refused here
    // for every mode but --test.
    if (o.mode != MODE_TEST && o.build.encrypt)
        usage_error(std::string(mode) + " takes no password");
}

// Returns false when the command only asked for help or the version, already printed.
bool parse(int argc, char** argv, Options& o) {
    // No arguments at all print the usage and end with EXIT_DONE.
    if (argc == 1) {
        print_usage(stdout);
        return false;
    }
    bool only_inputs = false;
    for (int i = 1; i < argc; ++i) {
        std::string arg = argv[i];
        // Words not starting with '-', the word "-" itself and empty words are INPUT paths; after
        // "--" every word is. An empty word later becomes the problem "an INPUT path is empty".
        if (only_inputs || arg.empty() || arg[0] != '-' || arg == "-") {
            o.inputs.paths.push_back(arg);
            continue;
        }
        if (arg == "--") {
            only_inputs = true;
            continue;
        }
        // "--name VALUE" or "--name=VALUE"
        std::string value;
        const size_t eq = arg.find('=');
        // Only long options take "=VALUE": "--level=5" becomes "--level" with "5", while "-x=a" is
        // looked up whole and is unknown.
        const bool inline_value = arg.compare(0, 2, "--") == 0 && eq != std::string::npos;
        if (inline_value) {
            value = arg.substr(eq + 1);
            arg.resize(eq);
        }
        const OptionRow* row = find_option(arg);
        if (!row) usage_error("unknown option '" + arg + "'");
        if (!row->value && inline_value) usage_error("option '" + arg + "' takes no value");
        // "--password=" gives an empty password, which is refused rather than taken as a request
        // to ask.
        if (row->optional && inline_value && value.empty()) usage_error("the password is empty");
        if (row->value && !inline_value) {
            // The next word can be a value if it does not start with '-', or is "-" alone.
            const bool next_is_value = i + 1 < argc && (argv[i + 1][0] != '-' || !argv[i + 1][1]);
            // For an optional value, "--password -o x" leaves the value empty, so set_password
            // asks; a required value takes the next word even when it starts with '-', so "-x
            // -foo" excludes "-foo".
            if (row->optional && !next_is_value) value.clear();
            else if (i + 1 == argc) usage_error("option '" + arg + "' needs a value");
            else value = argv[++i];
            // "--password ''" reaches here with an empty value that was given, and is refused.
            if (row->optional && value.empty() && next_is_value) usage_error("the password is empty");
        }
        if (row->build_only) o.other_options.push_back(arg);
        if (row->apply) row->apply(o, value);
        o.flags |= row->flag;
        // Arguments after --help or --version are never examined.
        if (o.answered) return false;
    }
    // At most one of the three ways may be used; the checks on modes and inputs below run only
    // after every argument has been parsed.
    const int password_sources = int(o.ask_password) + int(o.password_given) + int(!o.password_file.empty());
    if (password_sources > 1)
        usage_error("give the password one way: -e, --password-file FILE or --password PW");
    // Inspection modes skip all the build checks below.
    if (o.mode != MODE_BUILD) {
        check_inspection(o);
        return true;
    }
    if (o.output.empty()) usage_error("no output file: give -o OUT.exe");
    // A wrapped archive is copied as it stands, so input, encryption and level options are refused
    // with it.
    if (!o.zip.empty()) {
        if (!o.inputs.paths.empty() || !o.inputs.names_from.empty())
            usage_error("--zip cannot be combined with INPUT files or --names-from");
        if (o.build.encrypt)
            usage_error("a password cannot be combined with --zip; the archive keeps its own encryption");
        if (o.level_given) usage_error("--store and --level cannot be combined with --zip");
        return true;
    }
    if (o.inputs.paths.empty() && o.inputs.names_from.empty())
        usage_error("nothing to store: give files or folders, --names-from FILE or --zip A.zip");
    if (o.inputs.names_nul && o.inputs.names_from.empty()) usage_error("-0 needs --names-from");
    // Both would read file descriptor 0, one after the other.
    if (o.inputs.names_from == "-" && o.password_file == "-")
        usage_error("--names-from and --password-file cannot both read standard input");
    return true;
}

// The password chosen by -e, --password-file or --password; `confirm`: a new password,
// typed twice.
void take_password(Options& o, bool confirm) {
    // Only prompting and reading the file fill the password here; a command-line password is
    // already in place from set_password and only draws a warning. With no source the password
    // stays as it is.
    if (o.ask_password) o.build.password = prompt_password(confirm);
    else if (!o.password_file.empty()) o.build.password = read_password_file(o.password_file);
    else if (o.password_given)
        warn("a password on the command line can be seen by other users (ps, shell history); "
             "-e asks for it, --password-file reads it");
}

// stat follows links, so a link to the output counts as the output.
bool stat_path(const std::string& path, struct stat& st) { return stat(path.c_str(), &st) == 0; }

// The output may be none of the inputs: not the stub, not the wrapped archive, not a
// file given as INPUT (those are checked as they are collected).
void refuse_same_file(const Options& o, const Protected& keep, const std::string& path,
                      const char* role) {
    struct stat st;
    // Nothing is compared when the output does not exist yet, since no existing file could be the
    // same.
    if (keep.output_exists && stat_path(path, st) && same_file(st, keep.output))
        fail("the output '" + o.output + "' is the " + role + " '" + path + "'");
}

// The entries to store. Every problem of the inputs is reported, each on a line of its
// own; then nothing is written, unless --skip-bad leaves the problem inputs out.
std::vector<InputEntry> inputs_to_store(const Options& o, const Protected& keep) {
    CollectedInputs found = collect_inputs(o.inputs, keep);
    // Notes are warned first, whatever happens to the problems.
    for (const std::string& note : found.notes) warn(note);
    const size_t count = found.problems.size();
    if (count > 0 && o.skip_bad) {
        for (const std::string& problem : found.problems) warn(problem + "; left out");
    } else if (count > 0) {
        // Flushes stdout so that anything printed earlier appears before the problem lines on
        // stderr.
        fflush(stdout);
        for (const std::string& problem : found.problems) fprintf(stderr, "mksfx: %s\n", problem.c_str());
        fail(count == 1 ? "1 input cannot be stored; nothing written (--skip-bad leaves it out)"
                        : std::to_string(count) + " inputs cannot be stored; nothing written "
                                                  "(--skip-bad leaves them out)");
    }
    // Even with --skip-bad, a run in which every input was dropped writes nothing.
    if (found.entries.empty()) fail("nothing to store: every input was left out");
    return std::move(found.entries);
}

int build(Options& o) {
    Protected keep;
    // The output's identity is taken before anything is read, so that the stub, the archive and
    // the inputs can each be compared with it.
    keep.output_exists = stat_path(o.output, keep.output);
    keep.check_names = o.checked;
    if (!o.stub.empty()) refuse_same_file(o, keep, o.stub, "stub");
    if (!o.zip.empty()) refuse_same_file(o, keep, o.zip, "archive");

    const std::string stub_what = o.stub.empty() ? "the built-in stub" : "stub '" + o.stub + "'";
    StubImage stub = load_stub(
        o.stub.empty() ? Bytes(embedded_stub, embedded_stub + embedded_stub_size)
                       : read_small_file(o.stub, stub_what, STUB_LIMIT),
        stub_what);
    if (o.details.requested()) add_program_details(stub, o.details, stub_what);
    const Bytes header_block = make_header_block(o.texts);
    // Computed in 64 bits; the ZIP data starts right after the header block inside the stub image.
    const uint64_t zip_data_offset = uint64_t(header_block_offset(stub, stub_what)) + header_block.size();
    // The span settings are checked before any input is read.
    if (o.span.requested()) check_span(o.output, o.span, stub, stub_what, header_block);

    // Inputs are read and checked before the output is created.
    InputFile archive;
    ZipDirectory directory;
    std::vector<InputEntry> inputs;
    if (!o.zip.empty()) {
        open_input(archive, o.zip, "'" + o.zip + "'");
        directory = read_zip(archive, o.checked);
    } else {
        inputs = inputs_to_store(o, keep);
    }
    // The password is asked for or read only after the inputs were accepted; confirm makes
    // prompting ask twice.
    take_password(o, true);

    SfxSettings settings;
    settings.flags = o.flags;
    // Set whenever --caption was given, even with an empty text.
    if (o.caption) settings.flags |= SFX_MSGBOX_CAPTION;
    settings.stub_crc = o.stub_crc;
    settings.complete = o.complete;
    if (o.span.requested()) {
        // A spanned set lays the archive out again over its disks: it is made in memory
        // from offset 0 (a set of floppies is small).
        OutputFile memory;
        output_open_memory(memory);
        const ZipSummary zip = o.zip.empty() ? write_zip(memory, inputs, o.build, UINT32_MAX)
                                             : wrap_zip(memory, archive, directory, UINT32_MAX);
        const ZipImage image{std::move(memory.buffer), zip};
        // Taken from the written archive rather than the options, so that a wrapped archive's own
        // encryption also sets the flag.
        if (zip.encrypted) settings.flags |= SFX_PASSWORD;
        write_spanned_set(o.output, o.span, stub, stub_what, header_block, image, settings);
        return EXIT_DONE;
    }

    OutputFile out;
    output_open(out, o.output);
    // A placeholder as long as the prefix; the prefix depends on the archive's summary, so it is
    // patched in at offset 0 once the archive has been written.
    output_write(out, Bytes(zip_data_offset));  // the prefix, written last
    // The limit the stub sets on where the archive may end, passed to write_zip or wrap_zip.
    const uint64_t limit = archive_end_limit(stub);
    ZipSummary zip = o.zip.empty() ? write_zip(out, inputs, o.build, limit)
                                   : wrap_zip(out, archive, directory, limit);
    const size_t padding = pad_section_front(out, stub, zip);

    if (zip.encrypted) settings.flags |= SFX_PASSWORD;
    // Steps in order: the prefix is patched in before the PE checksum is computed over the whole
    // file, and the output is committed last.
    const Bytes prefix = finish_prefix(stub, header_block, zip, settings, padding);
    output_patch(out, 0, prefix.data(), prefix.size());
    write_pe_checksum(out, stub.pe, settings);
    output_commit(out);
    return EXIT_DONE;
}

int list(const std::string& target) {
    // A folder is taken for a spanned set and is listed from its disks.
    if (is_folder(target)) {
        list_zip(read_span_directory(find_span_set(target)), target);
        return EXIT_DONE;
    }
    InputFile file;
    open_input(file, target, "'" + target + "'");
    const Bytes record = read_at(file, find_config(file), sizeof(SfxConfig));
    const uint32_t end_offset = get32(&record[offsetof(SfxConfig, end_record_offset)]);
    const bool spanned = get32(&record[offsetof(SfxConfig, flags)]) & SFX_SPANNED;
    // The configuration's end-record offset is used when it is non-zero and the file is not
    // spanned; otherwise END_UNKNOWN is passed.
    list_zip(read_zip(file, true, end_offset != 0 && !spanned ? end_offset : END_UNKNOWN), target);
    return EXIT_DONE;
}

// Parses, then runs the one mode chosen; building is the fall-through case.
int run(int argc, char** argv) {
    progress_start_clock();
    Options o;
    if (!parse(argc, argv, o)) return EXIT_DONE;
    // check_inspection guarantees one path in the other modes; with no path the output name is
    // used.
    const std::string& target = o.inputs.paths.empty() ? o.output : o.inputs.paths[0];
    switch (o.mode) {
    case MODE_LIST: return list(target);
    // A test takes the password without confirmation, since it is checked against the archive.
    case MODE_TEST: take_password(o, false); return test_sfx(target, o.build.password);
    case MODE_DUMP: dump_sfx(target); return EXIT_DONE;
    case MODE_BUILD: break;
    }
    return build(o);
}

}  // namespace

int main(int argc, char** argv) {
    try {
        return run(argc, argv);
    } catch (const MksfxError& e) {
        // Flushes stdout so that earlier output comes before the error message.
        fflush(stdout);
        fprintf(stderr, "mksfx: %s\n", e.what());
        return e.exit_code;
    } catch (const std::bad_alloc&) {
        fprintf(stderr, "mksfx: out of memory\n");
    } catch (const std::exception& e) {  // caught, so that the temporary file goes too
        fprintf(stderr, "mksfx: %s\n", e.what());
    } catch (...) {
        fprintf(stderr, "mksfx: stopped by an unknown error\n");
    }
    return EXIT_REFUSED;
}
