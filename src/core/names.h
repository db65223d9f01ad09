// The rules of stored entry names, one definition for the stub, which refuses a name that
// could lead outside the destination folder or name a device, and the builder, which
// refuses those and, besides, names that Windows cannot create. Pure functions over
// bytes: no system call. Where these change, tests/engine/name_agreement_test.cpp shows
// both sides still agree.
#pragma once
#include <stddef.h>
#include <stdint.h>

// Whether the name part [part, end) is one that Windows opens as a device in every folder:
// CON, PRN, AUX, NUL, CONIN$, CONOUT$, COM0-9 and LPT0-9, also with the superscript digits
// one to three (code page 1252 bytes B9, B2, B3), in any case, with or without an
// extension and with blanks before it ("docs/com2 .txt" is the serial port).
bool is_device_name(const char* part, const char* end);

// Whether a stored name (in the code page, or the checked form of a wide name) names a
// file or folder inside the destination folder. After the one leading separator that is
// dropped, it may not be empty, start with another separator (a network or rooted path),
// hold a ':' anywhere (a drive letter, or an NTFS stream such as "a.txt:hidden"), name a
// device, or hold a part of two or more dots and nothing else but dots and blanks
// (Windows drops trailing dots and blanks from a name, so ".. " means the parent folder as
// well as ".."). Its last part may not be dots and blanks alone either: "." or "a/./"
// would name the folder that holds it. '/' and '\' both separate parts.
bool is_safe_entry_name(const char* stored);

enum Utf8Result {
    UTF8_OK,
    UTF8_MALFORMED,     // a sequence that is not UTF-8 (overlong forms and surrogates too)
    UTF8_BEYOND_BMP,    // a character beyond U+FFFF, which a 16-bit name cannot hold
};
// Decodes a UTF-8 name (general-purpose flag bit 11) into wide (UTF-16) characters, at
// most ENTRY_NAME_MAX of them plus the terminator, for a name of at most ENTRY_NAME_MAX
// bytes. A malformed sequence or a character beyond U+FFFF (cut to 16 bits it could
// become any letter, or '/') becomes '?', and the result says which came first.
Utf8Result decode_utf8(const char* name, uint16_t* wide);

// What the name checks read for a wide name, into out (one byte a character): ASCII as it
// is, the superscript digits one to three as their code page 1252 bytes (port digits),
// any other character as a letter.
void checked_form(const uint16_t* wide, char* out);
