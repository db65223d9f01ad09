/*
 * Reads a PE image's resource tree, replaces its icon and version entries, and writes the whole
 * tree again as a new last section. read_resources walks the type, name and language tables
 * through ResourceReader, which bounds-checks every offset against the section that holds the
 * directory, and flattens them into a Resources map. add_program_details swaps in icons from an
 * .ico file and a version resource from version_resource, then has write_resource_section lay the
 * map out at the next section address and points data directory 2 at it. add_version_item
 * validates command-line KEY=VALUE items before they reach the version builder.
 */
#include "pe_resources.h"

#include <string.h>

#include "output_file.h"

namespace {

// Data directory 2 (resources), from the start of the NT headers: RVA and size.
enum { NT_RESOURCE_DIRECTORY = 24 + 96 + 2 * 8 };
// Directory tables: 16-byte header (counts of named and numbered entries at 12 and 14),
// then 8-byte entries; a data entry: RVA, size, code page, reserved.
enum { DIRECTORY_SIZE = 16, DIRECTORY_ENTRY_SIZE = 8, DATA_ENTRY_SIZE = 16 };
// In a directory entry, the high bit marks the first field as an offset to a name string and the
// second as an offset to a subtable rather than to a data entry.
enum : uint32_t { HIGH_BIT = 0x80000000u };
// The name given to the appended section that holds the rewritten tree.
const char RESOURCE_SECTION_NAME[] = ".rsrc2";
// initialised data, readable
const uint32_t RESOURCE_SECTION_CHARACTERISTICS = 0x40000040;
// Every resource added here (icons, icon group, version) and the version translation use this
// language id.
const uint16_t LANGUAGE_US_ENGLISH = 0x0409;

// ---- reading

struct ResourceReader {
    const Bytes& file;
    // Offsets inside the tree are relative to this point, which is the file offset of the
    // directory's RVA.
    uint64_t base;        // file offset of the directory's start
    uint32_t base_rva;
    // Clipped to the file size by read_resources, so at() never reads past the buffer.
    uint64_t end;         // file offset just past the section
    const std::string& what;

    [[noreturn]] void bad(const std::string& why) const {
        fail(what + ": its resource directory is damaged (" + why + ")");
    }
    const uint8_t* at(uint64_t offset, uint64_t size) const {
        // Written as subtractions so that a huge offset or size cannot wrap around; read_resources
        // checks base <= end before any call. For example, with base 0x1000 and end 0x1800, offset
        // 0x7F0 with size 0x20 fails because 0x20 > 0x800 - 0x7F0 = 0x10.
        if (offset > end - base || size > end - base - offset) bad("an offset points outside it");
        return &file[base + offset];
    }
    ResourceId id_of(uint32_t field) const {
        ResourceId id;
        // Without the high bit, the field is a number of which only the low 16 bits are kept.
        if (!(field & HIGH_BIT)) {
            id.number = uint16_t(field);
            return id;
        }
        const uint32_t offset = field & ~HIGH_BIT;
        // A name is a 16-bit count of UTF-16 units followed by the units themselves, with no
        // terminator.
        const uint16_t length = get16(at(offset, 2));
        const uint8_t* chars = at(offset + 2, uint64_t(length) * 2);
        id.named = true;
        for (uint16_t i = 0; i < length; ++i) id.name += char16_t(get16(chars + 2 * i));
        return id;
    }
    // Calls `visit(id, field)` for each entry of the directory table at `offset`.
    template <typename Visit>
    void entries(uint32_t offset, Visit visit) const {
        const uint8_t* header = at(offset, DIRECTORY_SIZE);
        // Named entries (count at 12) and numbered entries (count at 14) are visited together, in
        // table order.
        const uint32_t count = uint32_t(get16(header + 12)) + get16(header + 14);
        const uint8_t* e = at(offset + DIRECTORY_SIZE, uint64_t(count) * DIRECTORY_ENTRY_SIZE);
        for (uint32_t i = 0; i < count; ++i, e += DIRECTORY_ENTRY_SIZE)
            visit(id_of(get32(e)), get32(e + 4));
    }
    uint32_t subdirectory(uint32_t field) const {
        if (!(field & HIGH_BIT)) bad("a data entry where a table belongs");
        return field & ~HIGH_BIT;
    }
};

// ---- writing

struct ResourceWriter {
    Bytes out;
    uint32_t rva;
    // Each distinct name is written once; every later entry with that name reuses the recorded
    // offset.
    std::map<std::u16string, uint32_t> strings;  // names placed, by offset

