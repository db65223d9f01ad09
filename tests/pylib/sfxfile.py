"""Reads self-extractors for the Python tests and benchmarks, independently of mksfx: PE
headers and section table, the SfxConfig record, the header block, the ZIP records (one
at a time, or walked in file order from the first local header as the stub walks them),
and the stub CRC recomputed with zlib. The ZIP signatures, record layouts and sizes, and
the SfxConfig layout, are stated here once; tests/build/test_sfxfile.py checks them
against src/core/sfx_config.h and src/core/zip_format.h.

Users put this folder on sys.path:
    sys.path.insert(0, str(ROOT / "tests" / "pylib"))
    import sfxfile as sf
"""
import struct
import zlib

# --- PE ---------------------------------------------------------------------------------

PE_LFANEW_OFFSET = 60           # e_lfanew in the DOS header
PE_SIGNATURE = b"PE\0\0"
PE_FILE_HEADER_SIZE = 20
PE32_OPTIONAL_HEADER_SIZE = 224
PE_NT_HEADERS_SIZE = 4 + PE_FILE_HEADER_SIZE + PE32_OPTIONAL_HEADER_SIZE   # 248
PE_TIME_DATE_STAMP_OFFSET = 8   # from the PE signature
PE_SECTION_HEADER_SIZE = 40
PE32_MAGIC = 0x10B
IMAGE_SUBSYSTEM_WINDOWS_GUI = 2
IMAGE_SCN_CNT_INITIALIZED_DATA = 0x40
DIR_IMPORT, DIR_RESOURCE, DIR_SECURITY, DIR_BASERELOC, DIR_DELAY_IMPORT = 1, 2, 4, 5, 13
PE_CHECKSUM_OFFSET = 4 + PE_FILE_HEADER_SIZE + 64    # from the PE signature
IMAGE_FILE_RELOCS_STRIPPED = 0x1
# DllCharacteristics bits
IMAGE_DLLCHARACTERISTICS_DYNAMIC_BASE = 0x40
IMAGE_DLLCHARACTERISTICS_NX_COMPAT = 0x100
IMAGE_DLLCHARACTERISTICS_NO_SEH = 0x400
IMAGE_DLLCHARACTERISTICS_TERMINAL_SERVER_AWARE = 0x8000
IMAGE_REL_BASED_ABSOLUTE, IMAGE_REL_BASED_HIGHLOW = 0, 3
RT_MANIFEST = 24


def lfanew(data):
    return struct.unpack_from("<I", data, PE_LFANEW_OFFSET)[0]


