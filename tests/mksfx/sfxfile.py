"""Reads self-extractors for the tests, independently of mksfx: PE headers and section
table, the SfxConfig record, the header block, the ZIP records walked in file order from
the first local header (as the stub walks them) and the central directory, and the stub
CRC recomputed with zlib."""
import struct
import zlib

SFX_MARKER = bytes([0x4B, 0x56, 0x52, 0x01, 0x73, 0x66, 0x78, 0x02])
SFX_OVERWRITE = 0x2
SFX_MSGBOX_CAPTION = 0x10
SFX_PASSWORD = 0x100
SFX_AUTO = 0x200
SFX_CRC_AFTER_HEADERS = 0x800
SFX_TITLE = 0x40000
SFX_STARTUP_QUERY = 0x80000
SFX_STARTUP_OKCANCEL = 0x100000

SIG_LOCAL = b"PK\x03\x04"
SIG_CENTRAL = b"PK\x01\x02"
SIG_END = b"PK\x05\x06"
SIG_DESCRIPTOR = b"PK\x07\x08"


class Pe:
    """DOS header, NT headers (4 + 20 + 224 bytes) and section table of a PE32 file."""

    def __init__(self, data):
        assert data[:2] == b"MZ", "no MZ header"
        self.lfanew = struct.unpack_from("<I", data, 60)[0]
        assert data[self.lfanew:self.lfanew + 4] == b"PE\0\0", "no PE signature"
        nt = self.lfanew
        (self.machine, self.nsections, _, _, _, self.optional_size,
         _) = struct.unpack_from("<HHIIIHH", data, nt + 4)
        opt = nt + 24
        self.magic = struct.unpack_from("<H", data, opt)[0]
        self.entry_point = struct.unpack_from("<I", data, opt + 16)[0]
        self.section_alignment, self.file_alignment = struct.unpack_from("<II", data, opt + 32)
        self.size_of_image, self.size_of_headers = struct.unpack_from("<II", data, opt + 56)
        self.subsystem = struct.unpack_from("<H", data, opt + 68)[0]
        self.subsystem_version = struct.unpack_from("<HH", data, opt + 48)
        self.nsections_offset = nt + 6
        self.size_of_image_offset = opt + 56
        self.section_table = opt + self.optional_size
        self.sections = []
        for i in range(self.nsections):
            off = self.section_table + 40 * i
            name = data[off:off + 8]
            vsize, va, raw_size, raw_ptr = struct.unpack_from("<IIII", data, off + 8)
            chars = struct.unpack_from("<I", data, off + 36)[0]
            self.sections.append(dict(name=name, vsize=vsize, va=va, raw_size=raw_size,
                                      raw_ptr=raw_ptr, chars=chars, header_offset=off))


CONFIG_FIELDS = ("marker", "stub_crc", "zip_data_offset", "header_block_offset",
                 "end_record_offset", "total_size", "flags", "reserved1", "complete",
                 "reserved2", "expected_entry_point", "reserved3")


def config(data):
    """The SfxConfig record at the first marker: a dict, with 'offset'."""
    off = data.find(SFX_MARKER)
    assert off >= 0, "no SfxConfig marker"
    values = struct.unpack_from("<8sIIIIII10sH10sI2s", data, off)
    record = dict(zip(CONFIG_FIELDS, values))
    record["offset"] = off
    return record


def stub_crc(data, flags, zip_data_offset):
    """CRC-32 of [start, zip data offset) with the four bytes after the first marker zero."""
    covered = bytearray(data[:zip_data_offset])
    m = covered.find(SFX_MARKER)
    covered[m + 8:m + 12] = bytes(4)
    start = struct.unpack_from("<I", data, 60)[0] + 248 if flags & SFX_CRC_AFTER_HEADERS else 0
    return zlib.crc32(bytes(covered[start:]))


LOCAL_FIELDS = ("version_needed", "flags", "method", "dos_time", "dos_date", "crc",
                "compressed_size", "uncompressed_size", "name_length", "extra_length")
