// mksfx: makes a self-extractor from the stub and files, folders or a ZIP archive;
// lists, tests and dumps one.
#include <errno.h>
#include <stdio.h>
#include <stdlib.h>
#include <string.h>
#include <sys/stat.h>

#include "compress.h"
#include "core/sfx_config.h"
#include "output_file.h"
#include "sfx_check.h"
#include "sfx_image.h"
#include "span_writer.h"
#include "zip_read.h"

// The stub built with this program (generated at build time).
extern const unsigned char embedded_stub[];
extern const size_t embedded_stub_size;

namespace {

const char VERSION[] = "1.1";

const size_t STUB_LIMIT = 16u << 20;  // far more than any stub

enum Mode { MODE_BUILD, MODE_LIST, MODE_TEST, MODE_DUMP };

struct Options {
    Mode mode = MODE_BUILD;
    std::string output;
    std::string stub;   // empty: the built-in stub
    std::string zip;
    std::string target; // --list, --test, --dump
    HeaderTexts texts;
    bool caption = false;
    uint32_t flags = SFX_CRC_AFTER_HEADERS;  // signable: see SfxSettings
    ZipBuildOptions build;
    bool level_given = false;
    bool stub_crc = true;
    bool complete = true;
    bool checked = true;
    std::vector<std::string> inputs;
    int other_words = 0;  // words besides --list, --test, --dump and --password
    SpanOptions span;
    bool answered = false;  // --help or --version printed all there was to do
};

// One row per option: the name, its value's placeholder (none for a switch), the help
// text (none: not listed under options) and what it does to the options: `apply`, or
// without it the `flag` a switch sets. A row with a help text alone heads the rows after
// it. `other_word`: the option counts against --list, --test and --dump, which take their
// file alone.
struct OptionRow {
    const char* name;
    const char* value;
    const char* help;
    void (*apply)(Options& o, const std::string& value);
    bool other_word = true;
    uint32_t flag = 0;
};

void print_usage(FILE* to);
void print_version();

int parse_number(const std::string& value, const char* option, int low, int high) {
    char* end = nullptr;
    errno = 0;
    const long n = strtol(value.c_str(), &end, 10);
    if (value.empty() || *end != 0 || errno != 0 || n < low || n > high || !isdigit(value[0]))
        usage_error(std::string(option) + " takes a number from " + std::to_string(low) + " to " +
                    std::to_string(high) + ", not '" + value + "'");
    return int(n);
}

void set_mode(Options& o, Mode mode, const std::string& target) {
    if (o.mode != MODE_BUILD) usage_error("--list, --test and --dump take one file each, alone");
    o.mode = mode;
    o.target = target;
}

void answer_help(Options& o, const std::string&) {
    print_usage(stdout);
    o.answered = true;
}

const OptionRow OPTIONS[] = {
    {"-h", nullptr, nullptr, answer_help},
    {"--help", nullptr, nullptr, answer_help},
    {"--version", nullptr, nullptr, [](Options& o, const std::string&) { print_version(); o.answered = true; }},
    {"-o", "OUT.exe", "the self-extractor to write",
     [](Options& o, const std::string& v) { o.output = v; }},
    {"--zip", "A.zip", "wrap this ZIP archive instead of INPUT files",
     [](Options& o, const std::string& v) { o.zip = v; }},
    {"--stub", "PATH", "stub to copy instead of the built-in one",
     [](Options& o, const std::string& v) { o.stub = v; }},
    {"--dest", "TEXT", "default destination folder (at most 260 bytes)",
     [](Options& o, const std::string& v) { o.texts.destination = v; }},
    {"--message", "TEXT", "start-up message (at most 513 bytes)",
     [](Options& o, const std::string& v) { o.texts.message = v; }},
    {"--caption", "TEXT", "caption (at most 64 bytes); sets SFX_MSGBOX_CAPTION",
     [](Options& o, const std::string& v) { o.texts.caption = v; o.caption = true; }},
    {"--info", "TEXT", "info text shown by -info (at most 511 bytes)",
     [](Options& o, const std::string& v) { o.texts.info = v; }},
    {"--auto", nullptr, "SFX_AUTO: unattended by default", nullptr, true, SFX_AUTO},
    {"--overwrite", nullptr, "SFX_OVERWRITE: overwrite without asking by default",
     nullptr, true, SFX_OVERWRITE},
    {"--title", nullptr, "SFX_TITLE: the caption titles the main window", nullptr, true, SFX_TITLE},
    {"--query", nullptr, "SFX_STARTUP_QUERY: the start-up message asks a question",
     nullptr, true, SFX_STARTUP_QUERY},
    {"--okcancel", nullptr, "SFX_STARTUP_OKCANCEL: ... with OK and Cancel",
     nullptr, true, SFX_STARTUP_OKCANCEL},
    {"--crc-after-headers", nullptr, "the self-check leaves out the PE headers, so that the file\n"
                                     "can be signed (the default)",
     nullptr, true, SFX_CRC_AFTER_HEADERS},
    {"--crc-whole-file", nullptr, "the self-check covers the PE headers too; signing the file\n"
                                  "then makes it refuse to start, and no PE checksum is written",
     [](Options& o, const std::string&) { o.flags &= ~uint32_t(SFX_CRC_AFTER_HEADERS); }},
    {"--password", "PW", "encrypt every file (traditional encryption); sets SFX_PASSWORD;\n"
                         "with --test: the password to test with",
     [](Options& o, const std::string& v) {
         if (v.empty()) usage_error("the password is empty");
         o.build.password = v;
         o.build.encrypt = true;
     }, false},
    {"--level", "N", "deflate level 0..12 (default 11; 0 stores)",
     [](Options& o, const std::string& v) {
         o.build.level = parse_number(v, "--level", 0, ZipBuildOptions::MAX_LEVEL);
         o.level_given = true;
     }},
    {"--store", nullptr, "store without compression (same as --level 0)",
     [](Options& o, const std::string&) { o.build.level = 0; o.level_given = true; }},
    {"--threads", "N", "compress on N threads (default: one per core; same output)",
     [](Options& o, const std::string& v) { o.build.workers = unsigned(parse_number(v, "--threads", 1, 1024)); }},
    {"--no-crc", nullptr, "stub CRC 0: no self-check",
     [](Options& o, const std::string&) { o.stub_crc = false; }},
    {"--flags", "HEX", "OR these raw bits into the flags",
     [](Options& o, const std::string& v) {
         char* end = nullptr;
         errno = 0;
         const unsigned long bits = strtoul(v.c_str(), &end, 16);
         if (v.empty() || *end != 0 || errno != 0 || bits > 0xFFFFFFFFul || v.find('-') != std::string::npos)
             usage_error("--flags takes a hexadecimal number of at most 32 bits, not '" + v + "'");
         o.flags |= uint32_t(bits);
     }},
    {"--incomplete", nullptr, "write complete = 0",
     [](Options& o, const std::string&) { o.complete = false; }},
    {"--unchecked", nullptr, "let names Windows cannot create, and --zip records that disagree,\n"
                             "pass (test files for the stub; they may not unpack)",
     [](Options& o, const std::string&) { o.checked = false; }},
    {"--list", "FILE.exe", "list the entries of a self-extractor",
     [](Options& o, const std::string& v) { set_mode(o, MODE_LIST, v); }, false},
    {"--test", "FILE.exe", "run the stub's engine over a self-extractor, writing nothing",
     [](Options& o, const std::string& v) { set_mode(o, MODE_TEST, v); }, false},
    {"--dump", "FILE.exe", "print the layout of a self-extractor",
     [](Options& o, const std::string& v) { set_mode(o, MODE_DUMP, v); }, false},
    {nullptr, nullptr, "spanned sets (one folder per removable disk, labelled PKBACK# 001, PKBACK# 002, ...):",
     nullptr},
    {"--span", "DIR", "write DIR/disk1, DIR/disk2, ... instead of OUT.exe; sets SFX_SPANNED",
     [](Options& o, const std::string& v) {
         if (v.empty()) fail("--span needs a folder");
         o.span.folder = v;
     }},
    {"--disk-size", "SIZE", "bytes of files per disk, or with a suffix k (KiB) or M (MiB); a\n"
                            "3.5-inch floppy is 1440k, of which its FAT file system leaves 1422k",
     [](Options& o, const std::string& v) { o.span.disk_size = parse_disk_size(v); }},
    {"--span-exe", nullptr, "SFX_SPAN_EXE: the ZIP data starts in OUT.exe and later disks hold\n"
                            "OUT.exe (default: OUT.zip beside OUT.exe on disk 1, OUT.zip after)",
     [](Options& o, const std::string&) { o.span.exe_volumes = true; }},
};

void print_usage(FILE* to) {
    fprintf(to,
            "usage: mksfx -o OUT.exe [options] INPUT...    store files and folders (folders recursively)\n"
            "       mksfx -o OUT.exe [options] --zip A.zip  wrap an existing ZIP archive\n"
            "       mksfx --list FILE.exe                  list the entries\n"
            "       mksfx --test FILE.exe [--password PW]  check every entry with the stub's engine\n"
            "       mksfx --dump FILE.exe                  print the layout\n"
            "       mksfx --help | --version\n"
            "options:\n");
    for (const OptionRow& row : OPTIONS) {
        if (!row.help) continue;
        if (!row.name) {
            fprintf(to, "%s\n", row.help);
            continue;
        }
        const std::string left = std::string(row.name) + (row.value ? std::string(" ") + row.value : "");
        std::string help = row.help;   // later lines start under the first
        for (size_t at = help.find('\n'); at != std::string::npos; at = help.find('\n', at + 1))
            help.insert(at + 1, 24, ' ');
        fprintf(to, "  %-20s  %s\n", left.c_str(), help.c_str());
    }
    fprintf(to, "exit codes: 0 done, 1 input refused or damaged, 2 wrong usage\n");
}

void print_version() {
    printf("mksfx %s\n", VERSION);
    printf("built-in stub: %zu bytes, CRC-32 %08x\n", embedded_stub_size,
           crc32_of(embedded_stub, embedded_stub_size));
}

const OptionRow* find_option(const std::string& name) {
    for (const OptionRow& row : OPTIONS)
        if (row.name && name == row.name) return &row;
    return nullptr;
}

// Returns false when the command only asked for help or the version, already printed.
bool parse(int argc, char** argv, Options& o) {
    if (argc == 1) {
        print_usage(stdout);
        return false;
    }
    bool only_inputs = false;
    for (int i = 1; i < argc; ++i) {
        std::string arg = argv[i];
        if (only_inputs || arg.empty() || arg[0] != '-' || arg == "-") {
            ++o.other_words;
            o.inputs.push_back(arg);
            continue;
        }
        if (arg == "--") {
            ++o.other_words;
            only_inputs = true;
            continue;
        }
        // "--name VALUE" or "--name=VALUE"
        std::string value;
        const size_t eq = arg.find('=');
        const bool inline_value = arg.compare(0, 2, "--") == 0 && eq != std::string::npos;
        if (inline_value) {
            value = arg.substr(eq + 1);
            arg.resize(eq);
        }
        const OptionRow* row = find_option(arg);
        if (!row) usage_error("unknown option '" + arg + "'");
        if (!row->value && inline_value) usage_error("option '" + arg + "' takes no value");
        if (row->value && !inline_value) {
            if (i + 1 == argc) usage_error("option '" + arg + "' needs a value");
            value = argv[++i];
        }
        if (row->other_word) ++o.other_words;
        if (row->apply) row->apply(o, value);
        o.flags |= row->flag;
        if (o.answered) return false;
    }
    if (o.mode != MODE_BUILD) {
        if (o.mode == MODE_TEST && o.other_words > 0)
            usage_error("--test takes one file and at most --password");
        if (o.mode != MODE_TEST && (o.other_words > 0 || o.build.encrypt))
            usage_error(std::string(o.mode == MODE_LIST ? "--list" : "--dump") +
                        " takes one file and nothing else");
        return true;
    }
    if (o.output.empty()) usage_error("no output file: give -o OUT.exe");
    if (!o.zip.empty()) {
        if (!o.inputs.empty()) usage_error("--zip cannot be combined with INPUT files");
        if (o.build.encrypt)
            usage_error("--password cannot be combined with --zip; the archive keeps its own encryption");
        if (o.level_given) usage_error("--store and --level cannot be combined with --zip");
    }
    return true;
}

bool stat_path(const std::string& path, struct stat& st) { return stat(path.c_str(), &st) == 0; }

// The output may be none of the inputs: not the stub, not the wrapped archive, not a
// file given as INPUT (those are checked as they are collected).
void refuse_same_file(const Options& o, const Protected& keep, const std::string& path,
                      const char* role) {
    struct stat st;
    if (keep.output_exists && stat_path(path, st) && same_file(st, keep.output))
        fail("the output '" + o.output + "' is the " + role + " '" + path + "'");
}

int build(const Options& o) {
    Protected keep;
    keep.output_exists = stat_path(o.output, keep.output);
    keep.check_names = o.checked;
    if (!o.stub.empty()) refuse_same_file(o, keep, o.stub, "stub");
    if (!o.zip.empty()) refuse_same_file(o, keep, o.zip, "archive");

    const std::string stub_what = o.stub.empty() ? "the built-in stub" : "stub '" + o.stub + "'";
    const StubImage stub = load_stub(
        o.stub.empty() ? Bytes(embedded_stub, embedded_stub + embedded_stub_size)
                       : read_small_file(o.stub, stub_what, STUB_LIMIT),
        stub_what);
    const Bytes header_block = make_header_block(o.texts);
    const uint64_t zip_data_offset = uint64_t(header_block_offset(stub, stub_what)) + header_block.size();
    if (o.span.requested()) check_span(o.output, o.span, stub, stub_what, header_block);

    // Inputs are read and checked before the output is created.
    InputFile archive;
    ZipDirectory directory;
    std::vector<InputEntry> inputs;
    if (!o.zip.empty()) {
        open_input(archive, o.zip, "'" + o.zip + "'");
        directory = read_zip(archive, o.checked);
    } else {
        inputs = collect_inputs(o.inputs, keep);
    }

    SfxSettings settings;
    settings.flags = o.flags;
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
        if (zip.encrypted) settings.flags |= SFX_PASSWORD;
        write_spanned_set(o.output, o.span, stub, stub_what, header_block, image, settings);
        return EXIT_DONE;
    }

