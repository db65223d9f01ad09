// Entry names that Windows can create and the stub accepts.
#pragma once
#include <string>

// Why Windows or the stub cannot take `name` (an entry name: '/' between parts, a
// folder ending in '/'), as the end of a sentence that begins with the quoted name;
// empty when the name is fine. `utf8` says the name is stored as UTF-8 (flag bit 11):
// its bytes must then be valid UTF-8.
std::string windows_name_problem(const std::string& name, bool utf8);

// The form under which Windows finds a name, which two entries may not share: ASCII
// letters in lower case, without a folder's final '/'.
std::string folded_name(const std::string& name);
// Why two entry names of the same folded form cannot both be stored.
std::string name_clash(const std::string& first, const std::string& second);

// Whether the name holds bytes above 0x7F, which are stored as UTF-8 with flag bit 11.
bool needs_utf8_flag(const std::string& name);
