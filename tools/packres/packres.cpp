// packres: turns the readable message catalogue and dialog descriptions into the packed
// data the stub carries, and the ids that name its entries and controls.
//
//   packres messages.txt dialogs.txt OUT.cpp MESSAGE_IDS.h CONTROL_IDS.h
//
// The catalogue is the texts of messages.txt (each ending in a zero byte) followed by the
// main dialog template; it is stored as one raw deflate stream with its offset table. The
// password dialog template is a second raw deflate stream. MESSAGE_IDS.h holds MessageId
// (the NAME column of messages.txt, then RES_MAIN_DIALOG), CATALOG_ENTRIES and
// formatted_length, the longest text an entry formats to, for the buffers' checks;
// CONTROL_IDS.h the IDC_... names of dialogs.txt. Every output is generated, never edited
// by hand, and replaced whole: written beside its place, then renamed over it.
#include <stdarg.h>
#include <stdio.h>
#include <stdlib.h>
#include <unistd.h>
#include <zlib.h>

#include <cctype>
#include <cstdint>
#include <fstream>
#include <map>
#include <set>
#include <sstream>
#include <string>
#include <vector>

#include "core/catalog_sizes.h"

namespace {

[[noreturn]] void fail(const std::string& what) {
    fprintf(stderr, "packres: %s\n", what.c_str());
    exit(1);
}

std::string read_file(const char* path) {
    std::ifstream in(path, std::ios::binary);
    if (!in) fail(std::string("cannot read ") + path);
    std::stringstream s;
    s << in.rdbuf();
    return s.str();
}

// Parses a quoted text with \n, \" and \\ escapes starting at line[pos] == '"'.
std::string parse_quoted(const std::string& line, size_t& pos, const std::string& where) {
    if (pos >= line.size() || line[pos] != '"') fail(where + ": expected a quoted text");
    std::string out;
    for (++pos; pos < line.size(); ++pos) {
        char c = line[pos];
        if (c == '"') { ++pos; return out; }
        if (c == '\\' && pos + 1 < line.size()) {
            char e = line[++pos];
            if (e == 'n') out += '\n';
            else if (e == '"' || e == '\\') out += e;
            else fail(where + ": unknown escape \\" + e);
        } else {
            if (static_cast<unsigned char>(c) >= 128) fail(where + ": character above 127");
            out += c;
        }
    }
    fail(where + ": unterminated text");
}

std::vector<std::string> split_words(const std::string& line, size_t& pos, int count,
                                     const std::string& where) {
    std::vector<std::string> words;
    while (static_cast<int>(words.size()) < count) {
        while (pos < line.size() && isspace(static_cast<unsigned char>(line[pos]))) ++pos;
        if (pos >= line.size()) fail(where + ": too few fields");
        if (line[pos] == '"') { words.push_back(parse_quoted(line, pos, where)); continue; }
        size_t start = pos;
        while (pos < line.size() && !isspace(static_cast<unsigned char>(line[pos]))) ++pos;
        words.push_back(line.substr(start, pos - start));
    }
    return words;
}

bool is_id_name(const std::string& name, const std::string& prefix) {
    if (name.compare(0, prefix.size(), prefix) != 0 || name.size() == prefix.size()) return false;
    for (char c : name)
        if (!isupper(static_cast<unsigned char>(c)) && !isdigit(static_cast<unsigned char>(c)) && c != '_')
            return false;
    return true;
}

// An id and its name, in the order the generated header lists them.
struct NamedId {
    std::string name;
    int value;
};

struct Messages {
    std::vector<std::string> texts;   // entries 0, 1, ... in number order
    std::vector<NamedId> ids;         // named entries; a reserved entry has the name -
};

Messages read_messages(const char* path) {
    std::map<int, std::pair<std::string, std::string>> entries;   // number: name, text
    std::set<std::string> names;
    std::istringstream in(read_file(path));
    std::string line;
    for (int number = 1; std::getline(in, line); ++number) {
        std::string where = std::string(path) + ":" + std::to_string(number);
        size_t pos = line.find_first_not_of(" \t\r");
        if (pos == std::string::npos || line[pos] == '#') continue;
        auto words = split_words(line, pos, 2, where);
        char* digits_end = nullptr;
        long n = strtol(words[0].c_str(), &digits_end, 10);
        if (*digits_end || n < 0 || n > 0xFFFF || entries.count(n))
            fail(where + ": bad or repeated entry number");
        const std::string& name = words[1];
        if (name != "-" && (!is_id_name(name, "MSG_") || !names.insert(name).second))
            fail(where + ": the name must be - or a new MSG_ name");
        while (pos < line.size() && isspace(static_cast<unsigned char>(line[pos]))) ++pos;
        entries[n] = {name, parse_quoted(line, pos, where)};
    }
    Messages messages;
    for (auto& [n, entry] : entries) {
        if (n != static_cast<int>(messages.texts.size()))
            fail(std::string(path) + ": entry " + std::to_string(messages.texts.size()) + " missing");
        messages.texts.push_back(entry.second);
        if (entry.first != "-") messages.ids.push_back({entry.first, n});
    }
    if (messages.texts.empty()) fail(std::string(path) + ": no entries");
    return messages;
}

// What a text formats to with wsprintfA: its own characters, and the conversions it
// holds. Only the conversions the stub passes are allowed: %d (a 32-bit number, at most
// 11 characters), %s, %lx and %08lx (8 hexadecimal digits), and %% for a percent sign.
struct TextFormat {
    uint32_t fixed = 0;     // characters besides the conversions
    uint32_t strings = 0;   // %s
    uint32_t numbers = 0;   // %d
    uint32_t hex = 0;       // %lx, %08lx
};

TextFormat text_format(const std::string& text, const std::string& where) {
    TextFormat format;
    for (size_t at = 0; at < text.size(); ++at) {
        if (text[at] != '%') {
            ++format.fixed;
            continue;
        }
        const std::string rest = text.substr(at + 1);
        size_t length;
        if (rest.compare(0, 1, "%") == 0) ++format.fixed, length = 1;
        else if (rest.compare(0, 1, "s") == 0) ++format.strings, length = 1;
        else if (rest.compare(0, 1, "d") == 0) ++format.numbers, length = 1;
        else if (rest.compare(0, 2, "lx") == 0) ++format.hex, length = 2;
        else if (rest.compare(0, 4, "08lx") == 0) ++format.hex, length = 4;
        else fail(where + ": a conversion other than %d, %s, %lx, %08lx or %%");
        at += length;
    }
    return format;
}

const std::map<std::string, uint32_t>& style_names() {
    static const std::map<std::string, uint32_t> names = {
        {"WS_POPUP", 0x80000000}, {"WS_CHILD", 0x40000000}, {"WS_VISIBLE", 0x10000000},
        {"WS_CAPTION", 0x00C00000}, {"WS_BORDER", 0x00800000}, {"WS_SYSMENU", 0x00080000},
        {"WS_GROUP", 0x00020000}, {"WS_TABSTOP", 0x00010000},
        {"DS_MODALFRAME", 0x80}, {"DS_SETFONT", 0x40}, {"DS_3DLOOK", 0x4},
        {"SS_LEFT", 0x0}, {"SS_CENTER", 0x1}, {"SS_NOPREFIX", 0x80},
        {"ES_AUTOHSCROLL", 0x80}, {"ES_PASSWORD", 0x20},
        {"BS_PUSHBUTTON", 0x0}, {"BS_DEFPUSHBUTTON", 0x1}, {"BS_AUTOCHECKBOX", 0x3},
    };
    return names;
}

uint32_t parse_style(const std::string& text, const std::string& where) {
    uint32_t style = 0;
    std::stringstream s(text);
    std::string name;
    while (std::getline(s, name, '|')) {
        auto it = style_names().find(name);
        if (it == style_names().end()) fail(where + ": unknown style " + name);
        style |= it->second;
    }
    return style;
}

struct Template {
    std::vector<uint8_t> bytes;
    void word(uint16_t v) { bytes.push_back(v & 0xFF); bytes.push_back(v >> 8); }
    void dword(uint32_t v) { word(v & 0xFFFF); word(v >> 16); }
    void text(const std::string& s) {   // 16-bit characters, zero-terminated
        for (unsigned char c : s) word(c);
        word(0);
    }
    void align4() { while (bytes.size() % 4) bytes.push_back(0); }
};

struct Dialogs {
    std::map<std::string, std::vector<uint8_t>> templates;   // by dialog name
    std::vector<NamedId> controls;                           // IDC_... of every dialog
};

// A control's NAME and ID: a new IDC_ name, or the system's own IDOK and IDCANCEL.
void add_control_id(Dialogs& dialogs, const std::string& name, const std::string& id,
                    const std::string& where) {
    char* digits_end = nullptr;
    long value = strtol(id.c_str(), &digits_end, 10);
    if (id.empty() || *digits_end || value < 1 || value > 0xFFFF) fail(where + ": bad control id " + id);
    if (name == "IDOK" || name == "IDCANCEL") {
        if (value != (name == "IDOK" ? 1 : 2)) fail(where + ": " + name + " is " + (name == "IDOK" ? "1" : "2"));
        return;
    }
    if (!is_id_name(name, "IDC_")) fail(where + ": control name " + name + " is not IDC_...");
    for (const auto& known : dialogs.controls)
        if (known.name == name && known.value != value) fail(where + ": " + name + " has two ids");
        else if (known.name == name) return;
    dialogs.controls.push_back({name, static_cast<int>(value)});
}

// DLGTEMPLATE: style, extended style, item count, x, y, cx, cy, menu, class, title,
// and with DS_SETFONT the point size and face name; then each DLGITEMTEMPLATE on a
// 4-byte boundary: style, extended style, x, y, cx, cy, id, class, title, extra count.
Dialogs read_dialogs(const char* path) {
    Dialogs dialogs;
    std::istringstream in(read_file(path));
    std::string line, name;
    Template t;
    size_t count_at = 0;
    uint16_t items = 0;
    for (int number = 1; std::getline(in, line); ++number) {
        std::string where = std::string(path) + ":" + std::to_string(number);
        size_t pos = line.find_first_not_of(" \t\r");
        if (pos == std::string::npos || line[pos] == '#') continue;
        auto kind = split_words(line, pos, 1, where)[0];
        if (kind == "dialog") {
            auto w = split_words(line, pos, 9, where);
            name = w[0];
            t = Template();
            uint32_t style = parse_style(w[5], where);
            t.dword(style);
            t.dword(0);
            count_at = t.bytes.size();
            t.word(0);
            for (int i = 1; i <= 4; ++i) t.word(static_cast<uint16_t>(atoi(w[i].c_str())));
            t.word(0);   // no menu
            t.word(0);   // standard dialog class
            t.text(w[6]);
            if (style & 0x40) { t.word(static_cast<uint16_t>(atoi(w[7].c_str()))); t.text(w[8]); }
            items = 0;
        } else if (kind == "control") {
            auto w = split_words(line, pos, 9, where);
            add_control_id(dialogs, w[0], w[1], where);
            t.align4();
            t.dword(0x40000000 | 0x10000000 | parse_style(w[8], where));
            t.dword(0);
            for (int i = 4; i <= 7; ++i) t.word(static_cast<uint16_t>(atoi(w[i].c_str())));
            t.word(static_cast<uint16_t>(atoi(w[1].c_str())));
            static const std::map<std::string, uint16_t> atoms = {
                {"BUTTON", 0x80}, {"EDIT", 0x81}, {"STATIC", 0x82}};
            auto atom = atoms.find(w[2]);
            if (atom != atoms.end()) { t.word(0xFFFF); t.word(atom->second); }
            else t.text(w[2]);
            t.text(w[3]);
            t.word(0);   // no creation data
            ++items;
        } else if (kind == "end") {
            t.bytes[count_at] = items & 0xFF;
            t.bytes[count_at + 1] = items >> 8;
            dialogs.templates[name] = t.bytes;
        } else {
            fail(where + ": unknown line");
        }
    }
    return dialogs;
}

std::vector<uint8_t> deflate_raw(const std::vector<uint8_t>& data) {
    z_stream z{};
    if (deflateInit2(&z, 9, Z_DEFLATED, -15, 9, Z_DEFAULT_STRATEGY) != Z_OK) fail("deflateInit2");
    std::vector<uint8_t> out(deflateBound(&z, data.size()));
    z.next_in = const_cast<uint8_t*>(data.data());
    z.avail_in = static_cast<uInt>(data.size());
    z.next_out = out.data();
    z.avail_out = static_cast<uInt>(out.size());
    if (deflate(&z, Z_FINISH) != Z_STREAM_END) fail("deflate");
    out.resize(z.total_out);
    deflateEnd(&z);
    return out;
}

void append(std::string& out, const char* format, ...) __attribute__((format(printf, 2, 3)));
void append(std::string& out, const char* format, ...) {
    char piece[256];
    va_list args;
    va_start(args, format);
    int length = vsnprintf(piece, sizeof piece, format, args);
    va_end(args);
    if (length < 0 || length >= static_cast<int>(sizeof piece)) fail("generated line too long");
    out += piece;
}

void append_bytes(std::string& out, const char* name, const std::vector<uint8_t>& bytes) {
    append(out, "extern const uint8_t %s[] = {", name);
    for (size_t i = 0; i < bytes.size(); ++i)
        append(out, "%s0x%02X,", i % 16 ? "" : "\n   ", bytes[i]);
    append(out, "\n};\nextern const uint32_t %s_size = %zu;\n\n", name, bytes.size());
}

std::string id_enum(const char* type_name, const std::vector<NamedId>& ids) {
    std::string out = std::string("enum ") + type_name + "{\n";
    for (const auto& id : ids) append(out, "    %s = %d,\n", id.name.c_str(), id.value);
    return out + "};\n";
}

// Writes beside the target, then renames over it: a build stopped half-way never leaves a
// half-written file that a later build would take as up to date.
void write_atomically(const std::string& path, const std::string& content) {
    std::string temporary = path + ".XXXXXX";
    int fd = mkstemp(&temporary[0]);
    if (fd < 0) fail("cannot write " + path);
    FILE* f = fdopen(fd, "w");
    bool written = f && fwrite(content.data(), 1, content.size(), f) == content.size();
    if (f ? fclose(f) != 0 : close(fd) != 0) written = false;
    if (!written || rename(temporary.c_str(), path.c_str()) != 0) {
        unlink(temporary.c_str());
        fail("cannot write " + path);
    }
}

}  // namespace

