// Fuzz target: the builder's reader of ZIP archives made by other tools (--zip, --list),
// which trusts nothing. Every input must end in a directory or in a refusal (MksfxError),
// in both modes, and an accepted directory is then copied into a new archive or refused
// there, never anything else.
#include <stdint.h>
#include <stdio.h>
#include <stdlib.h>
#include <unistd.h>

#include <string>

#include "zip_read.h"

static std::string archive_path() {
    static std::string path;
    if (path.empty()) {
        char name[] = "/tmp/fuzz_zip_read.XXXXXX";
        int fd = mkstemp(name);
        if (fd < 0) abort();
        close(fd);
        path = name;
    }
    return path;
}

extern "C" int LLVMFuzzerTestOneInput(const uint8_t* data, size_t size) {
    const std::string path = archive_path();
    FILE* f = fopen(path.c_str(), "wb");
    if (!f || fwrite(data, 1, size, f) != size || fclose(f) != 0) abort();
    for (bool checked : {true, false}) {
        try {
            InputFile file;
            open_input(file, path, "'fuzz.zip'");
            ZipDirectory zip = read_zip(file, checked);
            OutputFile out;
            output_open_memory(out);
            wrap_zip(out, file, zip, UINT32_MAX);
        } catch (const MksfxError&) {
            // a refusal, with its one-line message
        }
    }
    return 0;
}
