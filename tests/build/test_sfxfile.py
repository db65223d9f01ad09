#!/usr/bin/env python3
"""The Python tests' reader of self-extractors (tests/pylib/sfxfile.py) against the
sources it must agree with: the SfxConfig layout, marker, flags and PE constants in
src/core/sfx_config.h, the ZIP constants in src/core/zip_format.h beside it, and the ZIP
records as Python's zipfile writes and reads them.

Run by CTest as `test_sfxfile.py` with SFX_CONFIG_HEADER set to src/core/sfx_config.h."""
import io
import os
import re
import struct
import sys
import unittest
import zipfile

sys.path.insert(0, os.path.join(os.path.dirname(os.path.abspath(__file__)), "..", "pylib"))
import sfxfile as sf  # noqa: E402

HEADER = os.environ.get("SFX_CONFIG_HEADER", "")
C_SIZES = {"uint8_t": 1, "uint16_t": 2, "uint32_t": 4}


def read_header():
    if not os.path.isfile(HEADER):
        raise RuntimeError("SFX_CONFIG_HEADER, src/core/sfx_config.h, not found: %r" % HEADER)
    with open(HEADER) as f:
        return f.read()


def c_block(text, opening):
    """The text between `opening` (a struct or enum head) and its closing brace."""
    start = text.index(opening)
    return text[text.index("{", start) + 1:text.index("}", start)]


def c_struct_layout(text):
    """[(field, offset, size)] of the packed struct SfxConfig."""
    layout, at = [], 0
    for line in c_block(text, "struct SfxConfig").splitlines():
        m = re.match(r"\s*(uint\d+_t)\s+(\w+)\s*(?:\[(\d+)\])?\s*;", line)
        if m:
            size = C_SIZES[m.group(1)] * int(m.group(3) or 1)
            layout.append((m.group(2), at, size))
            at += size
    return layout


def c_enum_values(text, opening):
    """{name: value} of the `NAME = number` members of an enum."""
    return {name: int(value, 0) for name, value in
            re.findall(r"\b(\w+)\s*=\s*(0x[0-9A-Fa-f]+|\d+)", c_block(text, opening))}


class SfxConfigLayoutTest(unittest.TestCase):
    @classmethod
    def setUpClass(cls):
        cls.text = read_header()

    def test_fields_offsets_and_sizes(self):
        python = [(name, at, struct.calcsize(fmt))
                  for name, (at, fmt) in sf.CONFIG_OFFSETS.items()]
        self.assertEqual(python, c_struct_layout(self.text))

    def test_static_asserts_agree(self):
        asserts = re.findall(r"static_assert\((.*?)==\s*(\d+)", self.text)
        self.assertTrue(asserts, "no static_assert on the record in the header")
        for expression, value in asserts:
            with self.subTest(expression):
                m = re.match(r"\s*__builtin_offsetof\(SfxConfig,\s*(\w+)\)\s*$", expression)
                if m:
                    self.assertEqual(sf.CONFIG_OFFSETS[m.group(1)][0], int(value))
                else:
                    self.assertEqual(expression.strip(), "sizeof(SfxConfig)")
                    self.assertEqual(sf.CONFIG_SIZE, int(value))

    def test_marker(self):
        m = re.search(r"#define SFX_MARKER_BYTES \{([^}]*)\}", self.text)
        self.assertEqual(bytes(int(b, 0) for b in m.group(1).split(",")), sf.SFX_MARKER)

    def test_flags(self):
        header = c_enum_values(self.text, "enum SfxFlags")
        python = {name: getattr(sf, name) for name in dir(sf)
                  if name.startswith("SFX_") and name != "SFX_MARKER"}
        self.assertEqual(python, header)

    def test_offsets_the_checks_rely_on(self):
        constants = {}
        for values in re.findall(r"enum\s*\{([^}]*)\}", self.text):
            constants.update(c_enum_values("enum {" + values + "}", "enum"))
        cases = [
            ("SFX_MARKER_SIZE", len(sf.SFX_MARKER)),
            ("SFX_CRC_FIELD_OFFSET", sf.CONFIG_OFFSETS["stub_crc"][0]),
            ("PE_LFANEW_OFFSET", sf.PE_LFANEW_OFFSET),
            ("PE_NT_HEADERS_SIZE", sf.PE_NT_HEADERS_SIZE),
        ]
        for name, python in cases:
            with self.subTest(name):
                self.assertEqual(constants[name], python)


