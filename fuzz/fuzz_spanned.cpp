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

#include <vector>

#include "fuzz_run.h"

enum { VOLUMES_MAX = 64 };

static std::string scratch;   // the drive folder and the destination folder
static std::vector<std::string> volumes;
static bool unlabelled, exe_volumes;

static void set_up_once() {
    scratch = set_up_engine("/tmp/fuzz_spanned.XXXXXX");
    if (system(("mkdir -p '" + scratch + "/drive'").c_str()) != 0) abort();
    snprintf(startup.module_path, sizeof startup.module_path, "%s/drive/SETUP.EXE", scratch.c_str());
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
    archive_stream.file = 0;          // the run opens disk 1's volume
    start_session(scratch, with_password, decline, true);
    session.span_exe = exe_volumes;   // an .EXE volume 1 holds nothing in front of the ZIP data

    run_extraction();

    end_session(scratch, blocks, files);
    return 0;
}