class Pe:
    """DOS header, NT headers (4 + 20 + 224 bytes) and section table of a PE32 file."""

    def __init__(self, data):
        assert data[:2] == b"MZ", "no MZ header"
        self.data = data
        self.lfanew = lfanew(data)
        nt = self.lfanew
        assert data[nt:nt + 4] == PE_SIGNATURE, "no PE signature"
        (self.machine, self.nsections, _, _, _, self.optional_size,
         self.characteristics) = struct.unpack_from("<HHIIIHH", data, nt + 4)
        opt = self.optional_header = nt + 4 + PE_FILE_HEADER_SIZE
        self.magic = struct.unpack_from("<H", data, opt)[0]
        self.entry_point = struct.unpack_from("<I", data, opt + 16)[0]
        self.image_base = struct.unpack_from("<I", data, opt + 28)[0]
        self.section_alignment, self.file_alignment = struct.unpack_from("<II", data, opt + 32)
        self.subsystem_version = struct.unpack_from("<HH", data, opt + 48)
        self.size_of_image, self.size_of_headers = struct.unpack_from("<II", data, opt + 56)
        self.checksum = struct.unpack_from("<I", data, opt + 64)[0]
        self.subsystem, self.dll_characteristics = struct.unpack_from("<HH", data, opt + 68)
        self.image_base_offset = opt + 28
        self.dll_characteristics_offset = opt + 70
        self.nsections_offset = nt + 6
        self.size_of_image_offset = opt + 56
        self.section_table = opt + self.optional_size
        self.sections = []
        for i in range(self.nsections):
            off = self.section_table + PE_SECTION_HEADER_SIZE * i
            name = data[off:off + 8]
            vsize, va, raw_size, raw_ptr = struct.unpack_from("<IIII", data, off + 8)
            chars = struct.unpack_from("<I", data, off + 36)[0]
            self.sections.append(dict(name=name, vsize=vsize, va=va, raw_size=raw_size,
                                      raw_ptr=raw_ptr, chars=chars, header_offset=off))

    def data_directory(self, index):
        """(RVA, size) of data directory `index` of the optional header."""
        return struct.unpack_from("<II", self.data, self.optional_header + 96 + 8 * index)

    def file_offset(self, rva):
        """The file offset of an RVA; ValueError when no section holds it in file data."""
        for s in self.sections:
            if s["va"] <= rva < s["va"] + max(s["vsize"], s["raw_size"]):
                if rva - s["va"] >= s["raw_size"]:
                    raise ValueError("RVA %#x has no file data" % rva)
                return s["raw_ptr"] + rva - s["va"]
        raise ValueError("RVA %#x lies in no section" % rva)

    def base_relocations(self):
        """[(RVA, type)] of every entry of the base relocation table, in table order."""
        rva, size = self.data_directory(DIR_BASERELOC)
        entries = []
        if rva == 0:
            return entries
        at = self.file_offset(rva)
        end = at + size
        while at < end:
            # block: page RVA, block size, then 16-bit entries (type << 12 | offset)
            page, block_size = struct.unpack_from("<II", self.data, at)
            assert block_size >= 8, "base relocation block of %d bytes" % block_size
            for i in range(8, block_size, 2):
                entry = struct.unpack_from("<H", self.data, at + i)[0]
                entries.append((page + (entry & 0xFFF), entry >> 12))
            at += block_size
        return entries

    def resource(self, type_id, name_id):
        """The data of resource TYPE_ID / NAME_ID (numeric ids, first language), or None."""
        rva, _ = self.data_directory(DIR_RESOURCE)
        if rva == 0:
            return None
        root = self.file_offset(rva)

        def find(directory, wanted):
            # directory: 12 bytes, named entries, id entries; an entry: id, offset (high
            # bit: a subdirectory), both relative to the root
            named, ids = struct.unpack_from("<HH", self.data, directory + 12)
            for i in range(named + ids):
                key, target = struct.unpack_from("<II", self.data, directory + 16 + 8 * i)
                if wanted is None or (not key & 0x80000000 and key == wanted):
                    return target
            return None

        level = find(root, type_id)
        for wanted in (name_id, None):
            if level is None or not level & 0x80000000:
                return None
            level = find(root + (level & 0x7FFFFFFF), wanted)
        if level is None or level & 0x80000000:
            return None
        data_rva, data_size = struct.unpack_from("<II", self.data, root + level)
        at = self.file_offset(data_rva)
        return self.data[at:at + data_size]


def pe_checksum(data):
    """The image checksum of the optional header, with the field itself counted as zero."""
    field = lfanew(data) + PE_CHECKSUM_OFFSET
    padded = bytes(data[:field]) + bytes(4) + bytes(data[field + 4:]) + bytes(len(data) % 2)
    total = 0
    for (word,) in struct.iter_unpack("<H", padded):
        total += word
        total = (total & 0xFFFF) + (total >> 16)
    return total + len(data)


def rebase(data, new_base):
    """The image moved to NEW_BASE by its own base relocations, then marked as having none
    (DYNAMIC_BASE cleared, RELOCS_STRIPPED set, the table's directory entry zero), so that
    the loader must place it exactly there. An absolute address without a relocation keeps
    pointing at the old base."""
    pe = Pe(bytes(data))
    image = bytearray(data)
    delta = (new_base - pe.image_base) & 0xFFFFFFFF
    for rva, kind in pe.base_relocations():
        if kind == IMAGE_REL_BASED_ABSOLUTE:
            continue
        assert kind == IMAGE_REL_BASED_HIGHLOW, "relocation type %d" % kind
        at = pe.file_offset(rva)
        value = struct.unpack_from("<I", image, at)[0]
        struct.pack_into("<I", image, at, (value + delta) & 0xFFFFFFFF)
    struct.pack_into("<I", image, pe.image_base_offset, new_base)
    struct.pack_into("<H", image, pe.dll_characteristics_offset,
                     pe.dll_characteristics & ~IMAGE_DLLCHARACTERISTICS_DYNAMIC_BASE)
    struct.pack_into("<H", image, pe.lfanew + 4 + 18,      # file header Characteristics
                     pe.characteristics | IMAGE_FILE_RELOCS_STRIPPED)
    struct.pack_into("<II", image, pe.optional_header + 96 + 8 * DIR_BASERELOC, 0, 0)
    return bytes(image)


# --- SfxConfig --------------------------------------------------------------------------

