// Start-up state, the load sequence and shutdown (the Win32 spine is startup_win32.cpp).
#include "startup/startup.h"

#include <string.h>

#include "codec/crc32.h"
#include "codec/inflate.h"
#include "extract/errors.h"
#include "extract/session.h"
#include "extract/stream.h"
#include "extract/volumes.h"
#include "resources/catalog.h"
#include "startup/layout.h"

StartupState startup;
ExtractSession session;
LocalEntry local_entry;
SysWindow main_dialog;

// The configuration record the builder fills in after linking. It lives in initialised
// data and is not const, so the compiler cannot fold its fields into the code.
SfxConfig sfx_config = {SFX_MARKER_BYTES, 0, 0, 0, 0, 0, 0, {0}, 0, {0}, 0, {0}};

void use_long_module_name(char* path) {
    char long_name[SYS_PATH_SIZE];
    if (sys_find(path, long_name) == SYS_FOUND_NONE) return;
    char* part = const_cast<char*>(file_name_part(path));
    size_t room = SYS_PATH_SIZE - static_cast<size_t>(part - path);
    size_t n = strlen(long_name);
    if (n >= room) return;   // the long form would not fit: keep the name as it is
    char kept[SYS_PATH_SIZE];
    strcpy(kept, part);
    memcpy(part, long_name, n + 1);
    // A long name the code page cannot hold comes back with '?' or best-fit letters and
    // names no file: the short name stays.
    if (sys_find(path, nullptr) == SYS_FOUND_NONE) strcpy(part, kept);
}

bool allocate_text_buffers() {
    startup.caption = static_cast<char*>(sys_alloc(CAPTION_SIZE));
    startup.info_text = static_cast<char*>(sys_alloc(INFO_TEXT_SIZE));
    startup.message_buffer = static_cast<char*>(sys_alloc(MESSAGE_BUFFER_SIZE));
    return startup.caption && startup.info_text && startup.message_buffer;
}

void sfx_load() {
    assemble_zip_signatures();
    crc32_build_table();
    SysFile own = sys_open_read(startup.module_path, SYS_SHARE_DENY_WRITE);
    if (own == SYS_FILE_ERROR) fatal_header_corrupt();
    archive_stream.file = own;
    archive_stream.current_disk = 1;
    if (sfx_config.stub_crc != 0)
        check_stub_crc(sfx_config.zip_data_offset, sfx_config.stub_crc, sfx_config.marker);
    session.spanned = (sfx_config.flags & SFX_SPANNED) != 0;
    session.span_exe = (sfx_config.flags & SFX_SPAN_EXE) != 0;
    inflate_window = static_cast<uint8_t*>(sys_alloc(INFLATE_WINDOW_ALLOC));
    archive_stream.buffer = static_cast<uint8_t*>(sys_alloc(IO_BUFFER_SIZE));
    output_sink.buffer = static_cast<uint8_t*>(sys_alloc(IO_BUFFER_SIZE));
    if (!inflate_window || !archive_stream.buffer || !output_sink.buffer) fatal_header_corrupt();
    output_sink.cursor = output_sink.buffer;
    unpack_catalog();
    if (session.spanned) ask_for_disk(1, true);
    read_header_block();
    if (!session.spanned && sfx_config.end_record_offset != 0) check_end_record();
}

void release_buffers() {
    sys_free(inflate_window);
    sys_free(archive_stream.buffer);
    sys_free(output_sink.buffer);
    inflate_window = nullptr;
    archive_stream.buffer = nullptr;
    output_sink.buffer = nullptr;
    if (archive_stream.file) sys_close(archive_stream.file);
    if (output_sink.file) sys_close(output_sink.file);
    archive_stream.file = 0;
    output_sink.file = 0;
}

void shutdown() {
    release_buffers();
    sys_free(startup.caption);
    sys_free(startup.info_text);
    sys_free(startup.message_buffer);
    startup.caption = startup.info_text = startup.message_buffer = nullptr;
    sys_free(catalog_block);
    catalog_block = nullptr;
    sys_free(session.password);
    session.password = nullptr;
}