    OutputFile out;
    output_open(out, o.output);
    output_write(out, Bytes(zip_data_offset));  // the prefix, written last
    const uint64_t limit = archive_end_limit(stub);
    const ZipSummary zip = o.zip.empty() ? write_zip(out, inputs, o.build, limit)
                                         : wrap_zip(out, archive, directory, limit);
    output_write(out, Bytes(section_padding(stub, zip.end)));

    if (zip.encrypted) settings.flags |= SFX_PASSWORD;
    const Bytes prefix = finish_prefix(stub, header_block, zip, settings);
    output_patch(out, 0, prefix.data(), prefix.size());
    write_pe_checksum(out, stub.pe, settings);
    output_commit(out);
    return EXIT_DONE;
}

int list(const Options& o) {
    InputFile file;
    open_input(file, o.target, "'" + o.target + "'");
    const Bytes record = read_at(file, find_config(file), sizeof(SfxConfig));
    const uint32_t end_offset = get32(&record[offsetof(SfxConfig, end_record_offset)]);
    const bool spanned = get32(&record[offsetof(SfxConfig, flags)]) & SFX_SPANNED;
    list_zip(read_zip(file, true, end_offset != 0 && !spanned ? end_offset : END_UNKNOWN), o.target);
    return EXIT_DONE;
}

int run(int argc, char** argv) {
    Options o;
    if (!parse(argc, argv, o)) return EXIT_DONE;
    switch (o.mode) {
    case MODE_LIST: return list(o);
    case MODE_TEST: return test_sfx(o.target, o.build.password);
    case MODE_DUMP: dump_sfx(o.target); return EXIT_DONE;
    case MODE_BUILD: break;
    }
    return build(o);
}

}  // namespace

int main(int argc, char** argv) {
    try {
        return run(argc, argv);
    } catch (const MksfxError& e) {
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
