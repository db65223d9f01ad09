#include "common.h"

#include <errno.h>
#include <fcntl.h>
#include <stdio.h>
#include <string.h>
#include <sys/stat.h>
#include <unistd.h>
#include <zlib.h>

void fail(const std::string& text) { throw MksfxError(text); }

uint32_t crc32_of(const uint8_t* data, size_t size) {
    uLong crc = crc32(0, Z_NULL, 0);
    while (size > 0) {
        const uInt chunk = size > 0x40000000u ? 0x40000000u : uInt(size);  // zlib takes uInt
        crc = crc32(crc, data, chunk);
        data += chunk;
        size -= chunk;
    }
    return uint32_t(crc);
}

Bytes read_file(const std::string& path, const std::string& what) {
    const int fd = open(path.c_str(), O_RDONLY | O_CLOEXEC);
    if (fd < 0) fail("cannot read " + what + ": " + strerror(errno));
    Bytes data;
    uint8_t block[65536];
    for (;;) {
        const ssize_t n = read(fd, block, sizeof block);
        if (n < 0) {
            if (errno == EINTR) continue;
            const int saved = errno;
            close(fd);
            fail("cannot read " + what + ": " + strerror(saved));
        }
        if (n == 0) break;
        data.insert(data.end(), block, block + n);
    }
    close(fd);
    return data;
}

void write_file_atomically(const std::string& path, const Bytes& data) {
    std::string temp = path + ".tmp.XXXXXX";
    const int fd = mkstemp(&temp[0]);
    if (fd < 0) fail("cannot write '" + path + "': " + strerror(errno));
    const mode_t mask = umask(0);
    umask(mask);
    size_t done = 0;
    int error = fchmod(fd, 0777 & ~mask) == 0 ? 0 : errno;
    while (error == 0 && done < data.size()) {
        const ssize_t n = write(fd, data.data() + done, data.size() - done);
        if (n < 0 && errno == EINTR) continue;
        if (n <= 0) error = n < 0 ? errno : EIO;
        else done += size_t(n);
    }
    if (close(fd) != 0 && error == 0) error = errno;
    if (error == 0 && rename(temp.c_str(), path.c_str()) != 0) error = errno;
    if (error != 0) {
        unlink(temp.c_str());
        fail("cannot write '" + path + "': " + strerror(error));
    }
}

std::string quoted(const std::string& text) {
    std::string out = "\"";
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