    // Sets only the two counts; characteristics, time stamp and version stay zero from the earlier
    // resize.
    void directory(size_t at, uint16_t named, uint16_t numbered) {
        set16(&out[at + 12], named);
        set16(&out[at + 14], numbered);
    }
};

template <typename Map>
void count_entries(const Map& m, uint16_t& named, uint16_t& numbered) {
    named = numbered = 0;
    // Sorts the map's keys into named and numbered, as the table header counts them separately.
    for (const auto& kv : m) ++(kv.first.named ? named : numbered);
}

// ---- UTF-8 to UTF-16, for the version texts

std::u16string utf16(const std::string& text, const std::string& what) {
    std::u16string out;
    for (size_t i = 0; i < text.size();) {
        const unsigned char c = static_cast<unsigned char>(text[i]);
        // The lead byte sets the number of continuation bytes: 0xC2–0xDF one, 0xE0–0xEF two,
        // 0xF0–0xF4 three. Continuation bytes, 0xC0, 0xC1 and 0xF5 and up map to 4 and are
        // refused.
        size_t extra = c < 0x80 ? 0 : c >= 0xC2 && c <= 0xDF ? 1 : c >= 0xE0 && c <= 0xEF ? 2
                                    : c >= 0xF0 && c <= 0xF4 ? 3 : 4;
        // Also refuses a sequence cut short by the end of the text.
        if (extra == 4 || extra > text.size() - i - 1) usage_error(what + " is not valid UTF-8");
        // Keeps the lead byte's payload bits: 0x1F for two-byte, 0x0F for three-byte and 0x07 for
        // four-byte sequences.
        uint32_t point = extra == 0 ? c : c & (0x3F >> extra);
        for (size_t k = 1; k <= extra; ++k) {
            const unsigned char d = static_cast<unsigned char>(text[i + k]);
            if ((d & 0xC0) != 0x80) usage_error(what + " is not valid UTF-8");
            point = point << 6 | (d & 0x3F);
        }
        static const uint32_t smallest[] = {0, 0x80, 0x800, 0x10000};
        // Refuses overlong forms (E0 80 80 decodes to 0, below 0x800), surrogate code points and
        // anything above U+10FFFF.
        if (point < smallest[extra] || (point >= 0xD800 && point <= 0xDFFF) || point > 0x10FFFF)
            usage_error(what + " is not valid UTF-8");
        // Split into a surrogate pair. For example, U+1F600 becomes 0xF600, giving 0xD83D and
        // 0xDE00.
        if (point >= 0x10000) {
            point -= 0x10000;
            out += char16_t(0xD800 + (point >> 10));
            out += char16_t(0xDC00 + (point & 0x3FF));
        } else {
            out += char16_t(point);
        }
        i += extra + 1;
    }
    return out;
}

// Writes UTF-16LE units followed by a zero unit.
void put_utf16(Bytes& b, const std::u16string& text) {
    for (const char16_t c : text) put16(b, uint16_t(c));
    put16(b, 0);
}

void pad4(Bytes& b) {
    while (b.size() % 4) b.push_back(0);
}

// One node of a version resource: length, value length, type (1: text), key, padding,
// value, then the children, each starting on a 4-byte boundary.
Bytes version_node(const std::u16string& key, const Bytes& value, uint16_t value_length,
                   bool text, const std::vector<Bytes>& children) {
    // The first six bytes hold length, value length and type; they are filled in at the end, once
    // the size is known.
    Bytes b(6);
    put_utf16(b, key);
    pad4(b);
    put_bytes(b, value.data(), value.size());
    for (const Bytes& child : children) {
        pad4(b);
        put_bytes(b, child.data(), child.size());
    }
    // The length covers the node and its children but not padding after the last child; a parent
    // pads before appending the next child.
    set16(&b[0], uint16_t(b.size()));
    // value_length is whatever the caller passes: UTF-16 units including the terminator for text
    // values, bytes for the binary fixed info and translation.
    set16(&b[2], value_length);
    set16(&b[4], text ? 1 : 0);
    return b;
}

// The only keys add_version_item accepts.
const char* const VERSION_KEYS[] = {"ProductName",    "CompanyName",      "FileDescription",
                                    "FileVersion",    "ProductVersion",   "LegalCopyright",
                                    "OriginalFilename", "InternalName",   "Comments",
                                    "LegalTrademarks"};

// "1.2.3.4" as the two 32-bit halves of a fixed version; parts left out are 0, text after
// the numbers ("1.2 beta") is passed over.
void fixed_version(const std::string& text, uint32_t& high, uint32_t& low) {
    uint16_t part[4] = {0, 0, 0, 0};
    size_t i = 0;
    // Reads up to four numeric parts, each capped at 0xFFFF. A dot or comma separates parts, and
    // anything else ends the parse. For example, "1.2 beta" gives high 0x00010002 and low 0, and
    // "70000" gives a first part of 0xFFFF.
    for (int n = 0; n < 4 && i < text.size() && isdigit(static_cast<unsigned char>(text[i])); ++n) {
        uint32_t value = 0;
        for (; i < text.size() && isdigit(static_cast<unsigned char>(text[i])); ++i)
            value = std::min<uint32_t>(value * 10 + uint32_t(text[i] - '0'), 0xFFFF);
        part[n] = uint16_t(value);
        if (i < text.size() && (text[i] == '.' || text[i] == ',')) ++i;
        else break;
    }
    high = uint32_t(part[0]) << 16 | part[1];
    low = uint32_t(part[2]) << 16 | part[3];
}

Bytes version_resource(const ProgramDetails& details) {
    std::string file_version, product_version;
    for (const auto& kv : details.version) {
        if (kv.first == "FileVersion") file_version = kv.second;
        if (kv.first == "ProductVersion") product_version = kv.second;
    }
    // The product version falls back to the file version; if both are missing, both fixed versions
    // are 0.0.0.0.
    if (product_version.empty()) product_version = file_version;
    // VS_FIXEDFILEINFO: signature, structure version 1.0, file and product versions,
    // flags mask and flags, OS (32-bit Windows), type (application), subtype, date
    Bytes fixed;
    uint32_t high, low;
    put32(fixed, 0xFEEF04BD);
    put32(fixed, 0x00010000);
    fixed_version(file_version, high, low);
    put32(fixed, high);
    put32(fixed, low);
    fixed_version(product_version, high, low);
    put32(fixed, high);
    put32(fixed, low);
    // A flags mask of 0x3F with no flags set.
    put32(fixed, 0x3F);
    put32(fixed, 0);
    put32(fixed, 0x00040004);  // VOS_NT_WINDOWS32
    put32(fixed, 1);           // VFT_APP
    put32(fixed, 0);
    put32(fixed, 0);
    put32(fixed, 0);

    std::vector<Bytes> strings;
    for (const auto& kv : details.version) {
        Bytes value;
        const std::u16string text = utf16(kv.second, "--version-info " + kv.first);
        put_utf16(value, text);
        // Each string's value length counts UTF-16 units including the terminator. The key is
        // converted with itself as the error label; keys come from VERSION_KEYS.
        strings.push_back(version_node(utf16(kv.first, kv.first), value,
                                       uint16_t(text.size() + 1), true, {}));
    }
    // One table: US English, Unicode (code page 1200); the translation says the same.
    const Bytes table = version_node(u"040904B0", Bytes(), 0, true, strings);
    const Bytes string_info = version_node(u"StringFileInfo", Bytes(), 0, true, {table});
    Bytes translation;
    put16(translation, LANGUAGE_US_ENGLISH);
    put16(translation, 1200);
    // A binary value of 4 bytes, language then code page, matching the table name 040904B0 (0x04B0
    // is 1200).
    const Bytes var = version_node(u"Translation", translation, 4, false, {});
    const Bytes var_info = version_node(u"VarFileInfo", Bytes(), 0, true, {var});
    // The root's value is the 52-byte fixed info, thirteen 32-bit words.
    return version_node(u"VS_VERSION_INFO", fixed, uint16_t(fixed.size()), false,
                        {string_info, var_info});
}

// ---- icons

struct IconImage {
    // The .ico directory entry's fields, copied into the group entry, and the image bytes exactly
    // as stored in the file.
    uint8_t width, height, colors;
    uint16_t planes, bit_count;
    Bytes data;
};

std::vector<IconImage> read_icon_file(const std::string& path) {
    // A 16 MiB cap; the header is 6 bytes (reserved, type, count) and each directory entry is 16.
    enum : size_t { ICON_FILE_LIMIT = 16u << 20, HEADER = 6, ENTRY = 16 };
    const std::string what = "the icon '" + path + "'";
    InputFile file;
    open_input(file, path, what);
    if (file.size > ICON_FILE_LIMIT)
        fail(what + " is " + std::to_string(file.size) + " bytes; an icon file has at most " +
             std::to_string(size_t(ICON_FILE_LIMIT)));
    const Bytes ico = read_at(file, 0, size_t(file.size));
    const std::string not_icon = what + " is not an .ico file";
    // Type 1 marks an icon file; any other type is refused.
    if (ico.size() < HEADER || get16(&ico[0]) != 0 || get16(&ico[2]) != 1)
        fail(not_icon + " (no icon header)");
    const uint16_t count = get16(&ico[4]);
    if (count == 0) fail(not_icon + " (it holds no image)");
    if (!in_range(HEADER, uint64_t(count) * ENTRY, ico.size()))
        fail(not_icon + " (its list of images is cut off)");
    std::vector<IconImage> images;
    for (uint16_t i = 0; i < count; ++i) {
        const uint8_t* e = &ico[HEADER + i * ENTRY];
        // Bytes 8 and 12 of an entry give the image's size and its offset within the .ico; bytes 0
        // to 7 hold width, height, colours, reserved, planes and bit count.
        const uint32_t size = get32(e + 8), offset = get32(e + 12);
        const std::string image = " (image " + std::to_string(i + 1) + " of " +
                                  std::to_string(count);
        if (size == 0 || !in_range(offset, size, ico.size()))
            fail(not_icon + image + " lies outside the file)");
        const uint8_t* data = &ico[offset];
        static const uint8_t PNG[8] = {0x89, 'P', 'N', 'G', '\r', '\n', 0x1A, '\n'};
        // Accepts PNG data by its signature, or a bitmap whose first 32-bit field is the 40 of a
        // BITMAPINFOHEADER.
        const bool png = size >= 8 && memcmp(data, PNG, 8) == 0;
        const bool bitmap = size >= 40 && get32(data) == 40;  // BITMAPINFOHEADER
        if (!png && !bitmap) fail(not_icon + image + " is neither a bitmap nor a PNG image)");
        IconImage img;
        img.width = e[0];
        img.height = e[1];
        img.colors = e[2];
        img.planes = get16(e + 4);
        img.bit_count = get16(e + 6);
        img.data.assign(data, data + size);
        images.push_back(std::move(img));
    }
    return images;
}

ResourceKey key(uint16_t type, uint16_t name, uint16_t language) {
    ResourceKey k;
    k.type.number = type;
    k.name.number = name;
    k.language = language;
    return k;
}

// Erases every entry of a numbered type across all names and languages; erase returns the next
// iterator, so the loop continues from there.
void drop_type(Resources& resources, uint16_t type) {
    for (auto it = resources.begin(); it != resources.end();)
        it = !it->first.type.named && it->first.type.number == type ? resources.erase(it) : ++it;
}

}  // namespace

