/*
 * Builds a self-extractor from a stub and reads one back. load_stub accepts a stub with exactly
 * one configuration record and no sign of being finished, and make_header_block packs the user's
 * texts. finish_prefix adds the new last section header, front padding and header block, fills in
 * the record and sets the stub CRC last. finish_sfx then appends the ZIP data, end padding and PE
 * checksum in memory, while pad_section_front and the OutputFile write_pe_checksum do the same for
 * a file written in place. dump_sfx prints a finished file's record, header block, sections and
 * ZIP records.
 */
#include "sfx_image.h"

#include <stddef.h>
#include <stdio.h>
#include <string.h>

#include <algorithm>

#include "core/sfx_config.h"
#include "zip_records.h"

namespace {

const uint8_t SFX_MARKER[SFX_MARKER_SIZE] = SFX_MARKER_BYTES;

// File offsets of every occurrence of the marker in [0, end).
std::vector<size_t> find_markers(const Bytes& file, size_t end) {
    std::vector<size_t> found;
    const uint8_t* first = file.data();
    // An `end` past the file is clipped to its size, so the search never reads beyond the data.
    const uint8_t* last = file.data() + std::min(end, file.size());
    // Each match restarts the search one byte after its start, so overlapping occurrences are all
    // listed; std::search returns `last` when none is left.
    for (const uint8_t* p = first;; ++p) {
        p = std::search(p, last, SFX_MARKER, SFX_MARKER + SFX_MARKER_SIZE);
        if (p == last) break;
        found.push_back(size_t(p - first));
    }
    return found;
}

// The marker offsets of `data` (`what` in messages); the first must start a whole record.
std::vector<size_t> config_markers(const Bytes& data, const std::string& what) {
    std::vector<size_t> markers = find_markers(data, data.size());
    if (markers.empty())
        fail(what + " is neither a self-extractor nor its stub (no configuration record)");
    // Only the first marker is checked: the whole SfxConfig must fit between it and the end of
    // `data`.
    if (!in_range(markers[0], sizeof(SfxConfig), data.size()))
        fail(what + ": its configuration record is cut off");
    return markers;
}

void check_text(const std::string& text, size_t limit, const char* label) {
    if (text.size() > limit)
        fail(std::string("the ") + label + " is " + std::to_string(text.size()) +
             " bytes; at most " + std::to_string(limit) + " are allowed");
}

std::string hex32(uint32_t value) {
    char text[16];
    snprintf(text, sizeof text, "0x%08x", value);
    return text;
}

std::string hex(uint64_t value) {
    char text[24];
    snprintf(text, sizeof text, "0x%llx", static_cast<unsigned long long>(value));
    return text;
}

}  // namespace

StubImage load_stub(Bytes file, const std::string& what) {
    StubImage stub;
    stub.file = std::move(file);
    stub.pe = read_pe(stub.file, what);
    const std::vector<size_t> markers = config_markers(stub.file, what);
    // One marker only, so the record filled in later is the one that finish_prefix and dump_sfx
    // find when they take the first marker.
    if (markers.size() > 1) fail(what + " holds the configuration record's marker more than once");
    stub.config_offset = markers[0];
    for (const PeSection& section : stub.pe.sections)
        if (section.name == SFX_SECTION_NAME)
            fail(what + " is a self-extractor already (it has a " SFX_SECTION_NAME
                 " section); give the bare stub");
    // A bare stub's zip_data_offset is zero; finish_prefix is what sets it.
    if (get32(&stub.file[stub.config_offset + offsetof(SfxConfig, zip_data_offset)]) != 0)
        fail(what + " is a self-extractor already (its configuration record is filled in); give the bare stub");
    return stub;
}

Bytes make_header_block(const HeaderTexts& texts) {
    check_text(texts.destination, HEADER_DEST_MAX, "destination folder (--dest)");
    check_text(texts.message, HEADER_MESSAGE_MAX, "start-up message (--message)");
    check_text(texts.caption, HEADER_CAPTION_MAX, "caption (--caption)");
    check_text(texts.info, HEADER_INFO_MAX, "info text (--info)");
    Bytes block;
    // Five texts, each ended by a zero byte, in this order; the null slot writes only its
    // terminator, so with all texts empty the block is five zero bytes.
    for (const std::string* text :
         {&texts.destination, static_cast<const std::string*>(nullptr), &texts.message,
          &texts.caption, &texts.info}) {
        if (text) put_text(block, *text);
        block.push_back(0);
    }
    // Each text may be within its own limit and still, with the five terminators, exceed the
    // block's limit.
    if (block.size() > HEADER_BLOCK_MAX)
        fail("the header block would be " + std::to_string(block.size()) + " bytes; at most " +
             std::to_string(int(HEADER_BLOCK_MAX)) + " are allowed");
    return block;
}

