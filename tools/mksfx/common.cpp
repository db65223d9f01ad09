/*
 * Shared helpers of mksfx: warnings, the two ways to fail, CRC-32 through libdeflate, reading
 * input files by position, and quoting text for messages. Every failure throws MksfxError from
 * fail or usage_error, so callers check no return codes; open_input must fill an InputFile before
 * read_at uses it.
 */
#include "common.h"

#include <errno.h>
#include <fcntl.h>
#include <libdeflate.h>
#include <stdio.h>
#include <string.h>
#include <sys/stat.h>
#include <unistd.h>

Verbosity verbosity = Verbosity::NORMAL;

void warn(const std::string& text) {
    if (verbosity == Verbosity::QUIET) return;
    // stdout is flushed first so earlier normal output comes out before the warning when both
    // streams share a terminal or file.
    fflush(stdout);
    fprintf(stderr, "mksfx: warning: %s\n", text.c_str());
}

void fail(const std::string& text) { throw MksfxError(text, EXIT_REFUSED); }
void usage_error(const std::string& text) { throw MksfxError(text + " (try --help)", EXIT_USAGE); }

uint32_t crc32_of(const uint8_t* data, size_t size, uint32_t crc) {
    return libdeflate_crc32(crc, data, size);
}

InputFile::~InputFile() {
    if (fd >= 0) close(fd);
}

// When a check fails after open, fd stays in file and InputFile's destructor closes it; size is
// recorded at open time only.
void open_input(InputFile& file, const std::string& path, const std::string& what) {
    file.what = what;
    file.fd = open(path.c_str(), O_RDONLY | O_CLOEXEC);
    if (file.fd < 0) fail("cannot read " + what + ": " + strerror(errno));
    struct stat st;
    if (fstat(file.fd, &st) != 0) fail("cannot read " + what + ": " + strerror(errno));
    if (S_ISDIR(st.st_mode)) fail("cannot read " + what + ": " + strerror(EISDIR));
    if (!S_ISREG(st.st_mode)) fail(what + " is not a regular file");
    file.size = uint64_t(st.st_size);
}

void read_at(const InputFile& file, uint64_t offset, void* out, size_t size) {
    uint8_t* p = static_cast<uint8_t*>(out);
    while (size > 0) {
        // pread may return fewer bytes than asked: the loop continues where it stopped, retries
        // after EINTR, and treats a zero return, end of file before size bytes, as the file having
        // changed.
        const ssize_t n = pread(file.fd, p, size, off_t(offset));
        if (n < 0 && errno == EINTR) continue;
        if (n < 0) fail("cannot read " + file.what + ": " + strerror(errno));
        if (n == 0) fail(file.what + " changed while mksfx read it");
        p += n;
        offset += uint64_t(n);
        size -= size_t(n);
    }
}

Bytes read_at(const InputFile& file, uint64_t offset, size_t size) {
    Bytes data(size);
    read_at(file, offset, data.data(), size);
    return data;
}

Bytes read_small_file(const std::string& path, const std::string& what, size_t limit) {
    InputFile file;
    open_input(file, path, what);
    // The size is checked before reading, so an oversized file is refused without allocating its
    // bytes.
    if (file.size > limit)
        fail(what + " is " + std::to_string(file.size) + " bytes; a stub has at most " +
             std::to_string(limit));
    return read_at(file, 0, size_t(file.size));
}

bool same_file(const struct stat& a, const struct stat& b) {
    return a.st_dev == b.st_dev && a.st_ino == b.st_ino;
}

std::string quoted(const std::string& text) {
    std::string out = "\"";
    // Each char is taken unsigned so bytes from 0x80 up print as \xHH; hex holds the backslash, x,
    // two digits and the terminating NUL.
    for (const unsigned char c : text) {
        switch (c) {
        case '\\': out += "\\\\"; break;
        case '"': out += "\\\""; break;
        case '\n': out += "\\n"; break;
        case '\r': out += "\\r"; break;
        case '\t': out += "\\t"; break;
        default:
            if (c >= 0x20 && c < 0x7F) {
                out += char(c);
            } else {
                char hex[5];
                snprintf(hex, sizeof hex, "\\x%02x", c);
                out += hex;
            }
        }
    }
    return out + "\"";
}