SFX_MARKER = bytes([0x4B, 0x56, 0x52, 0x01, 0x73, 0x66, 0x78, 0x02])
SFX_OVERWRITE = 0x2
SFX_MSGBOX_CAPTION = 0x10
SFX_PASSWORD = 0x100
SFX_AUTO = 0x200
SFX_CRC_AFTER_HEADERS = 0x800
SFX_SPANNED = 0x1000
SFX_SPAN_EXE = 0x8000
SFX_TITLE = 0x40000
SFX_STARTUP_QUERY = 0x80000
SFX_STARTUP_OKCANCEL = 0x100000

# (field, struct format) in file order, as struct SfxConfig in src/core/sfx_config.h.
CONFIG_LAYOUT = (
    ("marker", "8s"), ("stub_crc", "I"), ("zip_data_offset", "I"),
    ("header_block_offset", "I"), ("end_record_offset", "I"), ("total_size", "I"),
    ("flags", "I"), ("reserved1", "10s"), ("complete", "H"), ("reserved2", "10s"),
    ("expected_entry_point", "I"), ("reserved3", "2s"),
)
CONFIG_FIELDS = tuple(name for name, _ in CONFIG_LAYOUT)
CONFIG_FORMAT = "<" + "".join(fmt for _, fmt in CONFIG_LAYOUT)
CONFIG_SIZE = struct.calcsize(CONFIG_FORMAT)
# {field: (offset in the record, struct format)}
CONFIG_OFFSETS = {}
_at = 0
for _name, _fmt in CONFIG_LAYOUT:
    CONFIG_OFFSETS[_name] = (_at, "<" + _fmt)
    _at += struct.calcsize("<" + _fmt)
del _at, _name, _fmt
CONFIG_COMPLETE = 0xFFFF   # what the builder writes into `complete`


def config(data):
    """The SfxConfig record at the first marker: a dict, with 'offset'."""
    off = data.find(SFX_MARKER)
    assert off >= 0, "no SfxConfig marker"
    record = dict(zip(CONFIG_FIELDS, struct.unpack_from(CONFIG_FORMAT, data, off)))
    record["offset"] = off
    return record


def pack_config_field(image, record_offset, field, value):
    """Writes one SfxConfig field of the record at record_offset into a bytearray."""
    at, fmt = CONFIG_OFFSETS[field]
    struct.pack_into(fmt, image, record_offset + at, value)


def stub_crc(data, flags, zip_data_offset):
    """CRC-32 of [start, zip data offset) with the stub_crc field of the first record zero;
    start is 0, or the end of the NT headers with SFX_CRC_AFTER_HEADERS."""
    covered = bytearray(data[:zip_data_offset])
    m = covered.find(SFX_MARKER)
    at = m + CONFIG_OFFSETS["stub_crc"][0]
    covered[at:at + 4] = bytes(4)
    start = lfanew(data) + PE_NT_HEADERS_SIZE if flags & SFX_CRC_AFTER_HEADERS else 0
    return zlib.crc32(bytes(covered[start:]))


# --- ZIP records ------------------------------------------------------------------------

SIG_LOCAL = b"PK\x03\x04"
SIG_CENTRAL = b"PK\x01\x02"
SIG_END = b"PK\x05\x06"
SIG_DESCRIPTOR = b"PK\x07\x08"    # also the spanning signature that opens a spanned set
SIG_SPAN_MARKER = b"PK\x30\x30"   # a set that was to span but fits on one disk

# The fields after each record's signature, in file order.
LOCAL_FIELDS = ("version_needed", "flags", "method", "dos_time", "dos_date", "crc",
                "compressed_size", "uncompressed_size", "name_length", "extra_length")
LOCAL_FORMAT = "<HHHHHIIIHH"
CENTRAL_FIELDS = ("made_by", "version_needed", "flags", "method", "dos_time", "dos_date",
                  "crc", "compressed_size", "uncompressed_size", "name_length",
                  "extra_length", "comment_length", "disk_start", "internal_attr",
                  "external_attr", "local_offset")
CENTRAL_FORMAT = "<HHHHHHIIIHHHHHII"
END_FIELDS = ("disk", "cd_disk", "entries_on_disk", "entries", "cd_size", "cd_offset",
              "comment_length")
END_FORMAT = "<HHHHIIH"
DESCRIPTOR_FORMAT = "<III"        # crc, compressed size, uncompressed size

