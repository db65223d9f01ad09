/*
 * Writes an output either into memory or, for a path, into a hidden temporary file beside that
 * path, which commit renames over it, so the path never holds a half-written file. File writes
 * gather in a buffer of at most WRITE_BLOCK bytes; patch, shift and read flush it first, so the
 * file matches out.size before they touch it. While `pending` is set, a signal handler removes the
 * temporary, and each change to `pending` or to the temporary's existence happens with those
 * signals blocked. The destructor removes a temporary that was never committed.
 */
#include "output_file.h"

#include <errno.h>
#include <fcntl.h>
#include <signal.h>
#include <stdlib.h>
#include <string.h>
#include <sys/stat.h>
#include <unistd.h>

#include <algorithm>

namespace {

// Also the buffer's reserved size, so a flush writes at most this many bytes.
enum { WRITE_BLOCK = 1 << 20 };  // large writes; the buffer never holds more

// The temporary file's name for the signal handler, which may only use plain memory
// and unlink. One output at a time.
char pending_temp[4096];
// Set only once the temporary exists, and cleared once it is removed or renamed, each time with
// the signals blocked.
volatile sig_atomic_t pending = 0;
const int CLEANUP_SIGNALS[] = {SIGINT, SIGTERM, SIGHUP, SIGPIPE};

// Restoring the default action and raising again makes the process end as the signal would have
// ended it, after the temporary is gone.
void remove_and_reraise(int signal_number) {
    if (pending) unlink(pending_temp);
    pending = 0;
    ::signal(signal_number, SIG_DFL);
    raise(signal_number);
}

void watch_signals(bool on) {
    for (const int s : CLEANUP_SIGNALS) {
        struct sigaction action = {};
        action.sa_handler = on ? remove_and_reraise : SIG_DFL;
        sigemptyset(&action.sa_mask);
        sigaction(s, &action, nullptr);
    }
}

void block_signals(bool block) {
    sigset_t set;
    sigemptyset(&set);
    for (const int s : CLEANUP_SIGNALS) sigaddset(&set, s);
    sigprocmask(block ? SIG_BLOCK : SIG_UNBLOCK, &set, nullptr);
}

[[noreturn]] void write_failed(const OutputFile& out, int error) {
    fail("cannot write '" + out.path + "': " + strerror(error));
}

// pwrite may write fewer bytes than asked, so this loops; EINTR retries, and a zero return counts
// as EIO so the loop cannot spin forever.
void write_all(OutputFile& out, const uint8_t* p, size_t size, uint64_t offset) {
    while (size > 0) {
        const ssize_t n = pwrite(out.fd, p, size, off_t(offset));
        if (n < 0 && errno == EINTR) continue;
        if (n <= 0) write_failed(out, n < 0 ? errno : EIO);
        p += n;
        size -= size_t(n);
        offset += uint64_t(n);
    }
}

// The buffer holds the last buffer.size() bytes of out.size: with 3 MiB written and 1 MiB
// buffered, it lands at offset 2 MiB.
void flush(OutputFile& out) {
    if (out.fd < 0) return;  // held in memory
    write_all(out, out.buffer.data(), out.buffer.size(), out.size - out.buffer.size());
    out.buffer.clear();
}

// "a" gives ".", "/a" gives "/", and "d/a" gives "d".
std::string folder_of(const std::string& path) {
    const size_t slash = path.find_last_of('/');
    if (slash == std::string::npos) return ".";
    return slash == 0 ? "/" : path.substr(0, slash);
}

}  // namespace

OutputFile::~OutputFile() {
    if (fd >= 0) close(fd);
    if (!temp.empty()) {
        block_signals(true);
        unlink(temp.c_str());
        pending = 0;
        block_signals(false);
        watch_signals(false);
    }
}