uint32_t header_block_offset(const StubImage& stub, const std::string& what) {
    return next_section_raw_pointer(stub.pe, stub.file, what);
}

uint32_t compute_stub_crc(const Bytes& file, size_t marker_offset, uint32_t zip_data_offset,
                          uint32_t flags) {
    // The CRC covers [start, zip_data_offset): from byte 0, or with SFX_CRC_AFTER_HEADERS from
    // just past the NT headers, reached through e_lfanew plus PE_NT_HEADERS_SIZE.
    uint64_t start = 0;
    if ((flags & SFX_CRC_AFTER_HEADERS) && file.size() >= PE_LFANEW_OFFSET + 4)
        start = uint64_t(get32(&file[PE_LFANEW_OFFSET])) + PE_NT_HEADERS_SIZE;
    // A data offset past the file, or a start past the data offset, yields 0 rather than a CRC.
    if (zip_data_offset > file.size() || start > zip_data_offset) return 0;
    Bytes covered(file.begin() + ptrdiff_t(start), file.begin() + zip_data_offset);
    // The CRC field's bytes are zeroed in the copy, so the stored value never feeds its own
    // computation; field bytes outside the range are skipped.
    for (uint64_t i = marker_offset + SFX_CRC_FIELD_OFFSET; i < marker_offset + SFX_CRC_FIELD_OFFSET + 4; ++i)
        if (i >= start && i < zip_data_offset) covered[size_t(i - start)] = 0;
    return crc32_of(covered.data(), covered.size());
}

Bytes finish_prefix(StubImage stub, const Bytes& header_block, const ZipSummary& zip,
                    const SfxSettings& settings, size_t front_padding) {
    // The section's raw data starts at the stub's end rounded up to the file alignment, e.g. a
    // 0x5A10-byte stub with alignment 0x200 gives 0x5C00; its size runs from there to zip.end.
    const uint32_t section_start = uint32_t(align_up(stub.file.size(), stub.pe.file_alignment));
    add_section_header(stub.file, stub.pe, SFX_SECTION_NAME, uint32_t(zip.end - section_start),
                       SFX_SECTION_CHARACTERISTICS);
    // Front padding lies before the header block, so the block and ZIP data offsets both move by
    // it.
    stub.file.resize(stub.file.size() + front_padding, 0);
    const uint32_t block_offset = section_start + uint32_t(front_padding);
    const uint32_t zip_data_offset = block_offset + uint32_t(header_block.size());
    stub.file.insert(stub.file.end(), header_block.begin(), header_block.end());

    // SfxConfig: marker, stub CRC, ZIP-data offset, header-block offset, end-record
    // offset, total size, flags, 10 reserved, complete, 10 reserved, expected entry
    // point, 2 reserved
    uint8_t* config = &stub.file[stub.config_offset];
    // Everything after the marker is zeroed first, so the stub CRC and reserved fields read 0 and
    // nothing from the stub's record survives.
    memset(config + SFX_MARKER_SIZE, 0, sizeof(SfxConfig) - SFX_MARKER_SIZE);
    set32(config + offsetof(SfxConfig, zip_data_offset), zip_data_offset);
    set32(config + offsetof(SfxConfig, header_block_offset), block_offset);
    set32(config + offsetof(SfxConfig, end_record_offset), uint32_t(zip.end_record_offset));
    set32(config + offsetof(SfxConfig, total_size), uint32_t(zip.total_size));
    set32(config + offsetof(SfxConfig, flags), settings.flags);
    // 0xFFFF marks a complete archive; test_sfx reports a record with 0 here as incomplete.
    set16(config + offsetof(SfxConfig, complete), settings.complete ? 0xFFFF : 0);
    set32(config + offsetof(SfxConfig, expected_entry_point), stub.pe.entry_point);
    // The stub's own checksum is wrong for the new file; the right one comes last.
    set32(&stub.file[stub.pe.nt_headers + NT_CHECKSUM], 0);

    // Last: the stub CRC, over the final bytes, with the record found as the stub finds
    // it, by the first marker in the file.
    if (settings.stub_crc) {
        // The search stops at zip_data_offset, so the ZIP data, not yet appended, plays no part,
        // and the CRC is taken with the PE checksum field still zero.
        const size_t marker = find_markers(stub.file, zip_data_offset).front();
        const uint32_t crc = compute_stub_crc(stub.file, marker, zip_data_offset, settings.flags);
        set32(&stub.file[marker + SFX_CRC_FIELD_OFFSET], crc);
    }
    return stub.file;
}

