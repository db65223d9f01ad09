// Entry extraction: one local header at a time, turned into a folder or a file under the
// destination folder. The local header is the only source of an entry's sizes, time and
// CRC-32.
#include <string.h>

#include "codec/crc32.h"
#include "codec/inflate.h"
#include "codec/zipcrypto.h"
#include "core/catalog.h"
#include "core/errors.h"
#include "core/names.h"
#include "core/paths.h"
#include "core/progress.h"
#include "core/state.h"
#include "extract/extract_internal.h"
#include "extract/stream.h"
#include "extract/volumes.h"

static bool is_separator(char c) { return c == '/' || c == '\\'; }

[[noreturn]] static void fail_with_name(int message, const char* name) {
    sys_format(startup.message_buffer, catalog_text(message), name);
    fatal_error(startup.message_buffer);
}

// The wide text in the ANSI code page, one character at a time, into out: a character the
// code page cannot hold exactly becomes '?', also where the system would map it best-fit
// (a fullwidth solidus to '/'), which a round trip back to UTF-16 reveals. True when
// every character converted. out needs at most two bytes a character.
static bool wide_to_shown(const uint16_t* wide, char* out) {
    bool whole = true;
    for (; *wide; ++wide) {
        char bytes[2];
        uint16_t back = 0;
        uint32_t n = sys_wide_to_ansi(wide, 1, bytes, sizeof bytes);
        if (n == 0 || sys_ansi_to_wide(bytes, n, &back, 1) != 1 || back != *wide) {
            whole = false;
            bytes[0] = '?';
            n = 1;
        }
        memcpy(out, bytes, n);
        out += n;
    }
    *out = 0;
    return whole;
}

// Names flagged as UTF-8 (general-purpose bit 11): one the ANSI code page holds becomes
// ANSI; any other is written through the wide file calls where the system has them, with
// name holding its shown form. Malformed UTF-8, a character beyond U+FFFF, or a character
// the code page lacks on a system without the wide calls: MSG_NAME_NOT_ANSI, showing '?'
// for what cannot be written. (The shown form is never longer than the UTF-8 bytes.)
static void convert_utf8_name(LocalEntry& e) {
    bool valid = decode_utf8(e.name, e.wide_name) == UTF8_OK;
    bool whole = wide_to_shown(e.wide_name, e.name);
    if (!valid || (!whole && !sys_has_wide_files())) fail_with_name(MSG_NAME_NOT_ANSI, e.name);
    e.wide = !whole;
}

void join_destination(const char* stored, char* dest) {
    char joined[2 * SYS_PATH_SIZE];
    strcpy(joined, session.destination);
    append_backslash(joined);
    strcat(joined, is_separator(stored[0]) ? stored + 1 : stored);
    if (strlen(joined) > SYS_PATH_MAX) fail_with_name(MSG_PATH_TOO_LONG, stored);
    for (char* p = joined; *p; ++p)
        if (*p == '/') *p = '\\';
    strcpy(dest, joined);
}

// The destination in wide characters, a backslash and the stored wide name (one leading
// separator dropped), with backslashes only, into wide_name. join_destination measured
// the shown form first, which is at least as long.
static void join_wide_destination(LocalEntry& e) {
    uint16_t joined[SYS_PATH_SIZE];
    uint32_t n = sys_ansi_to_wide(session.destination, static_cast<uint32_t>(strlen(session.destination)),
                                  joined, SYS_PATH_MAX);
    if (n == 0 || (joined[n - 1] != '/' && joined[n - 1] != '\\')) joined[n++] = '\\';
    const uint16_t* stored = e.wide_name + (e.wide_name[0] == '/' || e.wide_name[0] == '\\');
    while (*stored && n < SYS_PATH_MAX) joined[n++] = *stored++;
    if (*stored) fail_with_name(MSG_PATH_TOO_LONG, e.display_name);
    joined[n] = 0;
    for (uint32_t i = 0; i < n; ++i)
        if (joined[i] == '/') joined[i] = '\\';
    memcpy(e.wide_name, joined, (n + 1) * sizeof joined[0]);
}

// What make_folders already knows within the current run: the drive letter that passed
// the drive test, and the deepest folder it has found or created (with its separator).
// Every entry repeats the destination's folders; each test costs a system round trip.
static char checked_drive;
static char known_folder[SYS_PATH_SIZE];
static size_t known_length;

