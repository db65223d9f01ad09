// The extraction run and the archive walk: records are read one after another from the
// first local header on; the central directory is passed over and the walk ends at the
// end-of-central-directory record (in a spanned archive, at the first central header).
#include <string.h>

#include "codec/inflate.h"
#include "core/errors.h"
#include "extract/extract_internal.h"
#include "core/state.h"
#include "extract/stream.h"
#include "extract/volumes.h"
#include "core/catalog.h"

static uint16_t read_u16(const uint8_t* p) { return static_cast<uint16_t>(p[0] | p[1] << 8); }

char zip_signatures[ZIP_SIG_COUNT][ZIP_SIG_SIZE + 1] = {
    {0, 'K', 3, 4, 0},      // local file header
    {0, 'K', 1, 2, 0},      // central directory header
    {0, 'K', 5, 6, 0},      // end of central directory
    {0, 'K', '0', '0', 0},  // temporary spanning marker
    {0, 'K', 7, 8, 0},      // spanning signature / data descriptor
};

void assemble_zip_signatures() {
    for (int i = 0; i < ZIP_SIG_COUNT; ++i) zip_signatures[i][0] = 'P';
}

// A run's resume point is valid only while the run is in progress: once it has returned,
// an abort goes to start-up's point again and ends the program.
int run_extraction() {
    session.run_active = true;
    armed_point = &run_point;
    int code = RESUME_ARM(&run_point);
    sys_set_cursor(startup.wait_cursor);
    if (code != 0) {
        inflate_release();   // an abort out of the decoder leaves its block's tables
        // The file being written keeps what was written, without its stored time.
        if (output_sink.file) {
            sys_close(output_sink.file);
            output_sink.file = 0;
        }
    } else {
        forget_known_folders();
        bool seek = true;
        if (session.spanned) {
            ask_for_disk(1, session.span_exe);
            seek = session.span_exe;   // a .ZIP volume begins with the archive
        }
        int32_t at = static_cast<int32_t>(sfx_config.zip_data_offset);
        if (seek && sys_seek(archive_stream.file, at, SYS_SEEK_SET) != at)
            fatal_error(catalog_text(MSG_SEEK_ERROR));
        walk_archive();
    }
    sys_set_cursor(startup.arrow_cursor);
    session.run_active = false;
    armed_point = &startup_point;
    return code;
}

// Central directory header, 42 bytes after the signature: version made by, version
// needed, flags, method, time, date, CRC-32, sizes (2+2+2+2+2+2+4+4+4), then file name
// length at 24, extra field length at 26, comment length at 28, disk number start,
// attributes and the local header offset. Only the three lengths are used.
void skip_central_header() {
    enum { CENTRAL_SIZE = 42, NAME_LENGTH = 24, EXTRA_LENGTH = 26, COMMENT_LENGTH = 28 };
    uint8_t header[CENTRAL_SIZE];
    if (sys_read(archive_stream.file, header, CENTRAL_SIZE) != CENTRAL_SIZE) read_error(6);
    uint16_t name_length = read_u16(header + NAME_LENGTH);
    if (name_length > ENTRY_NAME_MAX) fatal_error(catalog_text(MSG_NAME_TOO_LONG));
    stream_read_exact(name_length, local_entry.name);
    stream_skip(read_u16(header + EXTRA_LENGTH));
    stream_skip(read_u16(header + COMMENT_LENGTH));
}

// End of central directory record, 18 bytes after the signature: disk numbers, entry
// counts, directory size and offset, then the comment length at 16.
void skip_end_record() {
    enum { END_SIZE = 18, COMMENT_LENGTH = 16 };
    uint8_t record[END_SIZE];
    if (sys_read(archive_stream.file, record, END_SIZE) != END_SIZE) read_error(7);
    stream_skip(read_u16(record + COMMENT_LENGTH));
}

static bool is_signature(const char* bytes, ZipSignature which) {
    return memcmp(bytes, zip_signatures[which], ZIP_SIG_SIZE) == 0;
}

// Record signatures, by archive kind:
//   local header        extract the entry (both)
//   spanning signature  MSG_BAD_HEADER (plain); passed over (spanned)
//   central header      skipped (plain); the walk ends (spanned)
//   end record          skipped, the walk ends (both)
//   spanning marker     passed over (both)
//   anything else       MSG_BAD_HEADER (plain); passed over four bytes at a time (spanned)
void walk_archive() {
    for (;;) {
        char signature[ZIP_SIG_SIZE];
        if (sys_read(archive_stream.file, signature, ZIP_SIG_SIZE) != ZIP_SIG_SIZE) {
            if (!session.spanned) read_error(9);
            ask_for_disk(static_cast<uint16_t>(archive_stream.current_disk + 1), session.span_exe);
            if (sys_read(archive_stream.file, signature, ZIP_SIG_SIZE) != ZIP_SIG_SIZE) read_error(8);
        }
        if (is_signature(signature, ZIP_SIG_LOCAL)) {
            process_local_entry();
        } else if (is_signature(signature, ZIP_SIG_SPANNING)) {
            if (!session.spanned) fatal_error(catalog_text(MSG_BAD_HEADER));
        } else if (is_signature(signature, ZIP_SIG_CENTRAL)) {
            if (session.spanned) return;
            skip_central_header();
        } else if (is_signature(signature, ZIP_SIG_END)) {
            skip_end_record();
            return;
        } else if (!is_signature(signature, ZIP_SIG_SPAN_MARKER) && !session.spanned) {
            fatal_error(catalog_text(MSG_BAD_HEADER));
        }
    }
}
