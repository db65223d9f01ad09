// Inside the CRC-32: its byte table, which the key schedule of the traditional decryption
// (zipcrypto.cpp) shares, and which the tests check.
#pragma once
#include <stdint.h>

#include "codec/crc32.h"

enum { CRC_TABLE_SIZE = 256 };   // one entry per byte value

// Filled by crc32_build_table: entry i is the CRC step of byte i with a zero register.
extern uint32_t crc_table[CRC_TABLE_SIZE];
