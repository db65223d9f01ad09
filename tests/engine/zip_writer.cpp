/*
 * Builds ZIP archive bytes for tests, record by record, with helpers for little-endian fields,
 * CRC-32 and raw deflate. ZipWriter appends everything to one buffer: local() writes a local
 * header, name, extra field, payload and optional descriptor, and remembers each entry's
 * central-directory fields in written_. central() and central_header() turn remembered or given
 * fields into central headers while counting their number and bytes, and end() writes the end
 * record from those counts. The usual order is locals, then central headers, then end, though
 * raw() and signature() let tests put any bytes anywhere. Relative marks index bytes(); offsets
 * written into records add the base given at construction.
 */
#include "zip_writer.h"

#include <zlib.h>

#include <stdexcept>

#include "codec/zipcrypto.h"   // ZIP_CRYPT_HEADER_SIZE

Bytes to_bytes(const std::string& text) { return Bytes(text.begin(), text.end()); }

// The same size and seed always give the same bytes: the state is mixed from the seed, stepped by
// three shift-and-xor steps per byte, and only its top byte is kept.
Bytes pattern(size_t size, uint32_t seed) {
    Bytes out(size);
    uint32_t x = seed * 2654435761u + 12345;
    for (auto& b : out) {
        x ^= x << 13;
        x ^= x >> 17;
        x ^= x << 5;
        b = static_cast<uint8_t>(x >> 24);
    }
    return out;
}

// Low byte first, the ZIP byte order; put32 writes its low half first the same way, so 0x12345678
// becomes 78 56 34 12.
void put16(Bytes& out, uint16_t value) {
    out.push_back(static_cast<uint8_t>(value));
    out.push_back(static_cast<uint8_t>(value >> 8));
}

void put32(Bytes& out, uint32_t value) {
    put16(out, static_cast<uint16_t>(value));
    put16(out, static_cast<uint16_t>(value >> 16));
}

// Overwrites four bytes already in out; at() throws std::out_of_range instead of growing the
// buffer when at + 3 is past its end.
void set32(Bytes& out, size_t at, uint32_t value) {
    for (int i = 0; i < 4; ++i) out.at(at + i) = static_cast<uint8_t>(value >> (8 * i));
}

// The top byte is widened to uint32_t before its shift by 24, since a byte promoted to int and
// shifted there can overflow.
uint32_t get32(const Bytes& in, size_t at) {
    return in.at(at) | in.at(at + 1) << 8 | in.at(at + 2) << 16 |
           static_cast<uint32_t>(in.at(at + 3)) << 24;
}

uint32_t crc_of(const Bytes& data) {
    return static_cast<uint32_t>(crc32(0L, data.data(), static_cast<uInt>(data.size())));
}

// Window bits of -15 make zlib write raw deflate data with no zlib header or trailer. The buffer
// is deflateBound plus slack, so one Z_FINISH call must finish the stream; anything but
// Z_STREAM_END throws.
Bytes raw_deflate(const Bytes& data, int level) {
    z_stream z = {};
    if (deflateInit2(&z, level, Z_DEFLATED, -15, 8, Z_DEFAULT_STRATEGY) != Z_OK)
        throw std::runtime_error("deflateInit2");
    Bytes out(deflateBound(&z, static_cast<uLong>(data.size())) + 16);
    z.next_in = const_cast<Bytef*>(data.data());
    z.avail_in = static_cast<uInt>(data.size());
    z.next_out = out.data();
    z.avail_out = static_cast<uInt>(out.size());
    if (deflate(&z, Z_FINISH) != Z_STREAM_END) throw std::runtime_error("deflate");
    out.resize(z.total_out);
    deflateEnd(&z);
    return out;
}

namespace {

// Traditional encryption, written from the format's description: three keys driven by
// the password and by every plain byte.
struct Cipher {
    uint32_t key0 = 0x12345678, key1 = 0x23456789, key2 = 0x34567890;
    const z_crc_t* table = get_crc_table();

