#include "names.h"

#include <string.h>

#include "common.h"
#include "core/sfx_config.h"

namespace {

// Device names that Windows opens instead of a file, with any extension and any case;
// the stub refuses the same ones, ports numbered 0 included.
const char* const RESERVED_NAMES[] = {
    "CON", "PRN", "AUX", "NUL", "CONIN$", "CONOUT$",
    "COM0", "COM1", "COM2", "COM3", "COM4", "COM5", "COM6", "COM7", "COM8", "COM9",
    "LPT0", "LPT1", "LPT2", "LPT3", "LPT4", "LPT5", "LPT6", "LPT7", "LPT8", "LPT9",
};

// Characters Windows refuses in names, besides control characters; the backslash is a
// separator to the stub, so a name holding one would land somewhere else.
const char FORBIDDEN[] = "<>:\"|?*\\";

// Superscript one, two and three count as port digits: "COM¹" is a port. A UTF-8 name
// holds them as two bytes, a name in the code page (1252) as one.
const char* const SUPERSCRIPT_DIGITS[] = {"\xc2\xb9", "\xc2\xb2", "\xc2\xb3",
                                          "\xb9",     "\xb2",     "\xb3"};

bool is_reserved(const std::string& part) {
    // the device name is what stands before the first dot, trailing blanks dropped
    std::string stem = part.substr(0, part.find('.'));
    while (!stem.empty() && stem.back() == ' ') stem.pop_back();
    for (const char* reserved : RESERVED_NAMES)
        if (strcasecmp(stem.c_str(), reserved) == 0) return true;
    for (const char* digit : SUPERSCRIPT_DIGITS)
        if (stem.size() == 3 + strlen(digit) && stem.compare(3, std::string::npos, digit) == 0 &&
            (strncasecmp(stem.c_str(), "COM", 3) == 0 || strncasecmp(stem.c_str(), "LPT", 3) == 0))
            return true;
    return false;
}

bool valid_utf8(const std::string& text) {
    for (size_t i = 0; i < text.size();) {
        const unsigned char c = static_cast<unsigned char>(text[i]);
        size_t extra = 0;
        uint32_t point = c;
        if (c < 0x80) extra = 0;
        else if (c >= 0xC2 && c <= 0xDF) extra = 1, point = c & 0x1F;
        else if (c >= 0xE0 && c <= 0xEF) extra = 2, point = c & 0x0F;
        else if (c >= 0xF0 && c <= 0xF4) extra = 3, point = c & 0x07;
        else return false;
        if (extra > text.size() - i - 1) return false;
        for (size_t k = 1; k <= extra; ++k) {
            const unsigned char d = static_cast<unsigned char>(text[i + k]);
            if ((d & 0xC0) != 0x80) return false;
            point = point << 6 | (d & 0x3F);
        }
        // overlong forms, UTF-16 surrogates and points past U+10FFFF
        static const uint32_t smallest[] = {0, 0x80, 0x800, 0x10000};
        if (point < smallest[extra] || (point >= 0xD800 && point <= 0xDFFF) || point > 0x10FFFF)
            return false;
        i += extra + 1;
    }
    return true;
}

}  // namespace

std::string folded_name(const std::string& name) {
    std::string lower = name;
    for (char& c : lower)
        if (c >= 'A' && c <= 'Z') c = char(c - 'A' + 'a');
    if (!lower.empty() && lower.back() == '/') lower.pop_back();
    return lower;
}

std::string name_clash(const std::string& first, const std::string& second) {
    if (first == second) return "entry name " + quoted(second) + " occurs twice";
    return "entry names " + quoted(first) + " and " + quoted(second) +
           " differ only in case, which Windows does not tell apart";
}

bool needs_utf8_flag(const std::string& name) {
    for (const char c : name)
        if (static_cast<unsigned char>(c) >= 0x80) return true;
    return false;
}

std::string windows_name_problem(const std::string& name, bool utf8) {
    if (name.size() > ENTRY_NAME_MAX)
        return "is " + std::to_string(name.size()) + " bytes; at most " +
               std::to_string(int(ENTRY_NAME_MAX)) + " are allowed";
    if (name.empty() || name == "/") return "is empty";
    if (name[0] == '/') return "starts with '/'";
    if (utf8 && !valid_utf8(name)) return "is not valid UTF-8";
    for (const char c : name)  // four-byte sequences: beyond what a 16-bit name holds
        if (utf8 && static_cast<unsigned char>(c) >= 0xF0)
            return "holds a character beyond U+FFFF, which the self-extractor cannot name";
    for (const char c : name) {
        if (static_cast<unsigned char>(c) < 0x20) return "holds a control character";
        if (strchr(FORBIDDEN, c))
            return std::string("holds '") + c + "', which Windows does not allow in names";
    }
    const std::string body = name.back() == '/' ? name.substr(0, name.size() - 1) : name;
    for (size_t start = 0; start <= body.size();) {
        size_t end = body.find('/', start);
        if (end == std::string::npos) end = body.size();
        const std::string part = body.substr(start, end - start);
        if (part.empty()) return "has an empty part";
        if (part.find_first_not_of('.') == std::string::npos && part.size() >= 2)
            return "has a part '" + part + "' of dots only";
        if (part.back() == '.' || part.back() == ' ')
            return "has a part ending in a dot or blank, which Windows drops";
        if (is_reserved(part)) return "uses the device name '" + part + "' of Windows";
        start = end + 1;
    }
    return std::string();
}
