#include "resources/catalog.h"

#include <string.h>

#include "extract/errors.h"
#include "extract/stream.h"
#include "sys/sys.h"

static_assert(MAIN_TEMPLATE_COPY <= CATALOG_BLOCK_SIZE, "the template copy stays in the block");

char* catalog_block;

// The catalogue is unpacked into a buffer whose last two bytes are guards: a stream that
// unpacks to more than CATALOG_GUARD_AT bytes overwrites them (the sink also stops at the
// end of the buffer), and that is reported like any other damage of the stub.
void unpack_catalog() {
    uint8_t* buffer = static_cast<uint8_t*>(sys_alloc(CATALOG_BLOCK_SIZE));
    if (!buffer) fatal_header_corrupt();
    buffer[CATALOG_GUARD_AT] = 0xDE;
    buffer[CATALOG_GUARD_AT + 1] = 0xAD;
    inflate_from_memory(packed_catalog, packed_catalog_size, buffer, CATALOG_BLOCK_SIZE);
    if (buffer[CATALOG_GUARD_AT] != 0xDE || buffer[CATALOG_GUARD_AT + 1] != 0xAD)
        fatal_header_corrupt();
    // Texts are stored in the OEM code page; the dialog template after them is not text.
    sys_oem_to_ansi(reinterpret_cast<char*>(buffer),
                    static_cast<uint32_t>(catalog_offsets[RES_MAIN_DIALOG]));
    catalog_block = static_cast<char*>(sys_alloc(CATALOG_BLOCK_SIZE));
    if (!catalog_block) fatal_header_corrupt();
    memcpy(catalog_block, buffer, CATALOG_BLOCK_SIZE);
    sys_free(buffer);
}

uint8_t* unpack_password_template() {
    uint8_t* buffer = static_cast<uint8_t*>(sys_alloc(PASSWORD_TEMPLATE_SIZE));
    if (!buffer) fatal_error("no memory for resources");
    inflate_from_memory(packed_password_template, packed_password_template_size, buffer,
                        PASSWORD_TEMPLATE_SIZE);
    return buffer;
}