// The PE checksum field sits in the NT headers: a stub CRC from byte 0 covers it as zero, so a
// checksum is written only when there is no stub CRC or the CRC starts past the headers.
bool checksum_after_self_check(const SfxSettings& settings) {
    return !settings.stub_crc || (settings.flags & SFX_CRC_AFTER_HEADERS);
}

void write_pe_checksum(Bytes& file, const PeImage& pe, const SfxSettings& settings) {
    if (!checksum_after_self_check(settings)) return;
    PeChecksum checksum;
    pe_checksum_add(checksum, file.data(), file.size());
    set32(&file[pe.nt_headers + NT_CHECKSUM], pe_checksum_value(checksum));
}

void write_pe_checksum(OutputFile& out, const PeImage& pe, const SfxSettings& settings) {
    if (!checksum_after_self_check(settings)) return;
    const uint64_t READ_BLOCK = 1 << 20;  // even, as pe_checksum_add needs
    PeChecksum checksum;
    // Every block but the last is READ_BLOCK long, so each starts at an even offset and the sum
    // carries on in `checksum` across them.
    for (uint64_t at = 0; at < out.size; at += READ_BLOCK) {
        const Bytes block = output_read(out, at, size_t(std::min(READ_BLOCK, out.size - at)));
        pe_checksum_add(checksum, block.data(), block.size());
    }
    uint8_t field[4];
    set32(field, pe_checksum_value(checksum));
    // The field was zero while summed, as finish_prefix left it, and is patched in place
    // afterwards.
    output_patch(out, pe.nt_headers + NT_CHECKSUM, field, sizeof field);
}

uint64_t archive_end_limit(const StubImage& stub) {
    // The image ends in memory at image_base plus the address a next section would take; the room
    // from there to WINDOWS_IMAGE_END, added to the stub's aligned file size, bounds where the
    // archive may end.
    const uint64_t image_end = uint64_t(stub.pe.image_base) + next_section_address(stub.pe);
    // An image already reaching WINDOWS_IMAGE_END gets 0 room rather than an unsigned wrap.
    const uint64_t room = WINDOWS_IMAGE_END > image_end ? WINDOWS_IMAGE_END - image_end : 0;
    return align_up(stub.file.size(), stub.pe.file_alignment) + room;
}

Bytes finish_sfx(const StubImage& stub, const Bytes& header_block, const ZipImage& zip,
                 const SfxSettings& settings) {
    ZipSummary summary = zip.summary;
    // The section ends after the aligned stub, the header block and the ZIP data, with nothing
    // between them.
    summary.end = align_up(stub.file.size(), stub.pe.file_alignment) + header_block.size() +
                  zip.data.size();
    Bytes file = finish_prefix(stub, header_block, summary, settings);
    file.insert(file.end(), zip.data.begin(), zip.data.end());
    // Zero bytes pad the section to the file alignment, e.g. an end of 0x7345 with alignment 0x200
    // gets 0xBB bytes, reaching 0x7400.
    file.resize(file.size() + section_padding(stub, summary.end), 0);
    write_pe_checksum(file, stub.pe, settings);
    return file;
}

size_t section_padding(const StubImage& stub, uint64_t end) {
    return size_t(align_up(end, stub.pe.file_alignment) - end);
}