void forget_known_folders() {
    checked_drive = 0;
    known_length = 0;
    known_folder[0] = 0;
}

template <class C> static bool is_separator_of(C c) { return c == '/' || c == '\\'; }
template <class C> static size_t length_of(const C* text) {
    size_t n = 0;
    while (text[n]) ++n;
    return n;
}
static int find_path(const char* path) { return sys_find(path, nullptr); }
static int find_path(const uint16_t* path) { return sys_find_wide(path); }
static bool create_folder(const char* path) { return sys_create_folder(path); }
static bool create_folder(const uint16_t* path) { return sys_create_folder_wide(path); }
[[noreturn]] static void folder_failed(const char* path) { fail_with_name(MSG_MKDIR_FAILED, path); }
[[noreturn]] static void folder_failed(const uint16_t* path) {
    char shown[2 * SYS_PATH_SIZE];
    wide_to_shown(path, shown);
    fail_with_name(MSG_MKDIR_FAILED, shown);
}

// A drive letter must name a valid drive.
static void check_drive(const char* path) {
    if (path[0] && path[1] == ':' && path[0] != checked_drive) {
        char root[4] = {path[0], ':', '\\', 0};
        if (sys_drive_type(root) <= 1) {
            char letter[2] = {path[0], 0};
            fail_with_name(MSG_BAD_DRIVE, letter);
        }
        checked_drive = path[0];
    }
}

// Where the folders to test begin: past the server and share of a network path (never
// tested or created) and past a leading separator.
template <class C> static C* first_folder(C* path) {
    C* p = path;
    if (path[0] == '\\' && path[1] == '\\') {
        for (p = path + 2; *p && !is_separator_of(*p); ++p) {
        }
        if (*p) ++p;
        while (*p && !is_separator_of(*p)) ++p;
    }
    if (is_separator_of(*p)) ++p;
    return p;
}

// The end of the folders of path: just after its last separator (searched from the last
// character down to the second), or its start.
template <class C> static C* end_of_folders(C* path) {
    size_t i = length_of(path);
    while (i-- > 1)
        if (is_separator_of(path[i])) return path + i + 1;
    return path;
}

// Every folder from p up to end is created when missing.
template <class C> static void create_missing_folders(C* path, C* p, const C* end) {
    while (p < end) {
        while (!is_separator_of(*p)) ++p;
        *p = 0;
        bool bare_drive = length_of(path) == 2 && path[1] == ':';
        if (!bare_drive && find_path(path) == SYS_FOUND_NONE && !create_folder(path))
            folder_failed(path);
        *p++ = '\\';
    }
}

// Every folder on the path before its last separator is created when missing.
void make_folders(char* path) {
    check_drive(path);
    char* p = first_folder(path);
    char* end = end_of_folders(path);
    if (known_length && path + known_length <= end && strncmp(path, known_folder, known_length) == 0 &&
        path + known_length > p)
        p = path + known_length;
    create_missing_folders(path, p, end);
    known_length = static_cast<size_t>(end - path);
    memcpy(known_folder, path, known_length);
}

// The folders of a wide path; the drive is tested on its shown form, which begins alike.
static void make_wide_folders(LocalEntry& e) {
    check_drive(e.name);
    create_missing_folders(e.wide_name, first_folder(e.wide_name), end_of_folders(e.wide_name));
}

// Quiet mode keeps an existing file, as No does.
bool confirm_overwrite() {
    const LocalEntry& e = local_entry;
    if (session.overwrite) return true;   // replaced without asking: no need to look
    int found = e.wide ? sys_find_wide(e.wide_name) : sys_find(e.name, nullptr);
    if (found == SYS_FOUND_NONE) return true;
    if (session.quiet) return false;
    progress_show(meter_percent());   // the meter, when shown, up to date under the question
    progress_repaint();
    strcpy(local_entry.display_name, local_entry.name);
    sys_format(startup.message_buffer, catalog_text(MSG_OVERWRITE_QUERY), local_entry.display_name);
    // A question that cannot be asked stops the run: no file is replaced without a Yes,
    // and a run that passed over one without asking would report success.
    int answer = message_box(startup.message_buffer, SYS_MB_YESNOCANCEL, SYS_IDCANCEL);
    if (answer == SYS_IDCANCEL) abort_run(ABORT_CANCEL);
    return answer == SYS_IDYES;
}