Resources read_resources(const Bytes& file, const PeImage& pe, const std::string& what) {
    Resources found;
    const uint32_t rva = get32(&file[pe.nt_headers + NT_RESOURCE_DIRECTORY]);
    // An RVA of 0 means the image has no resources, and the result is an empty map.
    if (rva == 0) return found;
    const PeSection* section = nullptr;
    for (const PeSection& s : pe.sections)
        if (rva >= s.virtual_address && rva - s.virtual_address < s.raw_size) section = &s;
    if (!section) fail(what + ": its resource directory lies in no section");
    const uint64_t section_end = std::min<uint64_t>(uint64_t(section->raw_pointer) + section->raw_size,
                                                    file.size());
    // base is the file offset matching the directory's RVA; all tree offsets are added to it.
    const ResourceReader r{file, uint64_t(section->raw_pointer) + (rva - section->virtual_address),
                           rva, section_end, what};
    if (r.base > r.end) r.bad("it lies outside the file");
    // Caps the number of resources read, so that tables sharing subtables cannot make the walk
    // grow without limit.
    enum : uint32_t { RESOURCES_MAX = 65536 };
    uint32_t leaves = 0;
    r.entries(0, [&](const ResourceId& type, uint32_t type_field) {
        r.entries(r.subdirectory(type_field), [&](const ResourceId& name, uint32_t name_field) {
            r.entries(r.subdirectory(name_field), [&](const ResourceId& language, uint32_t field) {
                // tables may share subtables: count the leaves reached, not the tables
                if (++leaves > RESOURCES_MAX) r.bad("more than 65536 resources");
                if (field & HIGH_BIT) r.bad("a table where data belongs");
                const uint8_t* entry = r.at(field, DATA_ENTRY_SIZE);
                const uint32_t data_rva = get32(entry), size = get32(entry + 4);
                // Data RVAs become offsets from the directory's start, so data must lie at or
                // after the directory and within the same section. For example, directory RVA
                // 0x5000 and data RVA 0x5230 give offset 0x230.
                if (data_rva < rva) r.bad("data before the directory");
                const uint8_t* data = r.at(data_rva - rva, size);
                // Only the language's number is kept. A repeated key keeps the data read last,
                // along with the code page from the entry's third field.
                ResourceKey k{type, name, language.number};
                found[k] = ResourceData{Bytes(data, data + size), get32(entry + 8)};
            });
        });
    });
    return found;
}

