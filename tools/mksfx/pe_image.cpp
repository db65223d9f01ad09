/*
 * Parses and extends the headers of an i386 PE32 executable held whole in memory. read_pe checks
 * the signatures, machine, optional header magic and size, and the alignments, then copies the
 * optional-header fields and the section headers into a PeImage. The other functions use that
 * PeImage to place one more section. add_section_header writes the new section's header, updates
 * the section count and SizeOfImage, and pads the file to where the new raw data starts. The
 * checksum pair sums the file piece by piece and then yields the image checksum.
 */
#include "pe_image.h"

#include <stdio.h>
#include <string.h>

#include "core/sfx_config.h"

namespace {

std::string hex(uint32_t value) {
    char text[16];
    snprintf(text, sizeof text, "0x%x", value);
    return text;
}

// Marked noreturn, so every check in read_pe can fall through to the next one without an else.
[[noreturn]] void not_pe32(const std::string& what, const std::string& reason) {
    fail(what + ": not a PE32 executable (" + reason + ")");
}

bool power_of_two(uint32_t v) { return v != 0 && (v & (v - 1)) == 0; }

// The optional header's 32-bit fields the builder uses, at their offsets from "PE\0\0".
struct OptionalField {
    uint32_t PeImage::*member;
    uint32_t offset;
};
// Pairs each PeImage member with its offset, so that one loop in read_pe copies all six fields.
const OptionalField optional_fields[] = {
    {&PeImage::entry_point, NT_ENTRY_POINT},
    {&PeImage::image_base, NT_IMAGE_BASE},
    {&PeImage::section_alignment, NT_SECTION_ALIGNMENT},
    {&PeImage::file_alignment, NT_FILE_ALIGNMENT},
    {&PeImage::size_of_image, NT_SIZE_OF_IMAGE},
    {&PeImage::size_of_headers, NT_SIZE_OF_HEADERS},
};

}  // namespace

PeImage read_pe(const Bytes& file, const std::string& what) {
    if (file.size() < PE_DOS_HEADER_SIZE || file[0] != 'M' || file[1] != 'Z')
        not_pe32(what, "no MZ header");
    PeImage pe = {};
    // e_lfanew is taken before it is checked; the test below rejects a signature offset whose NT
    // headers would run past the end of the file.
    pe.nt_headers = get32(&file[PE_LFANEW_OFFSET]);
    const uint32_t nt = pe.nt_headers;
    if (!in_range(nt, PE_NT_HEADERS_SIZE, file.size()) || memcmp(&file[nt], "PE\0\0", 4) != 0)
        not_pe32(what, "no PE signature");
    const uint8_t* h = &file[nt];
    if (get16(h + NT_MACHINE) != PE_MACHINE_I386)
        not_pe32(what, "machine " + hex(get16(h + NT_MACHINE)) + ", not i386");
    if (get16(h + NT_OPTIONAL_MAGIC) != PE32_MAGIC)
        not_pe32(what, "optional header magic " + hex(get16(h + NT_OPTIONAL_MAGIC)) + ", not 0x10b");
    if (get16(h + NT_SIZE_OF_OPTIONAL_HEADER) != PE32_OPTIONAL_SIZE)
        not_pe32(what, "optional header of " + std::to_string(get16(h + NT_SIZE_OF_OPTIONAL_HEADER)) +
                           " bytes, not 224");
    const uint16_t count = get16(h + NT_NUMBER_OF_SECTIONS);
    // The section table follows the 4-byte signature, the 20-byte file header and the 224-byte
    // optional header. For example, with e_lfanew 0x80 the table starts at 0x80 + 248 = 0x178.
    pe.section_table = nt + 4 + PE_FILE_HEADER_SIZE + PE32_OPTIONAL_SIZE;
    if (!in_range(pe.section_table, uint64_t(count) * PE_SECTION_HEADER_SIZE, file.size()))
        not_pe32(what, "section table cut off");
    for (const OptionalField& f : optional_fields) pe.*f.member = get32(h + f.offset);
    pe.subsystem = get16(h + NT_SUBSYSTEM);
    // the PE format allows file alignments from 512 to 64 KiB, powers of two
    if (!power_of_two(pe.file_alignment) || pe.file_alignment < 512 || pe.file_alignment > 65536 ||
        !power_of_two(pe.section_alignment) || pe.section_alignment < pe.file_alignment)
        not_pe32(what, "file alignment " + hex(pe.file_alignment) + ", section alignment " +
                           hex(pe.section_alignment));
    for (uint16_t i = 0; i < count; ++i) {
        // Stays inside the file, because the whole table was range-checked above; each header is
        // 40 bytes.
        const uint8_t* s = &file[pe.section_table + i * PE_SECTION_HEADER_SIZE];
        PeSection sec;
        // strnlen stops at the first zero or after 8 bytes, so an 8-character name without a
        // terminator is kept whole.
        sec.name.assign(reinterpret_cast<const char*>(s),
                        strnlen(reinterpret_cast<const char*>(s), PE_SECTION_NAME_SIZE));
        sec.virtual_size = get32(s + SEC_VIRTUAL_SIZE);
        sec.virtual_address = get32(s + SEC_VIRTUAL_ADDRESS);
        sec.raw_size = get32(s + SEC_RAW_SIZE);
        sec.raw_pointer = get32(s + SEC_RAW_POINTER);
        sec.characteristics = get32(s + SEC_CHARACTERISTICS);
        pe.sections.push_back(sec);
    }
    return pe;
}