int main(int argc, char** argv) {
    if (argc != 6) fail("usage: packres messages.txt dialogs.txt OUT.cpp MESSAGE_IDS.h CONTROL_IDS.h");
    auto messages = read_messages(argv[1]);
    auto dialogs = read_dialogs(argv[2]);
    auto& templates = dialogs.templates;
    if (!templates.count("main") || !templates.count("password")) fail("need dialogs main and password");

    const size_t text_count = messages.texts.size();
    std::vector<uint8_t> catalog;
    std::vector<int32_t> offsets;
    for (auto& text : messages.texts) {
        offsets.push_back(static_cast<int32_t>(catalog.size()));
        catalog.insert(catalog.end(), text.begin(), text.end());
        catalog.push_back(0);
    }
    offsets.push_back(static_cast<int32_t>(catalog.size()));
    const auto& main_dialog = templates["main"];
    catalog.insert(catalog.end(), main_dialog.begin(), main_dialog.end());
    const auto& password = templates["password"];

    if (catalog.size() > CATALOG_GUARD_AT) fail("catalogue larger than the unpacking buffer allows");
    if (main_dialog.size() > MAIN_TEMPLATE_COPY || offsets[text_count] + MAIN_TEMPLATE_COPY > CATALOG_BLOCK_SIZE)
        fail("main dialog template does not fit the " + std::to_string(MAIN_TEMPLATE_COPY) + "-byte copy");
    if (password.size() > PASSWORD_TEMPLATE_SIZE)
        fail("password template over " + std::to_string(PASSWORD_TEMPLATE_SIZE) + " bytes");

    std::string data = "// Generated by tools/packres from src/core/messages.txt and dialogs.txt.\n"
                       "// Do not edit.\n#include <stdint.h>\n\n";
    append(data, "// Offsets of the %zu entries in the unpacked catalogue (%zu bytes); entry %zu is\n"
                 "// the main dialog template (%zu bytes).\nextern const int32_t catalog_offsets[%zu] = {",
           offsets.size(), catalog.size(), text_count, main_dialog.size(), offsets.size());
    for (size_t i = 0; i < offsets.size(); ++i) append(data, "%s%d,", i % 10 ? " " : "\n   ", offsets[i]);
    append(data, "\n};\nextern const uint32_t catalog_unpacked_size = %zu;\n"
                 "extern const uint32_t password_template_unpacked_size = %zu;\n\n",
           catalog.size(), password.size());
    append_bytes(data, "packed_catalog", deflate_raw(catalog));
    append_bytes(data, "packed_password_template", deflate_raw(password));

    const std::string generated = "// Generated by tools/packres from src/core/";
    auto message_ids = messages.ids;
    message_ids.push_back({"RES_MAIN_DIALOG", static_cast<int>(text_count)});
    std::string message_header = generated + "messages.txt. Do not edit.\n#pragma once\n\n" +
                                 id_enum("MessageId ", message_ids);
    append(message_header, "\nenum { CATALOG_ENTRIES = %zu };\n", offsets.size());
    message_header +=
        "\n// What each entry formats to with wsprintfA: its own characters and its %s, %d\n"
        "// and %lx conversions (11 and 8 characters at most for the numbers).\n"
        "struct MessageFormat {\n    unsigned fixed, strings, numbers, hex;\n};\n"
        "inline constexpr MessageFormat MESSAGE_FORMATS[] = {\n";
    for (size_t i = 0; i < text_count; ++i) {
        const TextFormat f = text_format(messages.texts[i], std::string(argv[1]) + ": entry " +
                                                                 std::to_string(i));
        append(message_header, "    {%u, %u, %u, %u},\n", f.fixed, f.strings, f.numbers, f.hex);
    }
    message_header +=
        "};\n\n"
        "// The longest text entry `id` formats to, without the terminator, when no %s\n"
        "// argument is longer than `string_max` bytes. Buffers are checked against it.\n"
        "constexpr unsigned formatted_length(MessageId id, unsigned string_max) {\n"
        "    return MESSAGE_FORMATS[id].fixed + MESSAGE_FORMATS[id].strings * string_max +\n"
        "           MESSAGE_FORMATS[id].numbers * 11 + MESSAGE_FORMATS[id].hex * 8;\n"
        "}\n";
    std::string control_header = generated + "dialogs.txt. Do not edit.\n#pragma once\n\n" +
                                 id_enum("", dialogs.controls);

    write_atomically(argv[3], data);
    write_atomically(argv[4], message_header);
    write_atomically(argv[5], control_header);
    return 0;
}