Bytes write_resource_section(const Resources& resources, uint32_t section_rva) {
    // The tree: type -> name -> language.
    std::map<ResourceId, std::map<ResourceId, std::map<uint16_t, const ResourceData*>>> tree;
    // Groups the flat map back into three levels; each leaf points into `resources`, which
    // outlives the tree.
    for (const auto& kv : resources) tree[kv.first.type][kv.first.name][kv.first.language] = &kv.second;

    // Sizes first: every table, then the names, then the data entries, then the data.
    size_t tables = DIRECTORY_SIZE + tree.size() * DIRECTORY_ENTRY_SIZE;
    for (const auto& type : tree) {
        tables += DIRECTORY_SIZE + type.second.size() * DIRECTORY_ENTRY_SIZE;
        for (const auto& name : type.second)
            tables += DIRECTORY_SIZE + name.second.size() * DIRECTORY_ENTRY_SIZE;
    }
    ResourceWriter w;
    w.rva = section_rva;
    w.out.resize(tables);
    for (const auto& type : tree) {
        // A one-element loop, so that a type's name is placed the same way as the names below.
        for (const ResourceId* id : {&type.first}) {
            if (id->named && !w.strings.count(id->name)) {
                // Offsets are from the section start, which is also the directory start.
                w.strings[id->name] = uint32_t(w.out.size());
                put16(w.out, uint16_t(id->name.size()));
                for (const char16_t c : id->name) put16(w.out, uint16_t(c));
            }
        }
        for (const auto& name : type.second)
            if (name.first.named && !w.strings.count(name.first.name)) {
                w.strings[name.first.name] = uint32_t(w.out.size());
                put16(w.out, uint16_t(name.first.name.size()));
                for (const char16_t c : name.first.name) put16(w.out, uint16_t(c));
            }
    }
    // Aligns the data entries, which follow the names, to 4 bytes.
    pad4(w.out);
    const size_t data_entries = w.out.size();
    // One 16-byte data entry per resource, all in one block.
    w.out.resize(data_entries + resources.size() * DATA_ENTRY_SIZE);

    auto id_field = [&](const ResourceId& id) {
        // A named entry carries the high bit plus its string offset; a numbered one carries just
        // the number.
        return id.named ? HIGH_BIT | w.strings[id.name] : uint32_t(id.number);
    };
    size_t next_table = DIRECTORY_SIZE + tree.size() * DIRECTORY_ENTRY_SIZE;
    size_t next_entry = data_entries;
    uint16_t named, numbered;
    count_entries(tree, named, numbered);
    w.directory(0, named, numbered);
    size_t root_entry = DIRECTORY_SIZE;
    for (const auto& type : tree) {
        const size_t type_table = next_table;
        next_table += DIRECTORY_SIZE + type.second.size() * DIRECTORY_ENTRY_SIZE;
        set32(&w.out[root_entry], id_field(type.first));
        // Subtable offsets are section-relative with the high bit set; name tables follow their
        // type table in the same order as in the sizing loop.
        set32(&w.out[root_entry + 4], HIGH_BIT | uint32_t(type_table));
        root_entry += DIRECTORY_ENTRY_SIZE;
        count_entries(type.second, named, numbered);
        w.directory(type_table, named, numbered);
        size_t type_entry = type_table + DIRECTORY_SIZE;
        for (const auto& name : type.second) {
            const size_t name_table = next_table;
            next_table += DIRECTORY_SIZE + name.second.size() * DIRECTORY_ENTRY_SIZE;
            set32(&w.out[type_entry], id_field(name.first));
            set32(&w.out[type_entry + 4], HIGH_BIT | uint32_t(name_table));
            type_entry += DIRECTORY_ENTRY_SIZE;
            // Language tables hold numbered entries only.
            w.directory(name_table, 0, uint16_t(name.second.size()));
            size_t name_entry = name_table + DIRECTORY_SIZE;
            for (const auto& language : name.second) {
                set32(&w.out[name_entry], language.first);
                // A leaf entry has no high bit and points at its data entry.
                set32(&w.out[name_entry + 4], uint32_t(next_entry));
                name_entry += DIRECTORY_ENTRY_SIZE;
                // the data itself, 8-byte aligned, after everything else
                while (w.out.size() % 8) w.out.push_back(0);
                // Data entries hold RVAs: section_rva plus the place where the bytes go, after
                // padding. For example, section_rva 0x9000 with out at 0x1F3 bytes pads to 0x1F8
                // and gives 0x91F8.
                set32(&w.out[next_entry], section_rva + uint32_t(w.out.size()));
                set32(&w.out[next_entry + 4], uint32_t(language.second->data.size()));
                set32(&w.out[next_entry + 8], language.second->codepage);
                next_entry += DATA_ENTRY_SIZE;
                put_bytes(w.out, language.second->data.data(), language.second->data.size());
            }
        }
    }
    return w.out;
}

