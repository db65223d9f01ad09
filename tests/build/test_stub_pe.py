#!/usr/bin/env python3
"""Properties of the built stub: a PE32 GUI program for i386 that runs on Windows 4.0,
imports only from the four system libraries, holds its SfxConfig record exactly once in
initialised data, contains no complete ZIP record signature, and is entered inside .text.

Run by CTest as `test_stub_pe.py` with SFX_STUB set to the stub."""
import os
import struct
import sys
import unittest

sys.path.insert(0, os.path.join(os.path.dirname(os.path.abspath(__file__)), "..", "pylib"))
import sfxfile as sf  # noqa: E402

STUB = os.environ.get("SFX_STUB", "")
ALLOWED_DLLS = {"KERNEL32.DLL", "USER32.DLL", "GDI32.DLL", "ADVAPI32.DLL"}
ZIP_SIGNATURES = {
    "local header": sf.SIG_LOCAL,
    "central header": sf.SIG_CENTRAL,
    "end record": sf.SIG_END,
    "spanning signature": sf.SIG_DESCRIPTOR,
    "spanning marker": sf.SIG_SPAN_MARKER,
}


class StubPeTest(unittest.TestCase):
    @classmethod
    def setUpClass(cls):
        if not os.path.isfile(STUB):
            raise RuntimeError("SFX_STUB, the stub, not found: %r" % STUB)
        with open(STUB, "rb") as f:
            cls.data = f.read()
        cls.pe = sf.Pe(cls.data)

    def file_offset(self, rva):
        try:
            return self.pe.file_offset(rva)
        except ValueError as e:
            self.fail(str(e))

    def c_string(self, rva):
        at = self.file_offset(rva)
        return self.data[at:self.data.index(b"\0", at)].decode("latin-1")

    def imported_dlls(self, directory, descriptor_size, name_field):
        rva, _ = self.pe.data_directory(directory)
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
            ("machine i386", self.pe.machine, 0x14C),
            ("optional header size", self.pe.optional_size, sf.PE32_OPTIONAL_HEADER_SIZE),
            ("optional header magic PE32", self.pe.magic, sf.PE32_MAGIC),
            ("subsystem GUI", self.pe.subsystem, sf.IMAGE_SUBSYSTEM_WINDOWS_GUI),
            ("subsystem version", self.pe.subsystem_version, (4, 0)),
            ("file alignment", self.pe.file_alignment, 512),
        ]
        for label, actual, expected in cases:
            with self.subTest(label):
                self.assertEqual(actual, expected)

    def test_imports_only_system_libraries(self):
        # import descriptors: 20 bytes, name RVA at 12; delay-load descriptors: 32 bytes,
        # name RVA at 4
        dlls = (self.imported_dlls(sf.DIR_IMPORT, 20, 12)
                + self.imported_dlls(sf.DIR_DELAY_IMPORT, 32, 4))
        self.assertTrue(dlls, "no imports found")
        self.assertLessEqual({d.upper() for d in dlls}, ALLOWED_DLLS, dlls)

    def test_config_marker_once_in_initialised_data(self):
        at = self.data.find(sf.SFX_MARKER)
        self.assertEqual(self.data.count(sf.SFX_MARKER), 1)
        holders = [s for s in self.pe.sections
                   if s["raw_ptr"] <= at and at + sf.CONFIG_SIZE <= s["raw_ptr"] + s["raw_size"]]
        self.assertEqual(len(holders), 1, "SfxConfig lies in no section's data")
        self.assertTrue(holders[0]["chars"] & sf.IMAGE_SCN_CNT_INITIALIZED_DATA, holders[0]["name"])

    def test_no_zip_signatures(self):
        for label, signature in ZIP_SIGNATURES.items():
            with self.subTest(label):
                self.assertEqual(self.data.find(signature), -1)

    def test_entry_point_in_text(self):
        entry = self.pe.entry_point
        text = [s for s in self.pe.sections if s["name"].rstrip(b"\0") == b".text"]
        self.assertEqual(len(text), 1)
        s = text[0]
        self.assertTrue(s["va"] <= entry < s["va"] + (s["vsize"] or s["raw_size"]),
                        "entry point %#x outside .text [%#x, %#x)" % (
                            entry, s["va"], s["va"] + s["vsize"]))


if __name__ == "__main__":
    unittest.main()
