// CRC-32 of the ZIP format (ISO 3309 / ITU-T V.42): reflected polynomial 0xEDB88320,
// one table lookup per byte, one process-wide running register.
//
// Caller protocol: set crc_register to 0xFFFFFFFF, fold the data with crc32_update in as
// many consecutive pieces as convenient, then take ~crc_register as the CRC-32.
#pragma once
#include <stdint.h>

extern uint32_t crc_register;   // running register, preset by the caller

// Fills the lookup tables (crc32_internal.h); called once before any other use.
void crc32_build_table();
// Folds `length` bytes at `data` into crc_register, in order. Length 0 changes nothing.
void crc32_update(const uint8_t* data, uint32_t length);