LOCAL_HEADER_SIZE = 4 + struct.calcsize(LOCAL_FORMAT)           # 30
CENTRAL_HEADER_SIZE = 4 + struct.calcsize(CENTRAL_FORMAT)       # 46
# The extended timestamp extra field mksfx gives every entry: id, size, flags, time.
TIMESTAMP_EXTRA_SIZE = 9
END_RECORD_SIZE = 4 + struct.calcsize(END_FORMAT)               # 22
DESCRIPTOR_SIZE = 4 + struct.calcsize(DESCRIPTOR_FORMAT)        # 16, with its signature
ENCRYPTION_HEADER_SIZE = 12
IO_BLOCK_SIZE = 65536             # the stub reads and writes entry data in blocks of this size
FLAG_ENCRYPTED = 0x1
FLAG_DESCRIPTOR = 0x8
# Offsets from the start of each record of the fields tests patch.
CENTRAL_LOCAL_OFFSET_OFFSET = 42


def _fields(names, fmt, data, at):
    return dict(zip(names, struct.unpack_from(fmt, data, at + 4)))


def local_fields(data, at):
    """The fixed fields of the local header at `at` (its signature is not checked)."""
    return _fields(LOCAL_FIELDS, LOCAL_FORMAT, data, at)


def central_header(data, at):
    """The central header at `at`: its fields with 'offset', 'name', 'extra' and 'size' (the
    whole record with its name, extra field and comment)."""
    e = _fields(CENTRAL_FIELDS, CENTRAL_FORMAT, data, at)
    name_at = at + CENTRAL_HEADER_SIZE
    e["offset"] = at
    e["name"] = data[name_at:name_at + e["name_length"]].decode("latin-1")
    extra_at = name_at + e["name_length"]
    e["extra"] = data[extra_at:extra_at + e["extra_length"]]
    e["size"] = CENTRAL_HEADER_SIZE + e["name_length"] + e["extra_length"] + e["comment_length"]
    return e


def end_record(data, at):
    """The end record at `at`: its fields with 'offset' and 'comment'."""
    e = _fields(END_FIELDS, END_FORMAT, data, at)
    e["offset"] = at
    comment_at = at + END_RECORD_SIZE
    e["comment"] = data[comment_at:comment_at + e["comment_length"]]
    return e


def pack_local(*values):
    """A local header's fixed part: the signature and LOCAL_FIELDS' values."""
    return SIG_LOCAL + struct.pack(LOCAL_FORMAT, *values)


def pack_central(*values):
    """A central header's fixed part: the signature and CENTRAL_FIELDS' values."""
    return SIG_CENTRAL + struct.pack(CENTRAL_FORMAT, *values)


def pack_end(*values):
    """An end record without its comment: the signature and END_FIELDS' values."""
    return SIG_END + struct.pack(END_FORMAT, *values)


def pack_descriptor(crc, compressed_size, uncompressed_size):
    """A data descriptor with its signature."""
    return SIG_DESCRIPTOR + struct.pack(DESCRIPTOR_FORMAT, crc, compressed_size,
                                        uncompressed_size)


def walk(data, start):
    """Walks records in file order from `start` like the stub: local headers (data and a
    16-byte descriptor after bit-3 entries skipped), central headers, up to the end record.
    Returns (locals, centrals, end); each entry a dict with 'offset', 'name', 'extra' and,
    for local ones, 'data' (the compressed bytes) and 'descriptor' (its bytes or None)."""
    pos = start
    locals_, centrals = [], []
    while True:
        sig = data[pos:pos + 4]
        if sig == SIG_LOCAL:
            e = local_fields(data, pos)
            e["offset"] = pos
            name_at = pos + LOCAL_HEADER_SIZE
            e["name"] = data[name_at:name_at + e["name_length"]].decode("latin-1")
            data_at = name_at + e["name_length"] + e["extra_length"]
            e["extra"] = data[name_at + e["name_length"]:data_at]
            e["data"] = data[data_at:data_at + e["compressed_size"]]
            pos = data_at + e["compressed_size"]
            e["descriptor"] = None
            if e["flags"] & FLAG_DESCRIPTOR:
                e["descriptor"] = data[pos:pos + DESCRIPTOR_SIZE]
                pos += DESCRIPTOR_SIZE
            locals_.append(e)
        elif sig == SIG_CENTRAL:
            e = central_header(data, pos)
            pos += e["size"]
            centrals.append(e)
        elif sig == SIG_END:
            return locals_, centrals, end_record(data, pos)
        else:
            raise AssertionError("unknown record %r at 0x%x" % (sig, pos))


# --- contents ---------------------------------------------------------------------------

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
