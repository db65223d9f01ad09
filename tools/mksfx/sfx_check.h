// mksfx --test: the stub's own engine, built for this host, run over a self-extractor
// as the stub runs it, with every output file sent to /dev/null.
#pragma once
#include <string>

// Prints one line per entry with its result and a summary; returns the exit code:
// 0 when every check passed, 1 when the file or an entry is damaged. Writes nothing.
int test_sfx(const std::string& path, const std::string& password);
