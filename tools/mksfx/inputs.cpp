/*
 * Finds the entries to store on disk and records every input problem rather than stopping at the
 * first. collect_inputs checks the -C folder, then passes each INPUT word (walked) and each name
 * of the list (not walked) through add_argument. add_argument turns the word into an entry name
 * and a disk path. add_path sorts out links, excludes, the output file and special files.
 * add_entry checks the name, case clashes and the size limits before appending. Folders recurse
 * through walk_folder and back into add_path. All of this shares one Collector, whose name map and
 * folder set persist across the arguments, so a clash or loop between two arguments is found too.
 */
#include "inputs.h"

#include <dirent.h>
#include <errno.h>
#include <fcntl.h>
#include <string.h>
#include <unistd.h>

#include <algorithm>
#include <map>
#include <set>
#include <utility>

#include "core/sfx_config.h"
#include "core/zip_format.h"
#include "names.h"

namespace {

// State of one collect_inputs call, passed by reference through every helper; options and keep
// point at the caller's objects, which must outlive the call.
struct Collector {
    const InputOptions* options = nullptr;
    const Protected* keep = nullptr;
    CollectedInputs found;
    std::map<std::string, std::string> names;  // by ASCII lower case: Windows ignores case
    // Holds only the folders on the current recursion path, because add_path erases each one after
    // walking it; a folder reached twice by separate links is therefore walked twice, and is not
    // taken for a loop.
    std::set<std::pair<dev_t, ino_t>> open_folders;  // folders being walked, against loops
    // Running sum of file sizes, checked against the 32-bit limit each time an entry is added.
    uint64_t total = 0;
    bool root_dropped = false;  // the note on a leading '/' is given once
};

std::string with_reason(const std::string& path, int error) {
    return "cannot read '" + path + "': " + strerror(error);
}

// Adds the entry, or records why it cannot be stored; returns whether it was added.
bool add_entry(Collector& c, const std::string& name, const std::string& path,
               const struct stat& st) {
    // A bad name is refused before it reaches the name map, so it reserves no name and cannot
    // cause a clash later.
    std::string problem = windows_name_problem(name, true);
    // With checks off, only an over-long name is still refused.
    if (!c.keep->check_names && name.size() <= ENTRY_NAME_MAX) problem.clear();
    if (!problem.empty()) {
        c.found.problems.push_back("entry name " + quoted(name) + " " + problem);
        return false;
    }
    // emplace never replaces: a second name with the same key fails, and the first name, kept as
    // the value, is named in the clash message.
    const auto known = c.names.emplace(c.keep->check_names ? folded_name(name) : name, name);
    if (!known.second) {
        c.found.problems.push_back(name_clash(known.first->second, name));
        return false;
    }
    InputEntry e;
    e.name = name;
    e.path = path;
    e.folder = S_ISDIR(st.st_mode);
    e.mtime = st.st_mtime;
    e.mode = st.st_mode;
    e.size = e.folder ? 0 : uint64_t(st.st_size);
    // A file of 4294967294 bytes passes; 4294967295 and more are refused and only recorded.
    if (e.size > 0xFFFFFFFEu) {
        c.found.problems.push_back("'" + path + "' is 4 GiB or larger, which needs ZIP64");
        return false;
    }
    // Checked before the push, so the archive holds at most ZIP_ENTRIES_MAX entries; fail ends the
    // run, because leaving one input out would not help.
    if (c.found.entries.size() == ZIP_ENTRIES_MAX)
        fail("more than " + std::to_string(int(ZIP_ENTRIES_MAX)) + " entries need ZIP64");
    c.total += e.size;
    // The sum is checked after each addition, so a total of exactly 0xFFFFFFFF still passes.
    if (c.total > 0xFFFFFFFFu) fail("the files add up to more than 4 GiB, which needs ZIP64");
    c.found.entries.push_back(e);
    return true;
}

bool excluded(const Collector& c, const std::string& name, bool folder) {
    if (name.empty()) return false;  // "." or "/" given: the folder itself has no entry
    for (const std::string& pattern : c.options->excludes)
        if (exclude_matches(pattern, name, folder)) return true;
    return false;
}

void walk_folder(Collector& c, const std::string& name, const std::string& path);

// `name` is the entry name without the trailing slash, empty for "." or "/"; `walk`:
// a folder's contents are added too.
void add_path(Collector& c, const std::string& name, const std::string& path, bool given,
              bool walk) {
    // lstat, not stat, so that a symbolic link is seen as a link before the link choice is
    // applied.
    struct stat st;
    if (lstat(path.c_str(), &st) != 0) {
        c.found.problems.push_back(with_reason(path, errno));
        return;
    }
    const bool link = S_ISLNK(st.st_mode);
    // With FOLLOW, stat overwrites st with the target's details; when the target cannot be reached
    // its kind is unknown, so the exclude test treats it as a file and a pattern ending in '/'
    // never drops a broken link.
    if (link && c.options->links == LinkChoice::FOLLOW && stat(path.c_str(), &st) != 0) {
        if (excluded(c, name, false)) return;
        c.found.problems.push_back(errno == ENOENT || errno == ELOOP
                                       ? "'" + path + "' is a symbolic link to nothing"
                                       : with_reason(path, errno));
        return;
    }
    // Excludes are tested before the SKIP note, so an excluded link gives no note; under SKIP, st
    // is the link's own, so it counts as a file here.
    if (excluded(c, name, S_ISDIR(st.st_mode))) return;
    if (link && c.options->links == LinkChoice::SKIP) {
        c.found.notes.push_back("'" + path + "' is a symbolic link; left out");
        return;
    }
    if (S_ISREG(st.st_mode)) {
        // The output is fatal only when named on the command line or in the list; met inside a
        // walked folder, it is passed over without a problem.
        if (c.keep->output_exists && same_file(st, c.keep->output)) {
            if (given) fail("'" + path + "' is the output file; it cannot also be an input");
            return;
        }
        add_entry(c, name, path, st);
        return;
    }
    if (!S_ISDIR(st.st_mode)) {
        c.found.problems.push_back("'" + path + "' is neither a file nor a folder");
        return;
    }
    // Device and inode identify the folder, so a link back to any folder on the current path is
    // caught.
    if (c.open_folders.count({st.st_dev, st.st_ino})) {
        c.found.problems.push_back("'" + path + "' leads back into a folder that contains it");
        return;
    }
    // The folder's own entry comes before its contents; if that entry is refused, the contents are
    // not walked. An empty name ("." or "/") has no entry, but its contents are still walked.
    if (!name.empty() && !add_entry(c, name + "/", path, st)) return;
    if (!walk) return;
    // Inserted only for the length of the walk.
    c.open_folders.insert({st.st_dev, st.st_ino});
    walk_folder(c, name, path);
    c.open_folders.erase({st.st_dev, st.st_ino});
}

void walk_folder(Collector& c, const std::string& name, const std::string& path) {
    // Reads all names first and closes the folder before recursing, so only one directory handle
    // is open at any depth.
    DIR* dir = opendir(path.c_str());
    if (!dir) {
        c.found.problems.push_back(with_reason(path, errno));
        return;
    }
    std::vector<std::string> children;
    // readdir returns null both at the end and on error, so errno is cleared beforehand and saved
    // before closedir can change it.
    errno = 0;
    while (const dirent* d = readdir(dir)) {
        if (strcmp(d->d_name, ".") != 0 && strcmp(d->d_name, "..") != 0)
            children.push_back(d->d_name);
    }
    const int error = errno;
    closedir(dir);
    // A read error drops every child of this folder, even those already read.
    if (error != 0) {
        c.found.problems.push_back(with_reason(path, error));
        return;
    }
    // std::string ordering compares byte by byte, giving the same order whatever the directory
    // returns.
    std::sort(children.begin(), children.end());
    // Avoids a doubled slash: path "/" gives "/a", and "src" gives "src/a".
    const std::string prefix = path.back() == '/' ? path : path + "/";
    for (const std::string& child : children)
        add_path(c, name.empty() ? child : name + "/" + child, prefix + child, false, true);
}

// The entry name of a path given as INPUT or in the list, without a trailing slash;
// false when a part is "..", which no entry name may hold.
bool name_of_argument(Collector& c, const std::string& path, std::string& name) {
    name.clear();
    size_t start = 0;
    // The loop also visits the part after the last '/', even when empty; start then becomes size+1
    // and ends it. "./src//a/" gives "src/a"; "/" gives "".
    while (start <= path.size()) {
        size_t end = path.find('/', start);
        if (end == std::string::npos) end = path.size();
        const std::string part = path.substr(start, end - start);
        if (part == "..") {
            c.found.problems.push_back("'" + path + "': entry names may not contain '..'; "
                                       "give -C with the folder that holds the inputs");
            return false;
        }
        if (!part.empty() && part != ".") name += (name.empty() ? "" : "/") + part;
        start = end + 1;
    }
    // path[0] exists because add_argument refuses empty paths first; the note is given once per
    // run, for the first absolute path.
    if (path[0] == '/' && !name.empty() && !c.root_dropped) {
        c.root_dropped = true;
        c.found.notes.push_back("leading '/' dropped from entry names: '" + path +
                                "' is stored as " + quoted(name) +
                                " (-C DIR names entries relative to DIR)");
    }
    return true;
}

void add_argument(Collector& c, const std::string& path, bool walk) {
    const InputOptions& o = *c.options;
    if (path.empty()) {
        c.found.problems.push_back("an INPUT path is empty");
        return;
    }
    std::string name;
    if (!name_of_argument(c, path, name)) return;
    // Only relative paths are found under -C: with -C dir, "a/b" is read as "dir/a/b" and stored
    // as "a/b"; an absolute path is read where it is.
    const std::string where = o.base.empty() || path[0] == '/' ? path : o.base + "/" + path;
    add_path(c, name, where, true, walk);
}

// The names of the list: one a line (a carriage return before the newline dropped) or
// ended by NUL; empty ones are passed over.
std::vector<std::string> read_name_list(const InputOptions& o) {
    const bool from_stdin = o.names_from == "-";
    const std::string what = from_stdin ? "the names on standard input"
                                        : "the list of names '" + o.names_from + "'";
    // Standard input is file descriptor 0 and is never closed here.
    const int fd = from_stdin ? 0 : open(o.names_from.c_str(), O_RDONLY | O_CLOEXEC);
    if (fd < 0) fail("cannot read " + what + ": " + strerror(errno));
    std::string text;
    char block[65536];
    // The whole list is read into memory before any name is split off.
    for (;;) {
        const ssize_t n = read(fd, block, sizeof block);
        if (n < 0 && errno == EINTR) continue;
        if (n < 0) {
            const int error = errno;
            if (!from_stdin) close(fd);
            fail("cannot read " + what + ": " + strerror(error));
        }
        if (n == 0) break;
        text.append(block, size_t(n));
    }
    if (!from_stdin) close(fd);
    std::vector<std::string> names;
    const char end = o.names_nul ? '\0' : '\n';
    // A last name without a terminator is still kept; "a\r\n\nb" gives "a" and "b". With NUL
    // endings a carriage return is kept as part of the name.
    for (size_t start = 0; start < text.size();) {
        size_t stop = text.find(end, start);
        if (stop == std::string::npos) stop = text.size();
        std::string name = text.substr(start, stop - start);
        if (!o.names_nul && !name.empty() && name.back() == '\r') name.pop_back();
        if (!name.empty()) names.push_back(name);
        start = stop + 1;
    }
    return names;
}

bool glob_matches(const char* pattern, const char* text) {
    for (; *pattern; ++pattern, ++text) {
        if (pattern[0] == '*' && pattern[1] == '*') {
            const char* rest = pattern + 2;
            if (*rest == '/' && glob_matches(rest + 1, text)) return true;  // no folder
            for (;; ++text) {
                if (glob_matches(rest, text)) return true;
                if (!*text) return false;
            }
        }
        // A single '*' tries the rest at each position but stops at '/' or the end: "*.o" against
        // "a.o" fails at "a.o" and matches at ".o".
        if (*pattern == '*') {
            for (;; ++text) {
                if (glob_matches(pattern + 1, text)) return true;
                if (!*text || *text == '/') return false;
            }
        }
        // The end of the text and a '/' can only be matched literally, so '?' matches neither.
        if (!*text || *text == '/' ? *pattern != *text : *pattern != '?' && *pattern != *text)
            return false;
    }
    // The pattern is used up; the match holds only if the text is too.
    return !*text;
}

}  // namespace

