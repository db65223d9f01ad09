// Sizes of the blocks the packed catalogue and templates are unpacked into. Constants
// only: tools/packres checks its output against them at build time.
#pragma once

enum {
    CATALOG_BLOCK_SIZE = 5619,        // unpacked catalogue plus two guard bytes
    CATALOG_GUARD_AT = CATALOG_BLOCK_SIZE - 2,
    MAIN_TEMPLATE_COPY = 1024,        // start-up copies this much of the main dialog entry
    PASSWORD_TEMPLATE_SIZE = 600,     // working buffer of the password prompt
};
