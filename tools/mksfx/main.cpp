// mksfx: makes a self-extractor from the stub and files, folders or a ZIP archive, and
// prints the layout of one.
#include <errno.h>
#include <stdio.h>
#include <stdlib.h>
#include <string.h>

#include <algorithm>
#include <iterator>

#include "startup/sfx_config.h"
#include "sfx_image.h"
#include "span_writer.h"
#include "zip_wrap.h"

namespace {

const char USAGE[] =
    "usage: mksfx -o OUT.exe [options] INPUT...    store files and folders (folders recursively)\n"
    "       mksfx -o OUT.exe [options] --zip A.zip  wrap an existing ZIP archive\n"
    "       mksfx --dump FILE.exe                  print the layout of a self-extractor\n"
    "options:\n"
    "  --stub PATH        stub to copy (default " MKSFX_DEFAULT_STUB ")\n"
    "  --dest TEXT        default destination folder (at most 260 bytes)\n"
    "  --message TEXT     start-up message (at most 513 bytes)\n"
    "  --caption TEXT     caption (at most 64 bytes); sets SFX_MSGBOX_CAPTION\n"
    "  --info TEXT        info text shown by -info (at most 511 bytes)\n"
    "  --auto             SFX_AUTO: unattended by default\n"
    "  --overwrite        SFX_OVERWRITE: overwrite without asking by default\n"
    "  --title            SFX_TITLE: the caption titles the main window\n"
    "  --query            SFX_STARTUP_QUERY: the start-up message asks a question\n"
    "  --okcancel         SFX_STARTUP_OKCANCEL: ... with OK and Cancel\n"
    "  --crc-after-headers  SFX_CRC_AFTER_HEADERS: self-check starts after the NT headers\n"
    "  --password PW      encrypt every file (traditional encryption); sets SFX_PASSWORD\n"
    "  --store            store without compression (same as --level 0)\n"
    "  --level N          deflate level 0..9 (default 9)\n"
    "  --no-crc           stub CRC 0: no self-check\n"
    "  --flags HEX        OR these raw bits into the flags\n"
    "  --incomplete       write complete = 0\n";

struct Options {
    std::string output;
    std::string stub = MKSFX_DEFAULT_STUB;
    std::string zip;
    std::string dump;
    HeaderTexts texts;
    bool caption = false;
    uint32_t flags = 0;
    ZipBuildOptions build;
    bool level_given = false;
    bool stub_crc = true;
    bool complete = true;
    std::vector<std::string> inputs;
    SpanOptions span;
};

[[noreturn]] void usage_error(const std::string& text) { fail(text + " (try --help)"); }

const struct { const char* name; uint32_t flag; } FLAG_OPTIONS[] = {
    {"--auto", SFX_AUTO},
    {"--overwrite", SFX_OVERWRITE},
    {"--title", SFX_TITLE},
    {"--query", SFX_STARTUP_QUERY},
    {"--okcancel", SFX_STARTUP_OKCANCEL},
    {"--crc-after-headers", SFX_CRC_AFTER_HEADERS},
};

bool takes_no_value(const std::string& option) {
    for (const auto& f : FLAG_OPTIONS)
        if (option == f.name) return true;
    return option == "--store" || option == "--no-crc" || option == "--incomplete" ||
           option == "--help";
}

Options parse(int argc, char** argv) {
    Options o;
    bool only_inputs = false;
    for (int i = 1; i < argc; ++i) {
        std::string arg = argv[i];
        if (only_inputs || arg.empty() || arg[0] != '-' || arg == "-") {
            o.inputs.push_back(arg);
            continue;
        }
        if (arg == "--") {
            only_inputs = true;
            continue;
        }
        if (arg == "-h" || arg == "--help") {
            fputs(USAGE, stdout);
            fputs(SPAN_USAGE, stdout);
            exit(0);
        }
        if (parse_span_option(arg, argc, argv, i, o.span)) continue;
        bool is_flag = false;
        for (const auto& f : FLAG_OPTIONS)
            if (arg == f.name) {
                o.flags |= f.flag;
                is_flag = true;
            }
        if (is_flag) continue;
        if (arg == "--store") { o.build.level = 0; o.level_given = true; continue; }
        if (arg == "--no-crc") { o.stub_crc = false; continue; }
        if (arg == "--incomplete") { o.complete = false; continue; }

        // options with a value: "--name VALUE" or "--name=VALUE"
        static const char* const value_options[] = {"-o", "--stub", "--zip", "--dump", "--dest",
                                                    "--message", "--caption", "--info",
                                                    "--password", "--level", "--flags"};
        std::string value;
        const size_t eq = arg.find('=');
        const bool inline_value = arg.compare(0, 2, "--") == 0 && eq != std::string::npos;
        if (inline_value) {
            value = arg.substr(eq + 1);
            arg.resize(eq);
        }
        if (std::find(std::begin(value_options), std::end(value_options), arg) ==
            std::end(value_options))
            usage_error((inline_value && takes_no_value(arg) ? "option '" + arg + "' takes no value"
                                                             : "unknown option '" + arg + "'"));
        if (!inline_value) {
            if (i + 1 == argc) usage_error("option '" + arg + "' needs a value");
            value = argv[++i];
        }
        if (arg == "-o") o.output = value;
        else if (arg == "--stub") o.stub = value;
        else if (arg == "--zip") o.zip = value;
        else if (arg == "--dump") o.dump = value;
        else if (arg == "--dest") o.texts.destination = value;
        else if (arg == "--message") o.texts.message = value;
        else if (arg == "--caption") { o.texts.caption = value; o.caption = true; }
        else if (arg == "--info") o.texts.info = value;
        else if (arg == "--password") {
            if (value.empty()) fail("the password is empty");
            o.build.password = value;
            o.build.encrypt = true;
        } else if (arg == "--level") {
            if (value.size() != 1 || value[0] < '0' || value[0] > '9')
                fail("--level takes a number from 0 to 9, not '" + value + "'");
            o.build.level = value[0] - '0';
            o.level_given = true;
        } else if (arg == "--flags") {
            char* end = nullptr;
            errno = 0;
            const unsigned long bits = strtoul(value.c_str(), &end, 16);
            if (value.empty() || *end != 0 || errno != 0 || bits > 0xFFFFFFFFul ||
                value.find('-') != std::string::npos)
                fail("--flags takes a hexadecimal number of at most 32 bits, not '" + value + "'");
            o.flags |= uint32_t(bits);
        } else {
            usage_error("unknown option '" + arg + "'");
        }
    }
    if (!o.dump.empty()) {
        if (argc != 3 && !(argc == 2 && strncmp(argv[1], "--dump=", 7) == 0))
            usage_error("--dump takes one file and nothing else");
        return o;
    }
    if (o.output.empty()) usage_error("no output file: give -o OUT.exe");
    if (!o.zip.empty()) {
        if (!o.inputs.empty()) usage_error("--zip cannot be combined with INPUT files");
        if (o.build.encrypt)
            usage_error("--password cannot be combined with --zip; the archive keeps its own encryption");
        if (o.level_given) usage_error("--store and --level cannot be combined with --zip");
    }
    return o;
}

int run(int argc, char** argv) {
    const Options o = parse(argc, argv);
    if (!o.dump.empty()) {
        dump_sfx(o.dump);
        return 0;
    }
    const StubImage stub = load_stub(o.stub);
    const Bytes header_block = make_header_block(o.texts);
    const uint32_t block_offset = header_block_offset(stub, o.stub);
    const uint64_t zip_data_offset = uint64_t(block_offset) + header_block.size();
    check_zip_offset(zip_data_offset);
    // A spanned set lays the archive out again over its disks, from offset 0.
    const uint32_t zip_base = o.span.requested() ? 0 : uint32_t(zip_data_offset);
    ZipImage zip;
    if (!o.zip.empty()) {
        zip = wrap_zip(read_file(o.zip, "'" + o.zip + "'"), "'" + o.zip + "'", zip_base);
    } else {
        zip = build_zip(collect_inputs(o.inputs, o.output), o.build, zip_base);
    }
    SfxSettings settings;
    settings.flags = o.flags;
    if (o.caption) settings.flags |= SFX_MSGBOX_CAPTION;
    if (o.build.encrypt || zip.encrypted) settings.flags |= SFX_PASSWORD;
    settings.stub_crc = o.stub_crc;
    settings.complete = o.complete;
    if (o.span.requested()) {
        write_spanned_set(o.output, o.span, stub, o.stub, header_block, zip, settings);
        return 0;
    }
    write_file_atomically(o.output, finish_sfx(stub, header_block, zip, settings));
    return 0;
}

}  // namespace

int main(int argc, char** argv) {
    try {
        return run(argc, argv);
    } catch (const MksfxError& e) {
        fprintf(stderr, "mksfx: %s\n", e.what());
    } catch (const std::bad_alloc&) {
        fprintf(stderr, "mksfx: out of memory\n");
    }
    return 1;
}
