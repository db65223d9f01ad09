#!/usr/bin/env python3
"""Properties of the built stub: a PE32 GUI program for i386 that runs on Windows 4.0,
imports only from the four system libraries, holds its SfxConfig record exactly once in
initialised data, contains no complete ZIP record signature, and is entered inside .text.

Run by CTest as `test_stub_pe.py` with SFX_STUB set to the stub."""
import os
import struct
import unittest

STUB = os.environ.get("SFX_STUB", "")
SFX_MARKER = bytes([0x4B, 0x56, 0x52, 0x01, 0x73, 0x66, 0x78, 0x02])
SFX_CONFIG_SIZE = 60
ALLOWED_DLLS = {"KERNEL32.DLL", "USER32.DLL", "GDI32.DLL", "ADVAPI32.DLL"}
ZIP_SIGNATURES = {
    "local header": b"PK\x03\x04",
    "central header": b"PK\x01\x02",
    "end record": b"PK\x05\x06",
    "spanning signature": b"PK\x07\x08",
    "spanning marker": b"PK\x30\x30",
}
IMAGE_SCN_CNT_INITIALIZED_DATA = 0x40
IMAGE_SUBSYSTEM_WINDOWS_GUI = 2
DIR_IMPORT, DIR_DELAY_IMPORT = 1, 13


class StubPeTest(unittest.TestCase):
    @classmethod
    def setUpClass(cls):
        if not os.path.isfile(STUB):
            raise RuntimeError("SFX_STUB, the stub, not found: %r" % STUB)
        with open(STUB, "rb") as f:
            cls.data = f.read()
        d = cls.data
        assert d[:2] == b"MZ", "no MZ header"
        cls.nt = struct.unpack_from("<I", d, 60)[0]
        assert d[cls.nt:cls.nt + 4] == b"PE\0\0", "no PE signature"
        cls.machine, cls.nsections = struct.unpack_from("<HH", d, cls.nt + 4)
        cls.optional_size = struct.unpack_from("<H", d, cls.nt + 20)[0]
        cls.opt = cls.nt + 24
        cls.sections = []
        table = cls.opt + cls.optional_size
        for i in range(cls.nsections):
            off = table + 40 * i
            vsize, va, raw_size, raw_ptr = struct.unpack_from("<IIII", d, off + 8)
            cls.sections.append(dict(name=d[off:off + 8].rstrip(b"\0").decode("latin-1"),
                                     vsize=vsize, va=va, raw_size=raw_size, raw_ptr=raw_ptr,
                                     chars=struct.unpack_from("<I", d, off + 36)[0]))

    def opt_field(self, fmt, offset):
        return struct.unpack_from(fmt, self.data, self.opt + offset)[0]

    def file_offset(self, rva):
        for s in self.sections:
            if s["va"] <= rva < s["va"] + max(s["vsize"], s["raw_size"]):
                self.assertLess(rva - s["va"], s["raw_size"], "RVA %#x has no file data" % rva)
                return s["raw_ptr"] + rva - s["va"]
        self.fail("RVA %#x lies in no section" % rva)

    def c_string(self, rva):
        at = self.file_offset(rva)
        return self.data[at:self.data.index(b"\0", at)].decode("latin-1")

    def imported_dlls(self, directory, descriptor_size, name_field):
        rva, size = struct.unpack_from("<II", self.data, self.opt + 96 + 8 * directory)
        names = []
        if rva == 0:
            return names
        at = self.file_offset(rva)
        while True:
            descriptor = self.data[at:at + descriptor_size]
            if descriptor == bytes(descriptor_size):
                return names
            names.append(self.c_string(struct.unpack_from("<I", descriptor, name_field)[0]))
            at += descriptor_size

    def test_headers(self):
        cases = [
            ("machine i386", self.machine, 0x14C),
            ("optional header size", self.optional_size, 224),
            ("optional header magic PE32", self.opt_field("<H", 0), 0x10B),
            ("subsystem GUI", self.opt_field("<H", 68), IMAGE_SUBSYSTEM_WINDOWS_GUI),
            ("subsystem version", (self.opt_field("<H", 48), self.opt_field("<H", 50)), (4, 0)),
            ("file alignment", self.opt_field("<I", 36), 512),
        ]
        for label, actual, expected in cases:
            with self.subTest(label):
                self.assertEqual(actual, expected)

    def test_imports_only_system_libraries(self):
        # import descriptors: 20 bytes, name RVA at 12; delay-load descriptors: 32 bytes,
        # name RVA at 4
        dlls = self.imported_dlls(DIR_IMPORT, 20, 12) + self.imported_dlls(DIR_DELAY_IMPORT, 32, 4)
        self.assertTrue(dlls, "no imports found")
        self.assertLessEqual({d.upper() for d in dlls}, ALLOWED_DLLS, dlls)

    def test_config_marker_once_in_initialised_data(self):
        at = self.data.find(SFX_MARKER)
        self.assertEqual(self.data.count(SFX_MARKER), 1)
        holders = [s for s in self.sections
                   if s["raw_ptr"] <= at and at + SFX_CONFIG_SIZE <= s["raw_ptr"] + s["raw_size"]]
        self.assertEqual(len(holders), 1, "SfxConfig lies in no section's data")
        self.assertTrue(holders[0]["chars"] & IMAGE_SCN_CNT_INITIALIZED_DATA, holders[0]["name"])

    def test_no_zip_signatures(self):
        for label, signature in ZIP_SIGNATURES.items():
            with self.subTest(label):
                self.assertEqual(self.data.find(signature), -1)

    def test_entry_point_in_text(self):
        entry = self.opt_field("<I", 16)
        text = [s for s in self.sections if s["name"] == ".text"]
        self.assertEqual(len(text), 1)
        s = text[0]
        self.assertTrue(s["va"] <= entry < s["va"] + (s["vsize"] or s["raw_size"]),
                        "entry point %#x outside .text [%#x, %#x)" % (
                            entry, s["va"], s["va"] + s["vsize"]))


if __name__ == "__main__":
    unittest.main()