size_t pad_section_front(OutputFile& out, const StubImage& stub, ZipSummary& zip) {
    const size_t padding = section_padding(stub, zip.end);
    if (padding == 0) return 0;
    // The padding goes in at the section start, ahead of the header block, so the header block and
    // every ZIP record move by `padding`; the summary's offsets and the records' offsets are
    // raised to match.
    output_shift(out, align_up(stub.file.size(), stub.pe.file_alignment), padding);
    zip.end += padding;
    zip.end_record_offset += padding;
    // The records were written by this program: the end record and the central
    // directory are where it put them, with the lengths it gave them.
    Bytes end = output_read(out, zip.end_record_offset, ZIP_END_RECORD_SIZE);
    // The end record's central directory offset counts from the file's start, so it moves too; its
    // size does not change.
    const uint32_t cd_offset = get32(&end[END_CD_OFFSET]) + uint32_t(padding);
    Bytes cd = output_read(out, cd_offset, get32(&end[END_CD_SIZE]));
    // Each central header's local-header offset rises by the padding, e.g. 0x5C10 becomes 0x5C50
    // for 0x40 bytes; the loop steps by the fixed size plus the three lengths and stops once a
    // whole fixed header no longer fits.
    for (size_t at = 0; at + ZIP_CENTRAL_HEADER_SIZE <= cd.size();) {
        set32(&cd[at + CEN_LOCAL_OFFSET], get32(&cd[at + CEN_LOCAL_OFFSET]) + uint32_t(padding));
        at += ZIP_CENTRAL_HEADER_SIZE + get16(&cd[at + CEN_NAME_LENGTH]) +
              get16(&cd[at + CEN_EXTRA_LENGTH]) + get16(&cd[at + CEN_COMMENT_LENGTH]);
    }
    output_patch(out, cd_offset, cd.data(), cd.size());
    set32(&end[END_CD_OFFSET], cd_offset);
    output_patch(out, zip.end_record_offset, end.data(), end.size());
    return padding;
}

size_t find_config(const InputFile& file) {
    // Only the first MiB is searched; a record beyond it is reported as missing, and one
    // straddling it as cut off.
    enum : uint64_t { STUB_SEARCH = 1 << 20 };  // stubs are far smaller
    const Bytes head = read_at(file, 0, size_t(std::min<uint64_t>(file.size, STUB_SEARCH)));
    return config_markers(head, file.what)[0];
}

std::string flag_names(uint32_t flags) {
    static const struct { uint32_t bit; const char* name; } names[] = {
        {SFX_OVERWRITE, "SFX_OVERWRITE"},
        {SFX_MSGBOX_CAPTION, "SFX_MSGBOX_CAPTION"},
        {SFX_PASSWORD, "SFX_PASSWORD"},
        {SFX_AUTO, "SFX_AUTO"},
        {SFX_CRC_AFTER_HEADERS, "SFX_CRC_AFTER_HEADERS"},
        {SFX_SPANNED, "SFX_SPANNED"},
        {SFX_SPAN_EXE, "SFX_SPAN_EXE"},
        {SFX_TITLE, "SFX_TITLE"},
        {SFX_STARTUP_QUERY, "SFX_STARTUP_QUERY"},
        {SFX_STARTUP_OKCANCEL, "SFX_STARTUP_OKCANCEL"},
    };
    std::string text;
    // Each known bit set is named and cleared; any bits left are shown together in hex after the
    // names, and no bits at all give "0".
    for (const auto& n : names) {
        if (!(flags & n.bit)) continue;
        text += (text.empty() ? "" : "|") + std::string(n.name);
        flags &= ~n.bit;
    }
    if (flags != 0) text += (text.empty() ? "" : "|") + hex(flags);
    return text.empty() ? "0" : text;
}