class ZipRecordTest(unittest.TestCase):
    def test_record_sizes(self):
        # the fixed parts of the records, signatures included, as the ZIP format states them
        self.assertEqual((sf.LOCAL_HEADER_SIZE, sf.CENTRAL_HEADER_SIZE, sf.END_RECORD_SIZE,
                          sf.DESCRIPTOR_SIZE), (30, 46, 22, 16))

    def test_constants_agree_with_the_zip_format_header(self):
        with open(os.path.join(os.path.dirname(HEADER), "zip_format.h")) as f:
            text = f.read()
        constants = {}
        for body in re.findall(r"enum[^{]*\{([^}]*)\}", text):
            constants.update({name: int(value, 0) for name, value in
                              re.findall(r"\b(\w+)\s*=\s*(0x[0-9A-Fa-f]+|\d+)", body)})
        signature = lambda b: struct.unpack("<I", b)[0]   # noqa: E731
        cases = [("ZIP_SIG_LOCAL", signature(sf.SIG_LOCAL)),
                 ("ZIP_SIG_CENTRAL", signature(sf.SIG_CENTRAL)),
                 ("ZIP_SIG_END", signature(sf.SIG_END)),
                 ("ZIP_SIG_SPANNING", signature(sf.SIG_DESCRIPTOR)),
                 ("ZIP_SIG_SPAN_MARKER", signature(sf.SIG_SPAN_MARKER)),
                 ("ZIP_LOCAL_HEADER_SIZE", sf.LOCAL_HEADER_SIZE),
                 ("ZIP_CENTRAL_HEADER_SIZE", sf.CENTRAL_HEADER_SIZE),
                 ("ZIP_END_RECORD_SIZE", sf.END_RECORD_SIZE),
                 ("ZIP_DESCRIPTOR_SIZE", sf.DESCRIPTOR_SIZE),
                 ("ZIP_FLAG_ENCRYPTED", sf.FLAG_ENCRYPTED),
                 ("ZIP_FLAG_DESCRIPTOR", sf.FLAG_DESCRIPTOR)]
        for name, python in cases:
            with self.subTest(name):
                self.assertEqual(constants[name], python)

    def test_walk_reads_what_zipfile_writes(self):
        buffer = io.BytesIO()
        with zipfile.ZipFile(buffer, "w") as z:
            z.writestr("dir/", b"")
            z.writestr("dir/a.txt", b"alpha " * 50, zipfile.ZIP_DEFLATED)
            z.writestr("b.bin", bytes(range(256)), zipfile.ZIP_STORED)
            z.comment = b"the comment"
        data = buffer.getvalue()
        with zipfile.ZipFile(io.BytesIO(data)) as z:
            infos = z.infolist()
            contents = {i.filename: z.read(i) for i in infos}
        locals_, centrals, end = sf.walk(data, 0)
        for records in (locals_, centrals):
            self.assertEqual([(e["name"], e["crc"], e["compressed_size"], e["uncompressed_size"],
                               e["method"]) for e in records],
                             [(i.filename, i.CRC, i.compress_size, i.file_size, i.compress_type)
                              for i in infos])
        self.assertEqual([c["local_offset"] for c in centrals], [e["offset"] for e in locals_])
        self.assertEqual({e["name"]: sf.inflate_raw(e["data"]) if e["method"] == 8 else e["data"]
                          for e in locals_}, contents)
        self.assertEqual((end["entries"], end["cd_offset"], end["comment"]),
                         (3, centrals[0]["offset"], b"the comment"))
        self.assertEqual(end["cd_size"], end["offset"] - end["cd_offset"])
        self.assertEqual(end["offset"] + sf.END_RECORD_SIZE + end["comment_length"], len(data))


if __name__ == "__main__":
    unittest.main()
