#include "extract/stream.h"

#include <string.h>

#include "codec/crc32.h"
#include "codec/inflate.h"
#include "codec/zipcrypto.h"
#include "core/catalog.h"
#include "core/errors.h"
#include "core/paths.h"
#include "core/progress.h"
#include "core/state.h"
#include "extract/volumes.h"

// Reads the next block of the entry's data: at most IO_BLOCK_SIZE bytes and never past
// `remaining`. In a spanned archive a short block ends the volume: the bytes already read
// are kept, the next disk is asked for, and only when none came is the block read again
// from the new volume (whatever that read gives, even 0). Decrypts the block in place
// while the entry is encrypted.
uint32_t stream_refill() {
    ArchiveStream& s = archive_stream;
    if (output_sink.memory_mode) return 0;
    if (s.remaining == 0) {
        s.available = 0;
        return 0;
    }
    uint32_t want = s.remaining < uint32_t{IO_BLOCK_SIZE} ? s.remaining : uint32_t{IO_BLOCK_SIZE};
    int32_t got = sys_read(s.file, s.buffer, want);
    if (got != static_cast<int32_t>(want)) {
        if (!session.spanned || got < 0) read_error(READ_DATA);
        ask_for_disk(static_cast<uint16_t>(s.current_disk + 1), session.span_exe);
        if (got == 0) {
            got = sys_read(s.file, s.buffer, want);
            if (got < 0) read_error(READ_DATA);
        }
    }
    s.remaining -= static_cast<uint32_t>(got);
    s.cursor = s.buffer;
    if (session.password_needed) decrypt_block(s.buffer, static_cast<uint32_t>(got));
    s.available = got;
    return static_cast<uint32_t>(got);
}

// Meter position in percent of the total size, truncated to 16 bits. The product is
// formed in 64 bits so that runs over 42,949,672 bytes still give the right figure, and
// divided bit by bit: a 32-bit target has no 64-bit division of its own. An empty total
// shows 100.
uint16_t meter_percent() {
    uint32_t total = sfx_config.total_size;
    if (total == 0) return 100;
    uint64_t product = static_cast<uint64_t>(session.bytes_done) * 100;
    uint64_t remainder = 0;
    uint32_t quotient = 0;   // its low 16 bits are all that is kept
    for (int bit = 63; bit >= 0; --bit) {
        remainder = remainder << 1 | ((product >> bit) & 1);
        quotient <<= 1;
        if (remainder >= total) {
            remainder -= total;
            quotient |= 1;
        }
    }
    return static_cast<uint16_t>(quotient);
}

// A full block (o.count bytes at data): counted towards progress, folded into the CRC,
// written and checked (which also lets the dialog process its messages). Every
// PROGRESS_STEP bytes the dialog is repainted; a visible meter only when its percentage
// has changed, since repainting it costs far more than writing the data in between.
static void write_block(const uint8_t* data) {
    OutputSink& o = output_sink;
    sink_check_size();
    session.bytes_done += o.count;
    if (session.bytes_done >= session.progress_mark + PROGRESS_STEP) {
        session.progress_mark = session.bytes_done;
        uint16_t percent = meter_percent();
        if (progress_shown() != percent) {
            progress_show(percent);
            progress_repaint();
        }
    }
    crc32_update(data, o.count);
    check_write(sys_write(o.file, data, o.count), o.count);
}

// In memory mode only the count is reset; the cursor runs on through the target until
// its end, after which output goes into the sink's own buffer and is dropped.
void sink_flush() {
    OutputSink& o = output_sink;
    if (o.memory_mode) {
        o.count = 0;
        if (o.cursor >= o.memory_end) {
            o.cursor = o.buffer;
            o.memory_end = o.buffer + IO_BLOCK_SIZE;
        }
        return;
    }
    write_block(o.buffer);
    o.cursor = o.buffer;
    o.count = 0;
}

void sink_write_block(const uint8_t* block) {
    output_sink.count = IO_BLOCK_SIZE;
    write_block(block);
    output_sink.count = 0;
}

void sink_check_size() {
    OutputSink& o = output_sink;
    if (o.count > o.size_left) read_error(READ_DAMAGED_DATA);
    o.size_left -= o.count;
}

void stream_read_exact(uint32_t count, char* dest) {
    if (sys_read(archive_stream.file, dest, count) != static_cast<int32_t>(count)) read_error(READ_EXACT);
    dest[count] = 0;
}

// In a spanned set the bytes skipped are those of the archive, wherever its volumes end:
// what lies beyond the open volume is skipped on the next ones, asked for as a short read
// asks for them. Reading the next record from the start of the next volume instead would
// land inside entry data.
void stream_skip(uint32_t count) {
    while (session.spanned && count > 0) {
        uint32_t left;
        if (!sys_bytes_left(archive_stream.file, &left)) fatal_error(catalog_text(MSG_SEEK_ERROR));
        if (count <= left) break;
        count -= left;
        ask_for_disk(static_cast<uint16_t>(archive_stream.current_disk + 1), session.span_exe);
    }
    if (count && !sys_skip(archive_stream.file, count)) fatal_error(catalog_text(MSG_SEEK_ERROR));
}

void unzipping_text(char* out) {
    sys_format(out, catalog_text(MSG_UNZIPPING), file_name_part(local_entry.display_name));
}

void show_unzipping_status() {
    char text[UNZIPPING_TEXT_SIZE];
    unzipping_text(text);
    progress_status(text);
}

// The decoder's tables come from the seam; running out is reported by the decoder's own
// text and ends the run (or start-up).
void* decoder_alloc(uint32_t size) { return sys_alloc(size); }
void decoder_free(void* block) { sys_free(block); }
void decoder_out_of_memory() { fatal_error("not enough memory"); }