uint32_t next_section_raw_pointer(const PeImage& pe, const Bytes& file, const std::string& what) {
    // The file offset where one more section header would go, right after the last one.
    const uint64_t entry = pe.section_table + uint64_t(pe.sections.size()) * PE_SECTION_HEADER_SIZE;
    // limit is the lowest raw pointer of any section that has file data, capped at SizeOfHeaders;
    // the new header must end at or before it. For example, a table at 0x178 with 4 sections gives
    // entry 0x218, and the header ends at 0x240, which fits below a limit of 0x400.
    uint64_t limit = pe.size_of_headers;
    for (const PeSection& s : pe.sections)
        if (s.raw_size != 0 && s.raw_pointer < limit) limit = s.raw_pointer;
    bool room = entry + PE_SECTION_HEADER_SIZE <= limit &&
                in_range(entry, PE_SECTION_HEADER_SIZE, file.size());
    for (uint64_t i = entry; room && i < entry + PE_SECTION_HEADER_SIZE; ++i)
        room = file[i] == 0;  // the space after the last header must be unused
    if (!room) fail(what + ": the section table has no room for another section");
    // For example, a file size of 0x1234 with a file alignment of 0x200 gives 0x1400.
    const uint64_t pointer = align_up(file.size(), pe.file_alignment);
    if (pointer > 0xFFFFFFFFu) fail(what + " is larger than 4 GiB");
    return uint32_t(pointer);
}

uint32_t next_section_address(const PeImage& pe) {
    // Each section's end is its address plus the larger of its virtual and raw sizes, so the new
    // section never overlaps raw data that exceeds a virtual size. For example, a last section at
    // 0x3000 of 0x1234 bytes with alignment 0x1000 gives 0x5000.
    uint64_t image_end = align_up(pe.size_of_headers, pe.section_alignment);
    for (const PeSection& s : pe.sections) {
        const uint64_t end = uint64_t(s.virtual_address) +
                             (s.virtual_size > s.raw_size ? s.virtual_size : s.raw_size);
        if (end > image_end) image_end = end;
    }
    return uint32_t(align_up(image_end, pe.section_alignment));
}

void add_section_header(Bytes& file, PeImage& pe, const std::string& name, uint32_t raw_length,
                        uint32_t characteristics) {
    PeSection sec;
    sec.name = name;
    sec.virtual_address = next_section_address(pe);
    sec.virtual_size = raw_length;
    // Computed the same way as in next_section_raw_pointer. No room check is made here;
    // add_program_details runs that function first.
    sec.raw_pointer = uint32_t(align_up(file.size(), pe.file_alignment));
    sec.raw_size = uint32_t(align_up(raw_length, pe.file_alignment));
    sec.characteristics = characteristics;

    const uint32_t entry = pe.section_table + uint32_t(pe.sections.size()) * PE_SECTION_HEADER_SIZE;
    uint8_t* s = &file[entry];
    memset(s, 0, PE_SECTION_HEADER_SIZE);  // relocations and line numbers: none
    memcpy(s, name.data(), name.size() < PE_SECTION_NAME_SIZE ? name.size() : PE_SECTION_NAME_SIZE);
    set32(s + SEC_VIRTUAL_SIZE, sec.virtual_size);
    set32(s + SEC_VIRTUAL_ADDRESS, sec.virtual_address);
    set32(s + SEC_RAW_SIZE, sec.raw_size);
    set32(s + SEC_RAW_POINTER, sec.raw_pointer);
    set32(s + SEC_CHARACTERISTICS, sec.characteristics);
    pe.sections.push_back(sec);

    // The new section lies last in the address space, so its aligned end becomes SizeOfImage.
    pe.size_of_image = uint32_t(align_up(uint64_t(sec.virtual_address) + sec.virtual_size,
                                         pe.section_alignment));
    uint8_t* h = &file[pe.nt_headers];
    set16(h + NT_NUMBER_OF_SECTIONS, uint16_t(pe.sections.size()));
    set32(h + NT_SIZE_OF_IMAGE, pe.size_of_image);

    // Zero-fills the file up to raw_pointer so that the bytes the caller appends land at the start
    // of the raw data. Padding the raw data out to raw_size is left to the caller.
    file.resize(sec.raw_pointer, 0);
}

void pe_checksum_add(PeChecksum& checksum, const uint8_t* data, size_t size) {
    uint32_t sum = checksum.sum;
    // Adds 16-bit little-endian words and folds the carry after each one. For example, 0xFFFF +
    // 0x0002 = 0x10001 folds to 0x0001 + 0x1 = 0x0002.
    for (size_t i = 0; i + 1 < size; i += 2) {
        sum += uint32_t(data[i]) | uint32_t(data[i + 1]) << 8;
        sum = (sum & 0xFFFF) + (sum >> 16);
    }
    if (size % 2) sum += data[size - 1];  // the last piece: its odd byte padded with zero
    checksum.sum = (sum & 0xFFFF) + (sum >> 16);
    checksum.length += size;
}

uint32_t pe_checksum_value(const PeChecksum& checksum) {
    // The folded 16-bit sum plus the file length, truncated to 32 bits. For example, a sum of
    // 0x1234 and a length of 0x5000 give 0x6234.
    return uint32_t((checksum.sum & 0xFFFF) + checksum.length);
}