    // Keys start from fixed values and take every password byte, so each Cipher is ready for the
    // first header byte of one entry.
    explicit Cipher(const std::string& password) {
        for (unsigned char c : password) update(c);
    }
    void update(uint8_t plain) {
        key0 = (key0 >> 8) ^ static_cast<uint32_t>(table[(key0 ^ plain) & 0xFF]);
        key1 = (key1 + (key0 & 0xFF)) * 134775813u + 1;
        key2 = (key2 >> 8) ^ static_cast<uint32_t>(table[(key2 ^ (key1 >> 24)) & 0xFF]);
    }
    // The keystream byte comes from key2 as it stands before this byte; only then are the keys
    // advanced with the plain byte.
    uint8_t encrypt(uint8_t plain) {
        uint32_t t = (key2 | 2) & 0xFFFF;
        uint8_t cipher = static_cast<uint8_t>(plain ^ static_cast<uint8_t>((t * (t ^ 1)) >> 8));
        update(plain);
        return cipher;
    }
};

}  // namespace

ZipWriter& ZipWriter::raw(const Bytes& bytes) {
    out_.insert(out_.end(), bytes.begin(), bytes.end());
    return *this;
}

ZipWriter& ZipWriter::signature(uint32_t value) {
    put32(out_, value);
    return *this;
}

ZipWriter& ZipWriter::local(const ZipEntry& e) {
    // real_crc is always that of the uncompressed data, whatever the method or payload, and also
    // supplies the default check byte.
    uint32_t real_crc = crc_of(e.data);
    Bytes payload = e.payload ? *e.payload : e.method == ZIP_METHOD_DEFLATED ? raw_deflate(e.data) : e.data;
    uint16_t flags = e.flags;
    if (!e.password.empty()) {
        flags |= ZIP_FLAG_ENCRYPTED;
        // Header: eleven filler bytes and the check byte, the high byte of the time when
        // a descriptor follows, else the high byte of the CRC-32.
        uint8_t check = e.descriptor != Descriptor::none ? static_cast<uint8_t>(e.time >> 8)
                                                         : static_cast<uint8_t>(real_crc >> 24);
        // Lets a test store a wrong check byte.
        if (e.check_byte) check = *e.check_byte;
        Bytes plain;
        // Fixed filler keeps the archive identical on every run; with the check byte it makes
        // ZIP_CRYPT_HEADER_SIZE bytes.
        for (int i = 0; i < ZIP_CRYPT_HEADER_SIZE - 1; ++i) plain.push_back(static_cast<uint8_t>(0xA5 ^ (i * 37)));
        plain.push_back(check);
        // Header and payload are encrypted as one stream, so the header bytes advance the keys
        // used on the payload; payload then holds the header too, and the default compressed size
        // counts it.
        plain.insert(plain.end(), payload.begin(), payload.end());
        Cipher cipher(e.password);
        for (auto& b : plain) b = cipher.encrypt(b);
        payload = plain;
    }
    if (e.descriptor != Descriptor::none) flags |= ZIP_FLAG_DESCRIPTOR;

    // Overrides change only the values written, not the bytes stored. With zero_sizes the local
    // header gets zeros while the descriptor and central header keep these values.
    uint32_t crc = e.crc.value_or(real_crc);
    uint32_t csize = e.compressed_size.value_or(static_cast<uint32_t>(payload.size()));
    uint32_t usize = e.uncompressed_size.value_or(static_cast<uint32_t>(e.data.size()));
    bool zero = e.descriptor == Descriptor::zero_sizes;

    // Marks are relative to the first byte of out_; local_offset is absolute, base_ added, as the
    // central header needs.
    EntryMarks mark;
    mark.header = out_.size();
    uint32_t local_offset = next_offset();
    put32(out_, ZIP_SIG_LOCAL);                                       // signature
    put16(out_, ZIP_VERSION_NEEDED);                              // version needed
    put16(out_, flags);                                           // general purpose flags
    put16(out_, e.method);                                        // compression method
    put16(out_, e.time);                                          // modification time
    put16(out_, e.date);                                          // modification date
    put32(out_, zero ? 0 : crc);                                  // CRC-32
    put32(out_, zero ? 0 : csize);                                // compressed size
    put32(out_, zero ? 0 : usize);                                // uncompressed size
    put16(out_, static_cast<uint16_t>(e.name.size()));            // file name length
    put16(out_, static_cast<uint16_t>(e.extra.size()));           // extra field length
    mark.name = out_.size();
    out_.insert(out_.end(), e.name.begin(), e.name.end());        // file name
    out_.insert(out_.end(), e.extra.begin(), e.extra.end());      // extra field
    mark.data = out_.size();
    out_.insert(out_.end(), payload.begin(), payload.end());      // data
    mark.data_end = out_.size();
    if (e.descriptor != Descriptor::none) {
        put32(out_, ZIP_SIG_SPANNING);                                // descriptor signature
        put32(out_, crc);                                         // CRC-32
        put32(out_, csize);                                       // compressed size
        put32(out_, usize);                                       // uncompressed size
    }
    marks.push_back(mark);
    // Sums the real data sizes, not an overridden uncompressed_size.
    total_size += static_cast<uint32_t>(e.data.size());
    // The flags kept include the encryption and descriptor bits added above, so central() repeats
    // them; extra field and comment stay empty.
    written_.push_back({e.name, flags, e.method, e.time, e.date, crc, csize, usize, local_offset,
                        Bytes(), std::string()});
    return *this;
}

