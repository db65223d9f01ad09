// packres: turns the readable message catalogue and dialog descriptions into the packed
// data the stub carries.
//
//   packres messages.txt dialogs.txt OUT.cpp
//
// The catalogue is entries 0..51 (texts, each ending in a zero byte) followed by the main
// dialog template (entry 52); it is stored as one raw deflate stream with its offset table.
// The password dialog template is a second raw deflate stream. OUT.cpp is generated and
// never edited by hand.
#include <zlib.h>

#include <cstdint>
#include <cstdio>
#include <cstdlib>
#include <fstream>
#include <map>
#include <sstream>
#include <string>
#include <vector>

namespace {

constexpr int kTextCount = 52;                 // entries 0..51
constexpr size_t kCatalogBlockSize = 5619;     // unpacking buffer of the stub
constexpr size_t kCatalogMax = kCatalogBlockSize - 2;   // last two bytes are guard bytes
constexpr size_t kMainTemplateCopy = 1024;     // start-up copies this much of entry 52
constexpr size_t kPasswordTemplateMax = 600;   // working buffer of the password prompt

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

std::vector<std::string> read_messages(const char* path) {
    std::vector<std::string> texts(kTextCount);
    std::vector<bool> seen(kTextCount);
    std::istringstream in(read_file(path));
    std::string line;
    for (int number = 1; std::getline(in, line); ++number) {
        std::string where = std::string(path) + ":" + std::to_string(number);
        size_t pos = line.find_first_not_of(" \t\r");
        if (pos == std::string::npos || line[pos] == '#') continue;
        auto words = split_words(line, pos, 2, where);
        int n = atoi(words[0].c_str());
        if (n < 0 || n >= kTextCount || seen[n]) fail(where + ": bad or repeated entry number");
        while (pos < line.size() && isspace(static_cast<unsigned char>(line[pos]))) ++pos;
        texts[n] = parse_quoted(line, pos, where);
        seen[n] = true;
    }
    for (int n = 0; n < kTextCount; ++n)
        if (!seen[n]) fail(std::string(path) + ": entry " + std::to_string(n) + " missing");
    return texts;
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

// DLGTEMPLATE: style, extended style, item count, x, y, cx, cy, menu, class, title,
// and with DS_SETFONT the point size and face name; then each DLGITEMTEMPLATE on a
// 4-byte boundary: style, extended style, x, y, cx, cy, id, class, title, extra count.
std::map<std::string, std::vector<uint8_t>> read_dialogs(const char* path) {
    std::map<std::string, std::vector<uint8_t>> dialogs;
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
            auto w = split_words(line, pos, 8, where);
            t.align4();
            t.dword(0x40000000 | 0x10000000 | parse_style(w[7], where));
            t.dword(0);
            for (int i = 3; i <= 6; ++i) t.word(static_cast<uint16_t>(atoi(w[i].c_str())));
            t.word(static_cast<uint16_t>(atoi(w[0].c_str())));
            static const std::map<std::string, uint16_t> atoms = {
                {"BUTTON", 0x80}, {"EDIT", 0x81}, {"STATIC", 0x82}};
            auto atom = atoms.find(w[1]);
            if (atom != atoms.end()) { t.word(0xFFFF); t.word(atom->second); }
            else t.text(w[1]);
            t.text(w[2]);
            t.word(0);   // no creation data
            ++items;
        } else if (kind == "end") {
            t.bytes[count_at] = items & 0xFF;
            t.bytes[count_at + 1] = items >> 8;
            dialogs[name] = t.bytes;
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

void write_bytes(FILE* f, const char* name, const std::vector<uint8_t>& bytes) {
    fprintf(f, "extern const uint8_t %s[] = {", name);
    for (size_t i = 0; i < bytes.size(); ++i)
        fprintf(f, "%s0x%02X,", i % 16 ? "" : "\n   ", bytes[i]);
    fprintf(f, "\n};\nextern const uint32_t %s_size = %zu;\n\n", name, bytes.size());
}

}  // namespace

int main(int argc, char** argv) {
    if (argc != 4) fail("usage: packres messages.txt dialogs.txt OUT.cpp");
    auto texts = read_messages(argv[1]);
    auto dialogs = read_dialogs(argv[2]);
    if (!dialogs.count("main") || !dialogs.count("password")) fail("need dialogs main and password");

    std::vector<uint8_t> catalog;
    std::vector<int32_t> offsets;
    for (auto& text : texts) {
        offsets.push_back(static_cast<int32_t>(catalog.size()));
        catalog.insert(catalog.end(), text.begin(), text.end());
        catalog.push_back(0);
    }
    offsets.push_back(static_cast<int32_t>(catalog.size()));
    const auto& main_dialog = dialogs["main"];
    catalog.insert(catalog.end(), main_dialog.begin(), main_dialog.end());
    const auto& password = dialogs["password"];

    if (catalog.size() > kCatalogMax) fail("catalogue larger than the unpacking buffer allows");
    if (main_dialog.size() > kMainTemplateCopy || offsets[kTextCount] + kMainTemplateCopy > kCatalogBlockSize)
        fail("main dialog template does not fit the 1024-byte copy");
    if (password.size() > kPasswordTemplateMax) fail("password template over 600 bytes");

    FILE* f = fopen(argv[3], "w");
    if (!f) fail(std::string("cannot write ") + argv[3]);
    fprintf(f, "// Generated by tools/packres from src/core/messages.txt and dialogs.txt.\n"
               "// Do not edit.\n#include <stdint.h>\n\n");
    fprintf(f, "// Offsets of the 53 entries in the unpacked catalogue (%zu bytes); entry 52 is\n"
               "// the main dialog template (%zu bytes).\nextern const int32_t catalog_offsets[53] = {",
            catalog.size(), main_dialog.size());
    for (size_t i = 0; i < offsets.size(); ++i) fprintf(f, "%s%d,", i % 10 ? " " : "\n   ", offsets[i]);
    fprintf(f, "\n};\nextern const uint32_t catalog_unpacked_size = %zu;\n"
               "extern const uint32_t password_template_unpacked_size = %zu;\n\n",
            catalog.size(), password.size());
    write_bytes(f, "packed_catalog", deflate_raw(catalog));
    write_bytes(f, "packed_password_template", deflate_raw(password));
    if (fclose(f) != 0) fail(std::string("cannot write ") + argv[3]);
    return 0;
}
