// The files and folders to store, found on disk as `zip -r` finds them, with every
// problem of the inputs collected rather than stopping at the first.
#pragma once
#include "zip_build.h"

// What a symbolic link stands for: its target (a file's contents, a folder's entries),
// or nothing (left out with a warning).
enum class LinkChoice { FOLLOW, SKIP };

struct InputOptions {
    std::vector<std::string> paths;     // INPUT words: folders are walked
    std::string names_from;             // --names-from FILE ('-': standard input); empty: none
    bool names_nul = false;             // -0: the list's names end in NUL, not newline
    std::string base;                   // -C DIR: inputs are found in DIR, named relative to it
    std::vector<std::string> excludes;  // -x PATTERN
    LinkChoice links = LinkChoice::FOLLOW;
};

struct CollectedInputs {
    std::vector<InputEntry> entries;   // in archive order, without the problem inputs
    std::vector<std::string> problems; // one sentence each, naming the path or entry name
    std::vector<std::string> notes;    // warnings: links left out, leading '/' dropped
};

// The entries of every INPUT (folders recursively, each folder before its contents and
// the contents in byte order of their names) and of every name of the list (taken as
// they are: a folder named there adds its own entry, not its contents, as `find` lists
// them). Names are the paths as given, with "." parts, empty parts and leading slashes
// dropped. Entries whose names match an exclude pattern are left out, a folder with its
// contents. A problem input (a name Windows cannot create, a second name differing only
// in case, a path that cannot be read, a broken link, a special file, a loop) is left
// out and its problem recorded; a folder that is a problem is not walked. Fails at once
// only on what no leaving out mends: the output given as an INPUT, the list unreadable,
// more entries or bytes than a ZIP archive without ZIP64 holds.
CollectedInputs collect_inputs(const InputOptions& options, const Protected& keep);

// Whether an entry name (no trailing slash) matches an exclude pattern: `*` any run of
// characters but '/', `?` one character but '/', `**` any run, '/' included. A pattern
// without '/' is matched against the name's last part, so `*.o` matches "src/a.o"; one
// ending in '/' matches folders only.
bool exclude_matches(const std::string& pattern, const std::string& name, bool folder);
