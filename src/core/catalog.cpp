#include "core/catalog.h"

#include "codec/codec_io.h"
#include "codec/inflate.h"
#include "core/errors.h"
#include "sys/sys.h"

static_assert(MAIN_TEMPLATE_COPY <= CATALOG_BLOCK_SIZE, "the template copy stays in the block");

char* catalog_block;
const char SFX_TITLE_TEXT[] = "Tarvik Self-Extractor";

// The sink flushes whenever its count reaches IO_BLOCK_SIZE; starting the count so that
// those points fall on the end of the target keeps every write inside it.
void inflate_from_memory(const uint8_t* packed, uint32_t packed_size, uint8_t* target,
                         uint32_t size) {
    archive_stream.cursor = packed;
    archive_stream.available = static_cast<int32_t>(packed_size);
    output_sink.cursor = target;
    output_sink.memory_end = target + size;
    output_sink.count = (IO_BLOCK_SIZE - size % IO_BLOCK_SIZE) % IO_BLOCK_SIZE;
    output_sink.memory_mode = true;
    inflate_entry();
    output_sink.memory_mode = false;
    output_sink.count = 0;
    archive_stream.available = 0;
}

// The catalogue is unpacked straight into its block, whose last two bytes are guards: a
// stream that unpacks to more than CATALOG_GUARD_AT bytes overwrites them (the sink also
// stops at the end of the block), and that is reported like any other damage of the stub.
// The block belongs to shutdown from the moment it exists.
void unpack_catalog() {
    catalog_block = static_cast<char*>(sys_alloc(CATALOG_BLOCK_SIZE));
    if (!catalog_block) fatal_header_corrupt();
    uint8_t* block = reinterpret_cast<uint8_t*>(catalog_block);
    block[CATALOG_GUARD_AT] = 0xDE;
    block[CATALOG_GUARD_AT + 1] = 0xAD;
    inflate_from_memory(packed_catalog, packed_catalog_size, block, CATALOG_BLOCK_SIZE);
    if (block[CATALOG_GUARD_AT] != 0xDE || block[CATALOG_GUARD_AT + 1] != 0xAD)
        fatal_header_corrupt();
    // Texts are stored in the OEM code page; the dialog template after them is not text.
    sys_oem_to_ansi(catalog_block, static_cast<uint32_t>(catalog_offsets[RES_MAIN_DIALOG]));
}

uint8_t* unpack_password_template() {
    uint8_t* buffer = static_cast<uint8_t*>(sys_alloc(PASSWORD_TEMPLATE_SIZE));
    if (!buffer) fatal_error("no memory for resources");
    inflate_from_memory(packed_password_template, packed_password_template_size, buffer,
                        PASSWORD_TEMPLATE_SIZE);
    return buffer;
}
