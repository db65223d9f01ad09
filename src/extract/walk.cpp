// The extraction run and the archive walk: records are read one after another from the
// first local header on; the central directory is passed over and the walk ends at the
// end-of-central-directory record (in a spanned archive, at the first central header).
#include <string.h>

#include "codec/inflate.h"
#include "core/catalog.h"
#include "core/errors.h"
#include "core/state.h"
#include "extract/extract_internal.h"
#include "extract/stream.h"
#include "extract/volumes.h"

#ifdef SFX_HOST_BUILD
void (*local_entry_step)() = process_local_entry;
#endif

static uint16_t read_u16(const uint8_t* p) { return static_cast<uint16_t>(p[0] | p[1] << 8); }

// Bytes 1 to 3 of a signature, as data: the 32-bit value itself never reaches the image.
#define SIGNATURE_TAIL(value) \
    {0, static_cast<char>((value) >> 8 & 0xFF), static_cast<char>((value) >> 16 & 0xFF), \
     static_cast<char>((value) >> 24), 0}

char zip_signatures[RECORD_KIND_COUNT][ZIP_SIG_SIZE + 1] = {
    SIGNATURE_TAIL(ZIP_SIG_LOCAL),   SIGNATURE_TAIL(ZIP_SIG_CENTRAL),
    SIGNATURE_TAIL(ZIP_SIG_END),     SIGNATURE_TAIL(ZIP_SIG_SPAN_MARKER),
    SIGNATURE_TAIL(ZIP_SIG_SPANNING),
};

void assemble_zip_signatures() {
    for (int i = 0; i < RECORD_KIND_COUNT; ++i) zip_signatures[i][0] = 'P';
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
    session.exit_code = exit_code_of(code);
    session.run_active = false;
    armed_point = &startup_point;
    return code;
}

// Central directory header, read after its signature. Only the three lengths are used:
// the name, the extra field and the comment follow the fixed fields.
void skip_central_header() {
    enum { CENTRAL_SIZE = ZIP_CENTRAL_HEADER_SIZE - ZIP_SIG_SIZE };
    uint8_t header[CENTRAL_SIZE];
    if (sys_read(archive_stream.file, header, CENTRAL_SIZE) != CENTRAL_SIZE) read_error(READ_CENTRAL_HEADER);
    // The field offsets count from the signature, which was read before.
    uint16_t name_length = read_u16(header + (CEN_NAME_LENGTH - ZIP_SIG_SIZE));
    if (name_length > ENTRY_NAME_MAX) fatal_error(catalog_text(MSG_NAME_TOO_LONG));
    stream_read_exact(name_length, local_entry.name);
    stream_skip(read_u16(header + (CEN_EXTRA_LENGTH - ZIP_SIG_SIZE)));
    stream_skip(read_u16(header + (CEN_COMMENT_LENGTH - ZIP_SIG_SIZE)));
}

// End of central directory record, read after its signature: only the comment length
// is used.
void skip_end_record() {
    enum { END_SIZE = ZIP_END_RECORD_SIZE - ZIP_SIG_SIZE };
    uint8_t record[END_SIZE];
    if (sys_read(archive_stream.file, record, END_SIZE) != END_SIZE) read_error(READ_END_RECORD);
    stream_skip(read_u16(record + (END_COMMENT_LENGTH - ZIP_SIG_SIZE)));
}

static bool is_signature(const char* bytes, ZipRecordKind which) {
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
        // Only a short read ends a volume; a failed one is an error on every kind of set.
        const int32_t got = sys_read(archive_stream.file, signature, ZIP_SIG_SIZE);
        if (got != ZIP_SIG_SIZE) {
            if (!session.spanned || got < 0) read_error(READ_SIGNATURE);
            ask_for_disk(static_cast<uint16_t>(archive_stream.current_disk + 1), session.span_exe);
            if (sys_read(archive_stream.file, signature, ZIP_SIG_SIZE) != ZIP_SIG_SIZE) read_error(READ_SIGNATURE_AGAIN);
        }
        if (is_signature(signature, RECORD_LOCAL)) {
            local_entry_step();
        } else if (is_signature(signature, RECORD_SPANNING)) {
            if (!session.spanned) fatal_error(catalog_text(MSG_BAD_HEADER));
        } else if (is_signature(signature, RECORD_CENTRAL)) {
            if (session.spanned) return;
            skip_central_header();
        } else if (is_signature(signature, RECORD_END)) {
            skip_end_record();
            return;
        } else if (!is_signature(signature, RECORD_SPAN_MARKER) && !session.spanned) {
            fatal_error(catalog_text(MSG_BAD_HEADER));
        }
    }
}