void create_output() {
    strcpy(local_entry.display_name, local_entry.name);
    SysFile file = local_entry.wide ? sys_create_wide(local_entry.wide_name)
                                    : sys_create(local_entry.display_name);
    if (file == SYS_FILE_ERROR) fail_with_name(MSG_CREATE_FAILED, local_entry.display_name);
    output_sink.file = file;
}

// The DOS date and time of the header, clamped field by field to values the system
// accepts: seconds/2 to 29, minutes to 59, hours to 23, day and month at least 1,
// month at most 12.
void set_entry_time() {
    uint16_t time = local_entry.header.mod_time, date = local_entry.header.mod_date;
    uint16_t seconds = time & 31, minutes = (time >> 5) & 63, hours = time >> 11;
    uint16_t day = date & 31, month = (date >> 5) & 15, year = date >> 9;
    if (seconds > 29) seconds = 29;
    if (minutes > 59) minutes = 59;
    if (hours > 23) hours = 23;
    if (day == 0) day = 1;
    if (month == 0) month = 1;
    if (month > 12) month = 12;
    sys_set_file_times(output_sink.file, static_cast<uint16_t>(year << 9 | month << 5 | day),
                       static_cast<uint16_t>(hours << 11 | minutes << 5 | seconds));
}

// Copies exactly `remaining` stored bytes through the stream into the sink, a buffer
// at a time.
static void copy_stored() {
    ArchiveStream& in = archive_stream;
    OutputSink& out = output_sink;
    while (in.available > 0 || stream_refill() > 0) {
        uint32_t n = IO_BLOCK_SIZE - out.count;
        if (n > static_cast<uint32_t>(in.available)) n = static_cast<uint32_t>(in.available);
        memcpy(out.cursor, in.cursor, n);
        in.cursor += n;
        in.available -= static_cast<int32_t>(n);
        out.cursor += n;
        out.count += n;
        if (out.count == IO_BLOCK_SIZE) sink_flush();
    }
}

void extract_entry() {
    crc_register = 0xFFFFFFFF;
    archive_stream.available = 0;
    output_sink.count = 0;
    output_sink.cursor = output_sink.buffer;
    output_sink.size_left = local_entry.header.uncompressed_size;
    create_output();
    if (archive_stream.remaining > 0) {
        show_unzipping_status();
        if (local_entry.header.method == ZIP_METHOD_STORED) copy_stored();
        else if (inflate_entry() != INFLATE_OK) read_error(READ_DAMAGED_DATA);
    }
    session.files_done++;
    if (output_sink.count > 0) {
        sink_check_size();
        crc32_update(output_sink.buffer, output_sink.count);
        check_write(sys_write(output_sink.file, output_sink.buffer, output_sink.count),
                    output_sink.count);
    }
    // Fewer bytes than the header declares is damaged data too, whatever the CRC-32 says.
    if (output_sink.size_left != 0) read_error(READ_DAMAGED_DATA);
    set_entry_time();
    sys_close(output_sink.file);
    output_sink.file = 0;
    uint32_t crc = ~crc_register;
    if (crc != local_entry.header.crc) {
        sys_format(startup.message_buffer, catalog_text(MSG_BAD_CRC), local_entry.display_name,
                   crc, local_entry.header.crc);
        fatal_error(startup.message_buffer);
    }
}

// The 12-byte encryption header is read straight from the file. Its last byte, once
// decrypted, must equal the high byte of the modification time when a data descriptor
// follows the data (the CRC-32 was not known when the header was made), else the high
// byte of the CRC-32. An entry too short to hold the header is a short read of it.
int read_crypt_header() {
    if (!session.password) return 0;
    uint8_t header[ZIP_CRYPT_HEADER_SIZE];
    if (archive_stream.remaining < ZIP_CRYPT_HEADER_SIZE ||
        sys_read(archive_stream.file, header, ZIP_CRYPT_HEADER_SIZE) != ZIP_CRYPT_HEADER_SIZE)
        read_error(READ_CRYPT_HEADER);
    archive_stream.remaining -= ZIP_CRYPT_HEADER_SIZE;
    uint8_t check = local_entry.has_descriptor
                        ? static_cast<uint8_t>(local_entry.header.mod_time >> 8)
                        : static_cast<uint8_t>(local_entry.header.crc >> 24);
    return check_crypt_header(header, session.password, check) == 0;
}