void ZipWriter::central_record(const CentralInfo& c) {
    // The first central header fixes central_at and central_offset_; every header adds to the
    // count and byte size the end record reports.
    if (central_count_ == 0) {
        central_at = out_.size();
        central_offset_ = next_offset();
    }
    size_t start = out_.size();
    put32(out_, ZIP_SIG_CENTRAL);                                     // signature
    put16(out_, ZIP_MADE_BY_DOS);                                 // version made by
    put16(out_, ZIP_VERSION_NEEDED);                              // version needed
    put16(out_, c.flags);                                         // general purpose flags
    put16(out_, c.method);                                        // compression method
    put16(out_, c.time);                                          // modification time
    put16(out_, c.date);                                          // modification date
    put32(out_, c.crc);                                           // CRC-32
    put32(out_, c.compressed_size);                               // compressed size
    put32(out_, c.uncompressed_size);                             // uncompressed size
    put16(out_, static_cast<uint16_t>(c.name.size()));            // file name length
    put16(out_, static_cast<uint16_t>(c.extra.size()));           // extra field length
    put16(out_, static_cast<uint16_t>(c.comment.size()));         // comment length
    put16(out_, 0);                                               // disk number start
    put16(out_, 0);                                               // internal attributes
    put32(out_, 0);                                               // external attributes
    put32(out_, c.local_offset);                                  // local header offset
    out_.insert(out_.end(), c.name.begin(), c.name.end());        // file name
    out_.insert(out_.end(), c.extra.begin(), c.extra.end());      // extra field
    out_.insert(out_.end(), c.comment.begin(), c.comment.end());  // comment
    central_count_++;
    central_size_ += static_cast<uint32_t>(out_.size() - start);
}

// Each call appends headers for all local entries so far, so a second call writes and counts them
// again.
ZipWriter& ZipWriter::central() {
    for (const auto& c : written_) central_record(c);
    return *this;
}

ZipWriter& ZipWriter::central_header(const std::string& name, const Bytes& extra,
                                     const std::string& comment) {
    // All numeric fields are zero and the local offset is base_, the writer's first byte, not any
    // entry.
    central_record({name, 0, 0, 0, 0, 0, 0, 0, base_, extra, comment});
    return *this;
}

ZipWriter& ZipWriter::end(const std::string& comment) {
    end_at = out_.size();
    end_offset = next_offset();
    // With no central header written, the end record names its own offset as the directory's, with
    // count and size zero; an empty writer at base 0 gives offset 0.
    if (central_count_ == 0) central_offset_ = next_offset();
    put32(out_, ZIP_SIG_END);                                         // signature
    put16(out_, 0);                                               // number of this disk
    put16(out_, 0);                                               // disk of the central directory
    put16(out_, central_count_);                                  // entries on this disk
    put16(out_, central_count_);                                  // entries in all
    put32(out_, central_size_);                                   // size of the central directory
    put32(out_, central_offset_);                                 // its offset
    put16(out_, static_cast<uint16_t>(comment.size()));           // comment length
    out_.insert(out_.end(), comment.begin(), comment.end());      // comment
    return *this;
}

ZipWriter zip_of(uint32_t base, const std::vector<ZipEntry>& entries) {
    ZipWriter w(base);
    for (const auto& e : entries) w.local(e);
    w.central().end();
    return w;
}
