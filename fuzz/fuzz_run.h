// What the walk targets do around each run: the engine's buffers and catalogue, set up
// once; a fresh session for a run into SCRATCH/out; and the check that a run frees what
// it allocated and closes what it opened.
#pragma once
#include <stdio.h>
#include <stdlib.h>
#include <string.h>

#include <string>

#include "codec/crc32.h"
#include "codec/inflate.h"
#include "core/catalog.h"
#include "core/errors.h"
#include "core/state.h"
#include "extract/extract.h"
#include "extract/stream.h"
#include "startup/startup.h"
#include "sys/sys_host.h"
#include "ui/progress_host.h"

// A new scratch folder from `templ` (mkdtemp's form), and the engine ready to run.
inline std::string set_up_engine(const char* templ) {
    std::string folder = templ;
    if (!mkdtemp(&folder[0])) abort();
    reset_process_state();
    if (!allocate_text_buffers() || !allocate_work_buffers()) abort();
    assemble_zip_signatures();
    crc32_build_table();
    if (RESUME_ARM(&startup_point) != 0) abort();   // the catalogue must unpack
    unpack_catalog();
    return folder;
}

// The session of one run: a password held or not, existing files replaced or asked about
// and declined (the first 64 times).
inline void start_session(const std::string& scratch, bool with_password, bool decline,
                          bool spanned) {
    archive_stream.current_disk = 1;
    sfx_config.zip_data_offset = 0;
    sfx_config.total_size = 1 << 20;
    snprintf(session.destination, sizeof session.destination, "%s/out", scratch.c_str());
    session.overwrite = !decline;
    session.spanned = spanned;
    session.password = nullptr;
    if (with_password) {
        session.password = static_cast<char*>(sys_alloc(7));
        memcpy(session.password, "secret", 7);
    }
    session.files_done = session.bytes_done = session.progress_mark = 0;
    host.boxes.clear();
    progress_record_reset();
    host.stamps.clear();
    host.answers.assign(decline ? 64 : 0, SYS_IDNO);
}

// After the run: nothing held that the run did not hold before (else abort: a leak).
// What the runs wrote is of no interest; it is cleared out now and then.
inline void end_session(const std::string& scratch, long blocks, int files) {
    sys_free(session.password);
    session.password = nullptr;
    if (archive_stream.file) sys_close(archive_stream.file);
    archive_stream.file = 0;
    if (host.live_blocks != blocks || host.open_files != files) abort();
    static unsigned runs;
    if (++runs % 1000 == 0 && system(("rm -rf '" + scratch + "/out'").c_str()) != 0) abort();
}
