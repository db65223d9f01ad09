#include "core/state.h"

#include "codec/codec_io.h"
#include "codec/inflate.h"
#include "codec/zipcrypto.h"
#include "core/catalog.h"
#include "core/errors.h"

// Every %s the messages get is a path or a name held in SYS_PATH_SIZE bytes.
static_assert(longest_formatted_length(SYS_PATH_MAX, MSG_HELP) < MESSAGE_BUFFER_SIZE,
              "a message does not fit the message buffer");

StartupState startup;
ExtractSession session;
LocalEntry local_entry;
SysWindow main_dialog;

// The configuration record the builder fills in after linking. It lives in initialised
// data and is not const, so the compiler cannot fold its fields into the code.
SfxConfig sfx_config = {SFX_MARKER_BYTES, 0, 0, 0, 0, 0, 0, {0}, 0, {0}, 0, {0}};

// sfx_config is left alone: in the program it is what the builder wrote.
void reset_process_state() {
    startup = StartupState();
    session = ExtractSession();
    local_entry = LocalEntry();
    archive_stream = ArchiveStream();
    output_sink = OutputSink();
    main_dialog = nullptr;
    armed_point = &startup_point;
    last_poll_time = 0u - POLL_INTERVAL_MS;   // the first write looks at the queue
    catalog_block = nullptr;
    inflate_window = nullptr;
    zip_keys = ZipCryptoKeys();
}

bool allocate_text_buffers() {
    startup.caption = static_cast<char*>(sys_alloc(CAPTION_SIZE));
    startup.info_text = static_cast<char*>(sys_alloc(INFO_TEXT_SIZE));
    startup.message_buffer = static_cast<char*>(sys_alloc(MESSAGE_BUFFER_SIZE));
    return startup.caption && startup.info_text && startup.message_buffer;
}

bool allocate_work_buffers() {
    inflate_window = static_cast<uint8_t*>(sys_alloc(INFLATE_WINDOW_ALLOC));
    archive_stream.buffer = static_cast<uint8_t*>(sys_alloc(IO_BUFFER_SIZE));
    output_sink.buffer = static_cast<uint8_t*>(sys_alloc(IO_BUFFER_SIZE));
    output_sink.cursor = output_sink.buffer;
    return inflate_window && archive_stream.buffer && output_sink.buffer;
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
    sys_free(startup.startup_message);
    startup.caption = startup.info_text = startup.message_buffer = startup.startup_message = nullptr;
    sys_free(catalog_block);
    catalog_block = nullptr;
    sys_free(session.password);
    session.password = nullptr;
}