CENTRAL_FIELDS = ("made_by", "version_needed", "flags", "method", "dos_time", "dos_date",
                  "crc", "compressed_size", "uncompressed_size", "name_length",
                  "extra_length", "comment_length", "disk_start", "internal_attr",
                  "external_attr", "local_offset")


def walk(data, start):
    """Walks records in file order from `start` like the stub: local headers (data and a
    16-byte descriptor after bit-3 entries skipped), central headers, up to the end record.
    Returns (locals, centrals, end); each entry a dict with 'offset', 'name' and, for local
    ones, 'data' (the compressed bytes) and 'descriptor' (its bytes or None)."""
    pos = start
    locals_, centrals = [], []
    while True:
        sig = data[pos:pos + 4]
        if sig == SIG_LOCAL:
            e = dict(zip(LOCAL_FIELDS, struct.unpack_from("<HHHHHIIIHH", data, pos + 4)))
            e["offset"] = pos
            name_at = pos + 30
            e["name"] = data[name_at:name_at + e["name_length"]].decode("latin-1")
            data_at = name_at + e["name_length"] + e["extra_length"]
            e["data"] = data[data_at:data_at + e["compressed_size"]]
            pos = data_at + e["compressed_size"]
            e["descriptor"] = None
            if e["flags"] & 8:
                e["descriptor"] = data[pos:pos + 16]
                pos += 16
            locals_.append(e)
        elif sig == SIG_CENTRAL:
            e = dict(zip(CENTRAL_FIELDS, struct.unpack_from("<HHHHHHIIIHHHHHII", data, pos + 4)))
            e["offset"] = pos
            e["name"] = data[pos + 46:pos + 46 + e["name_length"]].decode("latin-1")
            pos += 46 + e["name_length"] + e["extra_length"] + e["comment_length"]
            centrals.append(e)
        elif sig == SIG_END:
            (disk, cd_disk, on_disk, entries, cd_size, cd_offset,
             comment_length) = struct.unpack_from("<HHHHIIH", data, pos + 4)
            end = dict(offset=pos, disk=disk, cd_disk=cd_disk, entries_on_disk=on_disk,
                       entries=entries, cd_size=cd_size, cd_offset=cd_offset,
                       comment_length=comment_length,
                       comment=data[pos + 22:pos + 22 + comment_length])
            return locals_, centrals, end
        else:
            raise AssertionError("unknown record %r at 0x%x" % (sig, pos))


def dos_date_time(mtime, localtime):
    """DOS date and time of a time stamp as ZIP tools write it: local time, odd seconds
    rounded up to the next even one."""
    t = localtime((int(mtime) + 1) & ~1)
    date = (t.tm_year - 1980) << 9 | t.tm_mon << 5 | t.tm_mday
    time_ = t.tm_hour << 11 | t.tm_min << 5 | t.tm_sec // 2
    return date, time_


def _crc_table():
    table = []
    for n in range(256):
        c = n
        for _ in range(8):
            c = (c >> 1) ^ 0xEDB88320 if c & 1 else c >> 1
        table.append(c)
    return table


CRC_TABLE = _crc_table()


def zip_decrypt(password, data):
    """Traditional PKWARE decryption of a whole entry (header included)."""
    k0, k1, k2 = 0x12345678, 0x23456789, 0x34567890

    def update(k0, k1, k2, b):
        k0 = (k0 >> 8) ^ CRC_TABLE[(k0 ^ b) & 0xFF]
        k1 = ((k1 + (k0 & 0xFF)) * 134775813 + 1) & 0xFFFFFFFF
        k2 = (k2 >> 8) ^ CRC_TABLE[(k2 ^ (k1 >> 24)) & 0xFF]
        return k0, k1, k2

    for b in password:
        k0, k1, k2 = update(k0, k1, k2, b)
    out = bytearray()
    for c in data:
        t = (k2 | 2) & 0xFFFF
        p = c ^ (((t * (t ^ 1)) >> 8) & 0xFF)
        out.append(p)
        k0, k1, k2 = update(k0, k1, k2, p)
    return bytes(out)


def inflate_raw(data):
    return zlib.decompress(data, -15)