bool exclude_matches(const std::string& pattern, const std::string& name, bool folder) {
    std::string p = pattern;
    // A trailing '/' limits the pattern to folders and is removed before matching.
    if (!p.empty() && p.back() == '/') {
        if (!folder) return false;
        p.pop_back();
    }
    if (p.find('/') != std::string::npos) return glob_matches(p.c_str(), name.c_str());
    const size_t slash = name.find_last_of('/');
    // "build/" against folder "src/build": "build" has no '/', so it is matched against the last
    // part "build" and the folder is excluded.
    return glob_matches(p.c_str(), name.c_str() + (slash == std::string::npos ? 0 : slash + 1));
}

CollectedInputs collect_inputs(const InputOptions& options, const Protected& keep) {
    Collector c;
    c.options = &options;
    c.keep = &keep;
    // The -C folder is checked once up front, so a missing one fails the run instead of giving a
    // problem for every input.
    if (!options.base.empty()) {
        struct stat st;
        if (stat(options.base.c_str(), &st) != 0)
            fail("cannot enter the -C folder '" + options.base + "': " + strerror(errno));
        if (!S_ISDIR(st.st_mode)) fail("the -C folder '" + options.base + "' is not a folder");
    }
    // INPUT words come before the list's names, which sets the archive order.
    for (const std::string& path : options.paths) add_argument(c, path, true);
    if (!options.names_from.empty())
        for (const std::string& path : read_name_list(options)) add_argument(c, path, false);
    return c.found;
}
