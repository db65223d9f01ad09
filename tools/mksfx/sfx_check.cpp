// The engine runs unchanged against the host seam, with the seam's file calls replaced:
// files are created on /dev/null, folders are taken as present, time stamps are not set;
// the walk's step at each local header reports the entry as it finishes; and a spanned
// set's disks are the volumes in its folder (the engine's hooks of the host build). The
// engine leaves every failure through abort_run; the run's resume point is armed here,
// so nothing with a destructor may live in the functions the jump crosses.
#include "sfx_check.h"

#include <errno.h>
#include <fcntl.h>
#include <stdio.h>
#include <string.h>
#include <unistd.h>

#include "codec/inflate.h"
#include "core/catalog.h"
#include "core/errors.h"
#include "core/state.h"
#include "core/zip_format.h"
#include "extract/extract_internal.h"
#include "extract/stream.h"
#include "extract/volumes.h"
#include "startup/layout.h"
#include "startup/startup_internal.h"
#include "sys/sys_host.h"
#include "ui/ui.h"

#include "sfx_image.h"
#include "span_read.h"

namespace {

// What the walk's step records about the entry in progress.
struct CheckState {
    bool in_entry;
    int64_t entry_start;      // file offset of its local header
    char name[SYS_PATH_SIZE]; // its stored name
    uint32_t entries, failures;
};
CheckState check;

// The spanned set being tested, whose volumes the engine asks for by disk number; the
// volume that could not be opened, for the report.
const SpanSet* testing_set = nullptr;
std::string missing_volume;

void print_result(const char* name, const char* result) {
    printf("    testing: %-40s  %s\n", name, result);
}

// The text of the message box the engine showed last, on one line.
std::string last_message() {
    if (host.boxes.empty()) return "failed";
    std::string text = host.boxes.back().text;
    for (char& c : text)
        if (c == '\n' || c == '\r') c = ' ';
    return text;
}

// The local header at `at`: its stored name, and where the walk goes on after it.
int64_t read_local_header(int64_t at, char* name) {
    uint8_t h[ZIP_LOCAL_HEADER_SIZE];
    if (pread(archive_stream.file, h, sizeof h, at) != ZIP_LOCAL_HEADER_SIZE) return -1;
    const uint32_t name_length = get16(h + LOC_NAME_LENGTH);
    const uint32_t extra_length = get16(h + LOC_EXTRA_LENGTH);
    const uint32_t n = name_length < SYS_PATH_MAX ? name_length : SYS_PATH_MAX;
    const ssize_t got = pread(archive_stream.file, name, n, at + ZIP_LOCAL_HEADER_SIZE);
    name[got > 0 ? got : 0] = 0;
    return at + ZIP_LOCAL_HEADER_SIZE + name_length + extra_length + get32(h + LOC_COMPRESSED) +
           ((get16(h + LOC_FLAGS) & ZIP_FLAG_DESCRIPTOR) ? ZIP_DESCRIPTOR_SIZE : 0);
}

// Walks the archive from `at`; returns 0 at the end record, else the abort code.
int walk_from(int64_t at) {
    check.in_entry = false;
    armed_point = &run_point;
    const int code = RESUME_ARM(&run_point);
    if (code != 0) {
        inflate_release();
        if (output_sink.file) {
            sys_close(output_sink.file);
            output_sink.file = 0;
        }
        return code;
    }
    if (session.spanned) {  // the ZIP data starts in the first volume
        ask_for_disk(1, session.span_exe);
        if (!session.span_exe) at = 0;
    }
    if (sys_seek(archive_stream.file, int32_t(at), SYS_SEEK_SET) != at) read_error(READ_CHECK_RESTART);
    walk_archive();
    return 0;
}

int load(const char* module_path) {
    snprintf(startup.module_path, sizeof startup.module_path, "%s", module_path);
    armed_point = &startup_point;
    if (RESUME_ARM(&startup_point) != 0) return 1;
    sfx_load();
    return 0;
}

}  // namespace

