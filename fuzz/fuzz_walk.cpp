// Fuzz target: the archive walk and entry extraction over arbitrary archive bytes, with
// the host seam writing into a scratch folder. Every run must end (normally or through
// the run's own abort), free what it allocated and close every file it opened; libFuzzer's
// -timeout catches a run that goes round. The first input byte chooses whether a password
// is held (bit 0), whether existing files are asked about and declined (bit 1), so
// that the data of declined entries is passed over as well as extracted, and whether the
// system has the wide file calls for names the code page cannot hold (bit 2).
#include <stdint.h>
#include <stdio.h>

#include "fuzz_run.h"

static std::string scratch;   // holds the archive file and the destination folder
static std::string archive;

static void set_up_once() {
    scratch = set_up_engine("/tmp/fuzz_walk.XXXXXX");
    archive = scratch + "/archive.bin";
    strcpy(startup.module_path, archive.c_str());
}

extern "C" int LLVMFuzzerTestOneInput(const uint8_t* data, size_t size) {
    if (scratch.empty()) set_up_once();
    if (size == 0) return 0;
    bool with_password = data[0] & 1;
    bool decline = data[0] & 2;
    bool wide_files = data[0] & 4;
    ++data;
    --size;
    FILE* f = fopen(archive.c_str(), "wb");
    if (!f || fwrite(data, 1, size, f) != size || fclose(f) != 0) abort();

    long blocks = host.live_blocks;
    int files = host.open_files;
    archive_stream.file = sys_open_read(startup.module_path, SYS_SHARE_DENY_WRITE);
    if (archive_stream.file == SYS_FILE_ERROR) abort();
    start_session(scratch, with_password, decline, false);
    host.wide_files = wide_files;

    run_extraction();

    end_session(scratch, blocks, files);
    return 0;
}