namespace {

void line(const std::string& text) {
    fputs(text.c_str(), stdout);
    fputc('\n', stdout);
}

void dump_header_block(const Bytes& file, uint32_t block, uint32_t zip_data) {
    static const char* const labels[] = {"destination", "skipped", "message", "caption", "info"};
    if (block == 0) {
        line("header_block none");
        return;
    }
    // The texts are read between the block and the ZIP data, so the block must come first and the
    // ZIP data must not lie past the file.
    if (block > zip_data || zip_data > file.size()) {
        line("header_block outside the file");
        return;
    }
    size_t pos = block;
    for (const char* label : labels) {
        const uint8_t* start = file.data() + pos;
        // Each text ends at its zero byte, searched for no further than the ZIP data; a text
        // without one is shown up to there and ends the listing.
        const uint8_t* nul = std::find(start, file.data() + zip_data, uint8_t(0));
        line(std::string("header.") + label + " " +
             quoted(std::string(reinterpret_cast<const char*>(start), size_t(nul - start))) +
             (nul == file.data() + zip_data ? " (no terminator)" : ""));
        if (nul == file.data() + zip_data) return;
        pos = size_t(nul - file.data()) + 1;
    }
    // Bytes between the fifth terminator and the ZIP data are counted; a block as finish_prefix
    // places it leaves none.
    if (pos != zip_data) line("header_block " + std::to_string(zip_data - pos) + " bytes after text 5");
}

// Walks the ZIP records from the first local header the way the stub does: one record
// after another, past the central directory, up to the end record.
void dump_zip(const Bytes& file, uint32_t zip_data) {
    size_t pos = zip_data;
    size_t central = 0, central_start = 0;
    for (;;) {
        // Every step needs the four signature bytes inside the file; reaching the end first means
        // no end record was met.
        if (!in_range(pos, ZIP_SIG_SIZE, file.size())) {
            line("walk ends at " + hex(pos) + ": end of file before the end record");
            return;
        }
        const uint32_t sig = get32(&file[pos]);
        const uint8_t* h = &file[pos];
        // A local header is taken only when its whole fixed part lies in the file; otherwise it
        // falls to the unknown-record case.
        if (sig == ZIP_SIG_LOCAL && in_range(pos, ZIP_LOCAL_HEADER_SIZE, file.size())) {
            ZipEntryFields f;
            const uint16_t n = get16(h + LOC_NAME_LENGTH), e = get16(h + LOC_EXTRA_LENGTH);
            f.flags = get16(h + LOC_FLAGS);
            f.crc = get32(h + LOC_CRC);
            f.compressed_size = get32(h + LOC_COMPRESSED);
            f.uncompressed_size = get32(h + LOC_UNCOMPRESSED);
            const size_t name_end = std::min(file.size(), pos + ZIP_LOCAL_HEADER_SIZE + n);
            f.name.assign(reinterpret_cast<const char*>(h + ZIP_LOCAL_HEADER_SIZE),
                          name_end - pos - ZIP_LOCAL_HEADER_SIZE);
            // The next record follows the name, extra field and compressed data, then any flagged
            // data descriptor.
            size_t next = pos + ZIP_LOCAL_HEADER_SIZE + n + e + f.compressed_size;
            std::string descriptor;
            if (f.flags & ZIP_FLAG_DESCRIPTOR) {
                // The descriptor counts with its signature when the four bytes after the data hold
                // ZIP_SIG_SPANNING, and four bytes shorter otherwise.
                const bool signed_form = in_range(next, ZIP_SIG_SIZE, file.size()) &&
                                         get32(&file[next]) == ZIP_SIG_SPANNING;
                const size_t size = signed_form ? ZIP_DESCRIPTOR_SIZE : ZIP_DESCRIPTOR_SIZE - ZIP_SIG_SIZE;
                descriptor = " descriptor " + std::to_string(size);
                next += size;
            }
            char text[256];
            snprintf(text, sizeof text,
                     "local 0x%zx method %u flags 0x%04x crc 0x%08x compressed %u uncompressed %u "
                     "time %s extra %u%s name ",
                     pos, get16(h + LOC_METHOD), f.flags, f.crc, f.compressed_size,
                     f.uncompressed_size,
                     dos_time_text(get16(h + LOC_DATE), get16(h + LOC_TIME)).c_str(), e,
                     descriptor.c_str());
            line(text + quoted(f.name));
            pos = next;
        } else if (sig == ZIP_SIG_CENTRAL && in_range(pos, ZIP_CENTRAL_HEADER_SIZE, file.size())) {
            if (central++ == 0) central_start = pos;
            pos += ZIP_CENTRAL_HEADER_SIZE + size_t(get16(h + CEN_NAME_LENGTH)) +
                   get16(h + CEN_EXTRA_LENGTH) + get16(h + CEN_COMMENT_LENGTH);
        } else if (sig == ZIP_SIG_END && in_range(pos, ZIP_END_RECORD_SIZE, file.size())) {
            // The directory's size runs from its first counted header up to the end record.
            if (central > 0)
                line("central " + hex(central_start) + " entries " +
                     std::to_string(central) + " size " + std::to_string(pos - central_start));
            line("end " + hex(pos) + " entries " + std::to_string(get16(h + END_ENTRIES)) +
                 " cd_offset " + hex(get32(h + END_CD_OFFSET)) + " cd_size " +
                 std::to_string(get32(h + END_CD_SIZE)) + " comment_length " +
                 std::to_string(get16(h + END_COMMENT_LENGTH)));
            return;
        } else {
            char text[96];
            // The four bytes at `pos`, checked at the top of the loop to lie in the file, are
            // printed as found.
            snprintf(text, sizeof text, "walk ends at 0x%zx: unknown record %02x %02x %02x %02x", pos,
                     h[0], h[1], h[2], h[3]);
            line(text);
            return;
        }
    }
}

}  // namespace