void add_version_item(ProgramDetails& details, const std::string& item) {
    // Without '=', name is the whole item and the check below refuses it.
    const size_t eq = item.find('=');
    const std::string name = item.substr(0, eq);
    bool known = false;
    for (const char* k : VERSION_KEYS) known = known || name == k;
    if (eq == std::string::npos || !known) {
        std::string keys;
        for (const char* k : VERSION_KEYS) keys += (keys.empty() ? "" : ", ") + std::string(k);
        usage_error("--version-info takes KEY=VALUE with a KEY of " + keys + "; not '" + item + "'");
    }
    // Each key may be given only once.
    for (auto& kv : details.version)
        if (kv.first == name) usage_error("--version-info " + name + " is given twice");
    const std::string value = item.substr(eq + 1);
    // Checked at parse time so that bad text is reported as usage; the result is discarded and the
    // text is converted again when the resource is built.
    utf16(value, "--version-info " + name);  // checked now, as usage
    details.version.emplace_back(name, value);
}

void add_program_details(StubImage& stub, const ProgramDetails& details, const std::string& what) {
    // Existing resources are kept, except the types replaced below.
    Resources resources = read_resources(stub.file, stub.pe, what);
    if (!details.icon.empty()) {
        const std::vector<IconImage> images = read_icon_file(details.icon);
        // Drops every icon and icon group, whatever their names and languages, so the new group is
        // the only one. Icons are numbered from 1 in file order.
        drop_type(resources, RT_ICON_TYPE);
        drop_type(resources, RT_GROUP_ICON_TYPE);
        // GRPICONDIR: reserved, type 1, count; per image 14 bytes: width, height,
        // colours, reserved, planes, bits per pixel, size, the RT_ICON resource's id
        Bytes group;
        put16(group, 0);
        put16(group, 1);
        put16(group, uint16_t(images.size()));
        uint16_t id = 1;
        for (const IconImage& img : images) {
            group.push_back(img.width);
            group.push_back(img.height);
            group.push_back(img.colors);
            group.push_back(0);
            put16(group, img.planes);
            put16(group, img.bit_count);
            put32(group, uint32_t(img.data.size()));
            // The last field of the group entry is the RT_ICON id, the same id used in the key set
            // next.
            put16(group, id);
            resources[key(RT_ICON_TYPE, id, LANGUAGE_US_ENGLISH)] = ResourceData{img.data, 0};
            ++id;
        }
        resources[key(RT_GROUP_ICON_TYPE, 1, LANGUAGE_US_ENGLISH)] = ResourceData{group, 0};
    }
    if (!details.version.empty()) {
        drop_type(resources, RT_VERSION_TYPE);
        resources[key(RT_VERSION_TYPE, 1, LANGUAGE_US_ENGLISH)] =
            ResourceData{version_resource(details), 0};
    }
    // Called for its room check only; add_section_header chooses the same raw pointer.
    next_section_raw_pointer(stub.pe, stub.file, what);  // room for the header, or fails
    // The RVA must be known before layout, because the data entries hold RVAs.
    const uint32_t rva = next_section_address(stub.pe);
    const Bytes section = write_resource_section(resources, rva);
    add_section_header(stub.file, stub.pe, RESOURCE_SECTION_NAME, uint32_t(section.size()),
                       RESOURCE_SECTION_CHARACTERISTICS);
    put_bytes(stub.file, section.data(), section.size());
    // Pads the raw data out to raw_size, which add_section_header set to the aligned length.
    stub.file.resize(size_t(align_up(stub.file.size(), stub.pe.file_alignment)), 0);
    // Data directory 2 now points at the new section; the old resource section stays in the file
    // and in the section table.
    uint8_t* directory = &stub.file[stub.pe.nt_headers + NT_RESOURCE_DIRECTORY];
    set32(directory, rva);
    set32(directory + 4, uint32_t(section.size()));
}
