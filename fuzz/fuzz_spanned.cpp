// Fuzz target: the walk over a spanned set. The archive bytes are cut into volumes of a
// size the input chooses; the drive starts with disk 1, and at every disk prompt the disk
// asked for goes in (while there is one) and the prompt is answered as a user would: OK
// or Retry for a labelled disk, Ignore for an unlabelled one, Cancel or Abort when the
// set has no such disk. Every run must end, free what it allocated and close what it
// opened.
//
// Input: byte 0 chooses a password (bit 0), declining existing files (bit 1), disks
// without labels (bit 2) and .EXE volumes (bit 3); bytes 1-2 the volume size (little
// endian, 0 taken as 1); the rest is the ZIP data from its first byte on.
#include <stdint.h>
#include <stdio.h>
#include <stdlib.h>
#include <string.h>

#include <string>
#include <vector>

#include "codec/crc32.h"
#include "codec/inflate.h"
#include "extract/errors.h"
#include "extract/extract.h"
#include "extract/session.h"
#include "extract/stream.h"
#include "resources/catalog.h"
#include "startup/layout.h"
#include "startup/startup.h"
#include "sys/sys_host.h"

enum { VOLUMES_MAX = 64 };

static std::string scratch;   // the drive folder and the destination folder
static std::vector<std::string> volumes;
static bool unlabelled, exe_volumes;

static void set_up_once() {
    char folder[] = "/tmp/fuzz_spanned.XXXXXX";
    if (!mkdtemp(folder)) abort();
    scratch = folder;
    if (system(("mkdir -p '" + scratch + "/drive'").c_str()) != 0) abort();
    if (!allocate_text_buffers()) abort();
    snprintf(startup.module_path, sizeof startup.module_path, "%s/drive/SETUP.EXE", scratch.c_str());
    assemble_zip_signatures();
    crc32_build_table();
    inflate_window = static_cast<uint8_t*>(sys_alloc(INFLATE_WINDOW_ALLOC));
    archive_stream.buffer = static_cast<uint8_t*>(sys_alloc(IO_BUFFER_SIZE));
    output_sink.buffer = static_cast<uint8_t*>(sys_alloc(IO_BUFFER_SIZE));
    armed_point = &startup_point;
    if (RESUME_ARM(&startup_point) != 0) abort();   // the catalogue must unpack
    unpack_catalog();
}

// Disk `number` into the drive: its volume file and its label.
static void insert(unsigned number) {
    std::string path = std::string(startup.module_path, strlen(startup.module_path) - 4) +
                       (exe_volumes ? ".EXE" : ".ZIP");
    FILE* f = fopen(path.c_str(), "wb");
    const std::string& bytes = volumes[number - 1];
    if (!f || fwrite(bytes.data(), 1, bytes.size(), f) != bytes.size() || fclose(f) != 0) abort();
    char label[32];
    snprintf(label, sizeof label, "PKBACK# %03u", number);
    if (unlabelled) host.labels.erase('/');
    else host.labels['/'] = label;
}

static void on_box(const HostBox& box) {
    bool insert_question = box.type == SYS_MB_OKCANCEL;
    bool label_question = box.type == (SYS_MB_ABORTRETRYIGNORE | SYS_MB_ICONQUESTION);
    if (!insert_question && !label_question) return;
    const char* digits = box.text.c_str() + box.text.find_first_of("0123456789");
    unsigned wanted = static_cast<unsigned>(strtoul(digits, nullptr, 10));
    bool exists = wanted >= 1 && wanted <= volumes.size();
    if (exists) insert(wanted);
    if (insert_question) host.answers.push_front(exists ? SYS_IDOK : SYS_IDCANCEL);
    else host.answers.push_front(!exists ? SYS_IDABORT : unlabelled ? SYS_IDIGNORE : SYS_IDRETRY);
}

extern "C" int LLVMFuzzerTestOneInput(const uint8_t* data, size_t size) {
    if (scratch.empty()) set_up_once();
    if (size < 3) return 0;
    bool with_password = data[0] & 1;
    bool decline = data[0] & 2;
    unlabelled = data[0] & 4;
    exe_volumes = data[0] & 8;
    size_t volume_size = static_cast<size_t>(data[1] | data[2] << 8);
    if (volume_size == 0) volume_size = 1;
    data += 3;
    size -= 3;
    volumes.clear();
    for (size_t at = 0;;) {
        bool last = volumes.size() + 1 == VOLUMES_MAX || size - at <= volume_size;
        size_t part = last ? size - at : volume_size;
        volumes.emplace_back(reinterpret_cast<const char*>(data + at), part);
        at += part;
        if (last) break;
    }

    long blocks = host.live_blocks;
    int files = host.open_files;
    host.on_box = on_box;
    insert(1);
    archive_stream.file = 0;
    archive_stream.current_disk = 1;
    sfx_config.zip_data_offset = 0;   // an .EXE volume 1 holds nothing in front of the ZIP data
    sfx_config.total_size = 1 << 20;
    snprintf(session.destination, sizeof session.destination, "%s/out", scratch.c_str());
    session.overwrite = !decline;
    session.spanned = true;
    session.span_exe = exe_volumes;
    session.password = nullptr;
    if (with_password) {
        session.password = static_cast<char*>(sys_alloc(7));
        memcpy(session.password, "secret", 7);
    }
    session.files_done = session.bytes_done = session.progress_mark = 0;
    host.boxes.clear();
    host.item_calls.clear();
    host.updated_windows.clear();
    host.stamps.clear();
    host.answers.assign(decline ? 64 : 0, SYS_IDNO);

    run_extraction();

    sys_free(session.password);
    session.password = nullptr;
    if (archive_stream.file) sys_close(archive_stream.file);
    archive_stream.file = 0;
    if (host.live_blocks != blocks || host.open_files != files) abort();   // a leak
    static unsigned runs;
    if (++runs % 1000 == 0 && system(("rm -rf '" + scratch + "/out'").c_str()) != 0) abort();
    return 0;
}
