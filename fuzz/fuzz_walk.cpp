// Fuzz target: the archive walk and entry extraction over arbitrary archive bytes, with
// the host seam writing into a scratch folder. Every run must end (normally or through
// the run's own abort), free what it allocated and close every file it opened; libFuzzer's
// -timeout catches a run that goes round. The first input byte chooses whether a password
// is held (bit 0) and whether existing files are asked about and declined (bit 1), so
// that the data of declined entries is passed over as well as extracted.
#include <stdint.h>
#include <stdlib.h>
#include <string.h>

#include <string>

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

static std::string scratch;   // holds the archive file and the destination folder
static std::string archive;

static void set_up_once() {
    char folder[] = "/tmp/fuzz_walk.XXXXXX";
    if (!mkdtemp(folder)) abort();
    scratch = folder;
    archive = scratch + "/archive.bin";
    if (!allocate_text_buffers()) abort();
    strcpy(startup.module_path, archive.c_str());
    assemble_zip_signatures();
    crc32_build_table();
    inflate_window = static_cast<uint8_t*>(sys_alloc(INFLATE_WINDOW_ALLOC));
    archive_stream.buffer = static_cast<uint8_t*>(sys_alloc(IO_BUFFER_SIZE));
    output_sink.buffer = static_cast<uint8_t*>(sys_alloc(IO_BUFFER_SIZE));
    armed_point = &startup_point;
    if (RESUME_ARM(&startup_point) != 0) abort();   // the catalogue must unpack
    unpack_catalog();
}

extern "C" int LLVMFuzzerTestOneInput(const uint8_t* data, size_t size) {
    if (scratch.empty()) set_up_once();
    if (size == 0) return 0;
    bool with_password = data[0] & 1;
    bool decline = data[0] & 2;
    ++data;
    --size;
    FILE* f = fopen(archive.c_str(), "wb");
    if (!f || fwrite(data, 1, size, f) != size || fclose(f) != 0) abort();

    long blocks = host.live_blocks;
    int files = host.open_files;
    archive_stream.file = sys_open_read(startup.module_path, SYS_SHARE_DENY_WRITE);
    if (archive_stream.file == SYS_FILE_ERROR) abort();
    archive_stream.current_disk = 1;
    sfx_config.zip_data_offset = 0;
    sfx_config.total_size = 1 << 20;
    snprintf(session.destination, sizeof session.destination, "%s/out", scratch.c_str());
    session.overwrite = !decline;
    session.spanned = false;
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
    sys_close(archive_stream.file);
    archive_stream.file = 0;
    if (host.live_blocks != blocks || host.open_files != files) abort();   // a leak
    // What the runs wrote is of no interest; clear it out now and then.
    static unsigned runs;
    if (++runs % 1000 == 0 && system(("rm -rf '" + scratch + "/out'").c_str()) != 0) abort();
    return 0;
}