void output_open(OutputFile& out, const std::string& path) {
    out.path = path;
    // For a path without '/', npos + 1 wraps to 0, so the whole path is the base.
    const std::string base = path.substr(path.find_last_of('/') + 1);
    std::string temp = folder_of(path) + "/." + base + ".mksfx-XXXXXX";
    if (temp.size() >= sizeof pending_temp) fail("the output path '" + path + "' is too long");
    // The name is published before the file exists, so that a signal arriving in
    // between finds at worst nothing to remove.
    block_signals(true);
    watch_signals(true);
    const int fd = mkostemp(&temp[0], O_CLOEXEC);
    // errno is saved here because the calls that follow may change it.
    const int error = errno;
    if (fd >= 0) {
        memcpy(pending_temp, temp.c_str(), temp.size() + 1);
        pending = 1;
        out.temp = temp;
        out.fd = fd;
    }
    block_signals(false);
    if (fd < 0) {
        watch_signals(false);
        write_failed(out, error);
    }
    out.buffer.reserve(WRITE_BLOCK);
}

void output_open_memory(OutputFile& out) {
    out.path = "memory";
}

void output_write(OutputFile& out, const void* data, size_t size) {
    const uint8_t* p = static_cast<const uint8_t*>(data);
    if (out.fd < 0) {
        out.buffer.insert(out.buffer.end(), p, p + size);
        out.size += size;
        return;
    }
    while (size > 0) {
        // Filling the buffer up to WRITE_BLOCK and flushing it when full keeps it from ever
        // growing past that size.
        const size_t n = std::min(size, WRITE_BLOCK - out.buffer.size());
        out.buffer.insert(out.buffer.end(), p, p + n);
        out.size += n;
        p += n;
        size -= n;
        if (out.buffer.size() == WRITE_BLOCK) flush(out);
    }
}

void output_patch(OutputFile& out, uint64_t offset, const void* data, size_t size) {
    if (out.fd < 0) {
        // In memory the patched range must lie within the bytes already written.
        memcpy(&out.buffer[size_t(offset)], data, size);
        return;
    }
    flush(out);
    write_all(out, static_cast<const uint8_t*>(data), size, offset);
}

void output_shift(OutputFile& out, uint64_t offset, size_t by) {
    if (out.fd < 0) {
        out.buffer.insert(out.buffer.begin() + ptrdiff_t(offset), by, 0);
        out.size += by;
        return;
    }
    flush(out);
    // from the end backwards, so that no block overwrites bytes still to be moved
    for (uint64_t end = out.size; end > offset;) {
        const uint64_t start = end - std::min<uint64_t>(WRITE_BLOCK, end - offset);
        const Bytes block = output_read(out, start, size_t(end - start));
        write_all(out, block.data(), block.size(), start + by);
        end = start;
    }
    // The opened gap is filled with zeros.
    const Bytes zeros(by);
    write_all(out, zeros.data(), by, offset);
    out.size += by;
}

Bytes output_read(OutputFile& out, uint64_t offset, size_t size) {
    if (out.fd < 0) return Bytes(out.buffer.begin() + ptrdiff_t(offset),
                                 out.buffer.begin() + ptrdiff_t(offset + size));
    flush(out);
    Bytes data(size);
    size_t done = 0;
    while (done < size) {
        const ssize_t n = pread(out.fd, data.data() + done, size - done, off_t(offset + done));
        if (n < 0 && errno == EINTR) continue;
        if (n <= 0) fail("cannot read back '" + out.path + "': " + strerror(n < 0 ? errno : EIO));
        done += size_t(n);
    }
    return data;
}

void output_commit(OutputFile& out) {
    flush(out);
    // The umask can only be read by setting it, so it is put back at once; mkostemp creates the
    // file readable by its owner only.
    const mode_t mask = umask(0);
    umask(mask);
    if (fchmod(out.fd, 0777 & ~mask) != 0) write_failed(out, errno);
    const int fd = out.fd;
    // The descriptor is cleared before close, so the destructor never closes it a second time.
    out.fd = -1;
    if (close(fd) != 0) write_failed(out, errno);
    // With the signals blocked, the handler cannot unlink a name that has already become the final
    // output.
    block_signals(true);
    const int result = rename(out.temp.c_str(), out.path.c_str());
    const int error = errno;
    if (result == 0) {
        out.temp.clear();
        pending = 0;
    }
    block_signals(false);
    if (result != 0) write_failed(out, error);
    watch_signals(false);
}

void write_file_atomically(const std::string& path, const Bytes& data) {
    OutputFile out;
    output_open(out, path);
    output_write(out, data);
    output_commit(out);
}