void dump_sfx(const std::string& path) {
    const std::string what = "'" + path + "'";
    InputFile input;
    open_input(input, path, what);
    const Bytes file = read_at(input, 0, size_t(input.size));
    // Fails when the file holds no whole record; the first marker is the one read, as the stub
    // reads it.
    const std::vector<size_t> markers = config_markers(file, what);
    const size_t at = markers[0];
    const uint8_t* c = &file[at];
    const uint32_t stub_crc = get32(c + offsetof(SfxConfig, stub_crc));
    const uint32_t zip_data = get32(c + offsetof(SfxConfig, zip_data_offset));
    const uint32_t block = get32(c + offsetof(SfxConfig, header_block_offset));
    const uint32_t end = get32(c + offsetof(SfxConfig, end_record_offset));
    const uint32_t flags = get32(c + offsetof(SfxConfig, flags));
    const uint32_t entry = get32(c + offsetof(SfxConfig, expected_entry_point));

    line("file " + path + " (" + std::to_string(file.size()) + " bytes)");
    line("marker at " + hex(at) + (markers.size() > 1 ? " (and " + std::to_string(markers.size() - 1) +
                                                            " more times)" : ""));
    // A zero CRC means no self-check; otherwise the CRC is recomputed over the file as it stands
    // and compared.
    if (stub_crc == 0) {
        line("stub_crc 0x00000000 (no self-check)");
    } else {
        const uint32_t computed = compute_stub_crc(file, at, zip_data, flags);
        line("stub_crc " + hex32(stub_crc) +
             (computed == stub_crc ? " (matches the file)" : " (the file gives " + hex32(computed) + ")"));
    }
    line("zip_data_offset " + hex(zip_data));
    line("header_block_offset " + hex(block));
    // The end record offset counts as right only when four bytes fit there and hold the end
    // record's signature; 0 is left unchecked.
    const bool end_ok = in_range(end, 4, file.size()) && get32(&file[end]) == ZIP_SIG_END;
    line("end_record_offset " + hex(end) + (end == 0 ? " (not checked)" : end_ok ? " (end record there)"
                                                                            : " (NO end record there)"));
    line("total_size " + std::to_string(get32(c + offsetof(SfxConfig, total_size))));
    line("flags " + hex32(flags) + " (" + flag_names(flags) + ")");
    char text[64];
    snprintf(text, sizeof text, "complete 0x%04x", get16(c + offsetof(SfxConfig, complete)));
    line(text);
    std::string pe_entry;
    // A PE header that cannot be read becomes one line instead of ending the dump, and the header
    // block and ZIP walk are still printed.
    try {
        const PeImage pe = read_pe(file, what);
        pe_entry = pe.entry_point == entry ? " (matches the PE header)"
                                           : " (the PE header holds " + hex(pe.entry_point) + ")";
        line("expected_entry_point " + hex(entry) + pe_entry);
        dump_header_block(file, block, zip_data);
        for (const PeSection& s : pe.sections) {
            snprintf(text, sizeof text, "%-8s", s.name.c_str());
            line(std::string("section ") + text + " va " + hex(s.virtual_address) + " virtual_size " +
                 hex(s.virtual_size) + " raw_pointer " + hex(s.raw_pointer) + " raw_size " +
                 hex(s.raw_size) + " characteristics " + hex32(s.characteristics));
        }
    } catch (const MksfxError& e) {
        line("expected_entry_point " + hex(entry));
        dump_header_block(file, block, zip_data);
        line(std::string("pe ") + e.what());
    }
    dump_zip(file, zip_data);
}
