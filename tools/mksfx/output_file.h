// The self-extractor being written: a temporary file in the output's folder, renamed
// over the output only when complete, and removed on every other way out, including
// SIGINT, SIGTERM and SIGHUP.
#pragma once
#include "common.h"

struct OutputFile {
    std::string path;   // the output the user named
    std::string temp;   // the temporary file beside it
    int fd = -1;
    uint64_t size = 0;  // bytes written so far, through the buffer
    Bytes buffer;       // pending bytes, written in large blocks
    OutputFile() = default;
    OutputFile(const OutputFile&) = delete;
    OutputFile& operator=(const OutputFile&) = delete;
    ~OutputFile();      // removes the temporary file unless committed
};

// Creates the temporary file beside `path` (same folder, so that the rename is atomic).
void output_open(OutputFile& out, const std::string& path);
// An output held whole in `buffer`, from offset 0 (the archive of a spanned set, which is
// laid out again over its disks).
void output_open_memory(OutputFile& out);
void output_write(OutputFile& out, const void* data, size_t size);
inline void output_write(OutputFile& out, const Bytes& data) {
    output_write(out, data.data(), data.size());
}
// Overwrites bytes already written, at a file offset.
void output_patch(OutputFile& out, uint64_t offset, const void* data, size_t size);
// Reads bytes already written back, from a file offset.
Bytes output_read(OutputFile& out, uint64_t offset, size_t size);
// Moves the bytes from `offset` to the end `by` bytes further on, zeros in the gap.
void output_shift(OutputFile& out, uint64_t offset, size_t by);
// Flushes, gives the file mode 0777 less the umask, and renames it over the output.
void output_commit(OutputFile& out);
// A whole file written the same way: temporary file, then rename.
void write_file_atomically(const std::string& path, const Bytes& data);
