#include "names.h"

#include <string.h>

#include "common.h"
#include "core/names.h"
#include "core/sfx_config.h"

namespace {

// Characters Windows refuses in names, besides control characters; the backslash is a
// separator to the stub, so a name holding one would land somewhere else.
const char FORBIDDEN[] = "<>:\"|?*\\";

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
    // What the stub's checks read: the name's bytes, or for a UTF-8 name one byte a
    // character (core/names.h), so that "COM\u00b9" is the port it is on Windows.
    std::string form = name;
    if (utf8) {
        uint16_t wide[ENTRY_NAME_MAX + 1];
        switch (decode_utf8(name.c_str(), wide)) {
            case UTF8_MALFORMED: return "is not valid UTF-8";
            case UTF8_BEYOND_BMP:
                return "holds a character beyond U+FFFF, which the self-extractor cannot name";
            case UTF8_OK: break;
        }
        char checked[ENTRY_NAME_MAX + 1];
        checked_form(wide, checked);
        form = checked;
    }
    for (const char c : name) {
        if (static_cast<unsigned char>(c) < 0x20) return "holds a control character";
        if (strchr(FORBIDDEN, c))
            return std::string("holds '") + c + "', which Windows does not allow in names";
    }
    // Parts of the name and of its checked form, side by side: '/' is one byte in both.
    const bool folder = name.back() == '/';
    const std::string body = folder ? name.substr(0, name.size() - 1) : name;
    const std::string checked_body = folder ? form.substr(0, form.size() - 1) : form;
    for (size_t start = 0, checked_start = 0; start <= body.size();) {
        size_t end = body.find('/', start);
        if (end == std::string::npos) end = body.size();
        size_t checked_end = checked_body.find('/', checked_start);
        if (checked_end == std::string::npos) checked_end = checked_body.size();
        const std::string part = body.substr(start, end - start);
        if (part.empty()) return "has an empty part";
        if (part.find_first_not_of('.') == std::string::npos && part.size() >= 2)
            return "has a part '" + part + "' of dots only";
        if (part.back() == '.' || part.back() == ' ')
            return "has a part ending in a dot or blank, which Windows drops";
        if (is_device_name(checked_body.data() + checked_start, checked_body.data() + checked_end))
            return "uses the device name '" + part + "' of Windows";
        start = end + 1;
        checked_start = checked_end + 1;
    }
    // The checks above refuse every name the stub refuses; this keeps it so.
    if (!is_safe_entry_name(form.c_str())) return "is one the self-extractor refuses";
    return std::string();
}