// ---- what the engine's run does differently here: nothing written, a report per entry
namespace {

SysFile create_on_null(const char*) { return open("/dev/null", O_WRONLY | O_CLOEXEC); }
bool folder_created(const char*) { return true; }
int found_folder(const char*, char*) { return SYS_FOUND_FOLDER; }
void no_file_times(SysFile, uint16_t, uint16_t) {}

void reported_entry_step() {
    check.entry_start = sys_seek(archive_stream.file, 0, SYS_SEEK_CUR) - 4;  // after its signature
    read_local_header(check.entry_start, check.name);
    check.in_entry = true;
    ++check.entries;
    process_local_entry();
    check.in_entry = false;
    print_result(check.name, "OK");
}

// The engine's request for disk `number`: the volume of that disk from the set's folder,
// as the user would insert it.
void open_set_volume(uint16_t number, bool exe_names) {
    if (archive_stream.file) {
        sys_close(archive_stream.file);
        archive_stream.file = 0;
    }
    const SpanSet& set = *testing_set;
    // Static: a missing volume leaves through abort_run, which runs no destructor.
    static std::string path;
    path = number == 1 && exe_names ? set.program : set.volume(number);
    const SysFile file = sys_open_read(path.c_str(), SYS_SHARE_DENY_WRITE);
    if (file == SYS_FILE_ERROR) {
        missing_volume = path;
        fatal_header_corrupt();
    }
    archive_stream.file = file;
    archive_stream.current_disk = number;
}

}  // namespace

int test_sfx(const std::string& target, const std::string& password) {
    // A spanned set is tested from its folder, through its program on disk 1; the
    // volumes are opened by absolute path, whatever folder the engine works in.
    SpanSet set;
    std::string path = target;
    if (is_folder(target)) {
        set = find_span_set(target);
        path = set.program;
        char* absolute = realpath(target.c_str(), nullptr);
        if (absolute) set.folder = absolute;
        free(absolute);
        set.program = set.folder + "/disk1/" + set.program_name;
        testing_set = &set;
    }
    InputFile file;
    open_input(file, path, "'" + path + "'");
    // The engine holds its own path in 260 bytes: a longer one is opened from its folder.
    std::string module_path = path;
    if (path.size() > SYS_PATH_MAX && path.find('/') != std::string::npos) {
        const std::string folder = path.substr(0, path.find_last_of('/') + 1);
        if (chdir(folder.c_str()) != 0) fail("cannot enter '" + folder + "': " + strerror(errno));
        module_path = path.substr(folder.size());
    }
    if (module_path.size() > SYS_PATH_MAX)
        fail("the name of '" + path + "' is longer than 260 bytes");
    const Bytes record = read_at(file, find_config(file), sizeof(SfxConfig));
    memcpy(&sfx_config, record.data(), sizeof sfx_config);
    if ((sfx_config.flags & SFX_SPANNED) && !testing_set)
        fail("'" + path + "' is the program of a spanned set; give --test the set's folder");
    if ((sfx_config.flags & SFX_PASSWORD) && password.empty())
        fail("'" + path + "' is encrypted: give -e, --password-file FILE or --password PW");

    host_reset();
    host.files.create = create_on_null;
    host.files.create_folder = folder_created;
    host.files.find = found_folder;
    host.files.set_file_times = no_file_times;
    local_entry_step = reported_entry_step;
    disk_request_step = testing_set ? open_set_volume : nullptr;
    host.wide_files = true;   // the Windows NT family: names of any script
    reset_process_state();
    if (!allocate_text_buffers()) fail("out of memory");
    session.overwrite = true;
    if (!password.empty()) {
        session.password = static_cast<char*>(sys_alloc(uint32_t(password.size() + 1)));
        memcpy(session.password, password.c_str(), password.size() + 1);
    }
    printf("Archive:  %s\n", target.c_str());
    std::string failure;
    if (load(module_path.c_str()) != 0) failure = last_message();
    else if (!check_entry_point()) failure = catalog_text(MSG_DAMAGED);
    else if (sfx_config.complete == 0) failure = catalog_text(MSG_INCOMPLETE);
    if (!failure.empty()) {
        printf("%s\n", failure.c_str());
        shutdown();
        fail("'" + path + "' is damaged");
    }
    // The header block's folder is the user's; entries are named under the current one.
    strcpy(session.destination, ".");
    check = CheckState();
    int64_t at = sfx_config.zip_data_offset;
    while (walk_from(at) != 0) {
        ++check.failures;
        const std::string message = last_message();
        if (!check.in_entry) {  // the walk itself cannot go on
            printf("%s\n", message.c_str());
            break;
        }
        print_result(check.name, message.c_str());
        if (session.spanned) break;  // the volume in use is the engine's: no going back
        at = read_local_header(check.entry_start, check.name);
        if (at < 0) break;
    }
    shutdown();
    if (!missing_volume.empty()) {
        printf("%u error%s detected in %s.\n", check.failures, check.failures == 1 ? "" : "s",
               target.c_str());
        fail("cannot read the volume '" + missing_volume + "'");
    }
    if (check.failures == 0) {
        printf("No errors detected in %s (%u entr%s).\n", target.c_str(), check.entries,
               check.entries == 1 ? "y" : "ies");
        return EXIT_DONE;
    }
    printf("%u error%s detected in %s.\n", check.failures, check.failures == 1 ? "" : "s",
           target.c_str());
    return EXIT_REFUSED;
}