// What the local header alone tells is checked before an existing file is replaced: the
// method of an entry with data (an encrypted one has data beyond its 12-byte header), and
// sizes that cannot both be true: stored data must be as long as the file, and no data
// gives no file. Such an entry is damaged, read_error(READ_DAMAGED_DATA) as for data that unpacks to more
// than its header declares. (Too short an encrypted entry is the encryption header's
// short read.)
static void check_entry_header() {
    const LocalHeader& h = local_entry.header;
    uint32_t header = session.password_needed ? ZIP_CRYPT_HEADER_SIZE : 0;
    if (h.compressed_size < header) return;
    uint32_t data = h.compressed_size - header;
    if (data > 0 && h.method != ZIP_METHOD_STORED && h.method != ZIP_METHOD_DEFLATED)
        fatal_error(catalog_text(MSG_BAD_METHOD));
    if ((h.method == ZIP_METHOD_STORED || data == 0) && data != h.uncompressed_size) read_error(READ_DAMAGED_DATA);
}

// Bytes of the file after the entry's name; what a spanned set holds is not measured.
static uint32_t left_after_name;

static void measure_rest_of_file() {
    if (!session.spanned && !sys_bytes_left(archive_stream.file, &left_after_name))
        fatal_error(catalog_text(MSG_SEEK_ERROR));
}

// Before a file is created (or an existing one truncated), the entry's extra field, data
// and data descriptor must lie within the file, as its header sizes them: otherwise the
// data's read would come up short, read_error(READ_DATA), after the damage was done. A spanned
// set's data goes on over volumes not yet in the drive and cannot be measured before.
static void check_entry_fits() {
    if (session.spanned) return;
    const LocalHeader& h = local_entry.header;
    uint64_t needed = uint64_t{h.extra_length} + h.compressed_size +
                      (local_entry.has_descriptor ? ZIP_DESCRIPTOR_SIZE : 0);
    if (needed > left_after_name) read_error(READ_DATA);
}

void process_local_entry() {
    LocalEntry& e = local_entry;
    const int32_t got = sys_read(archive_stream.file, &e.header, sizeof e.header);
    if (got != static_cast<int32_t>(sizeof e.header)) {
        if (!session.spanned || got < 0) read_error(READ_LOCAL_HEADER);   // only a short read ends a volume
        ask_for_disk(static_cast<uint16_t>(archive_stream.current_disk + 1), session.span_exe);
        if (sys_read(archive_stream.file, &e.header, sizeof e.header) != sizeof e.header)
            read_error(READ_LOCAL_HEADER_AGAIN);
    }
    session.password_needed = (e.header.flags & ZIP_FLAG_ENCRYPTED) != 0;
    e.has_descriptor = (e.header.flags & ZIP_FLAG_DESCRIPTOR) != 0;
    if (e.header.name_length > ENTRY_NAME_MAX) fatal_error(catalog_text(MSG_NAME_TOO_LONG));
    stream_read_exact(e.header.name_length, e.name);
    measure_rest_of_file();
    stream_skip(e.header.extra_length);
    archive_stream.remaining = e.header.compressed_size;
    e.wide = false;
    if (e.header.flags & ZIP_FLAG_UTF8) convert_utf8_name(e);
    strcpy(e.display_name, e.name);
    char checked[ENTRY_NAME_MAX + 1];
    if (e.wide) checked_form(e.wide_name, checked);
    if (!is_safe_entry_name(e.wide ? checked : e.name)) fail_with_name(MSG_UNSAFE_NAME, e.name);
    size_t length = strlen(e.name);
    join_destination(e.name, e.name);
    if (e.wide) {
        join_wide_destination(e);
        make_wide_folders(e);
    } else {
        make_folders(e.name);
    }
    bool folder = is_separator(e.display_name[length - 1]);
    if (!folder && confirm_overwrite()) {
        check_entry_header();
        if (session.password_needed && !read_crypt_header())
            fatal_error(catalog_text(session.password ? MSG_BAD_PASSWORD : MSG_NO_PASSWORD));
        check_entry_fits();
        extract_entry();
    }
    // The next record follows the entry's data as its header sizes it, however much of it
    // the decoder used: a record hidden inside the data is never read. Data of folders and
    // declined files is passed over unread.
    stream_skip(archive_stream.remaining);
    if (e.has_descriptor) stream_skip(ZIP_DESCRIPTOR_SIZE);
}
