#!/usr/bin/env python3
"""Properties of the built stub: a PE32 GUI program for i386 that runs on Windows 4.0,
imports only from the four system libraries, holds its SfxConfig record exactly once in
initialised data, contains no complete ZIP record signature, and is entered inside .text;
a hardened image (relocatable, DEP, no handlers of its own, terminal-server aware) with
its application manifest.

Run by CTest as `test_stub_pe.py` with SFX_STUB set to the stub."""
import os
import struct
import sys
import unittest
import xml.etree.ElementTree as ElementTree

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

    def test_hardened_image(self):
        cases = [
            ("relocations kept", self.pe.characteristics & sf.IMAGE_FILE_RELOCS_STRIPPED, 0),
            ("DYNAMIC_BASE", self.pe.dll_characteristics & sf.IMAGE_DLLCHARACTERISTICS_DYNAMIC_BASE,
             sf.IMAGE_DLLCHARACTERISTICS_DYNAMIC_BASE),
            ("NX_COMPAT", self.pe.dll_characteristics & sf.IMAGE_DLLCHARACTERISTICS_NX_COMPAT,
             sf.IMAGE_DLLCHARACTERISTICS_NX_COMPAT),
            ("NO_SEH", self.pe.dll_characteristics & sf.IMAGE_DLLCHARACTERISTICS_NO_SEH,
             sf.IMAGE_DLLCHARACTERISTICS_NO_SEH),
            ("TERMINAL_SERVER_AWARE",
             self.pe.dll_characteristics & sf.IMAGE_DLLCHARACTERISTICS_TERMINAL_SERVER_AWARE,
             sf.IMAGE_DLLCHARACTERISTICS_TERMINAL_SERVER_AWARE),
        ]
        for label, actual, expected in cases:
            with self.subTest(label):
                self.assertEqual(actual, expected)

    def test_relocations_lie_in_the_image_and_are_32_bit(self):
        # Whether they cover every absolute address is shown by running the stub moved to
        # another base (the scenario test of the hardened image).
        relocations = self.pe.base_relocations()
        self.assertGreater(len(relocations), 100)
        for rva, kind in relocations:
            if kind == sf.IMAGE_REL_BASED_ABSOLUTE:   # padding of a block
                continue
            self.assertEqual(kind, sf.IMAGE_REL_BASED_HIGHLOW, hex(rva))
            value = struct.unpack_from("<I", self.data, self.file_offset(rva))[0]
            self.assertTrue(self.pe.image_base <= value < self.pe.image_base + self.pe.size_of_image,
                            "relocation at %#x holds %#x, outside the image" % (rva, value))

    def test_manifest(self):
        manifest = self.pe.resource(sf.RT_MANIFEST, 1)
        self.assertIsNotNone(manifest, "no RT_MANIFEST resource 1")
        root = ElementTree.fromstring(manifest)
        ns = {"v1": "urn:schemas-microsoft-com:asm.v1", "v2": "urn:schemas-microsoft-com:asm.v2",
              "v3": "urn:schemas-microsoft-com:asm.v3",
              "compat": "urn:schemas-microsoft-com:compatibility.v1",
              "ws": "http://schemas.microsoft.com/SMI/2005/WindowsSettings"}
        level = root.find("v2:trustInfo/v2:security/v2:requestedPrivileges/"
                          "v2:requestedExecutionLevel", ns)
        self.assertEqual((level.get("level"), level.get("uiAccess")), ("asInvoker", "false"))
        supported = [e.get("Id") for e in root.findall("compat:compatibility/compat:application/"
                                                         "compat:supportedOS", ns)]
        self.assertEqual(supported, [
            "{e2011457-1546-43c5-a5fe-008deee3d3f0}",   # Vista
            "{35138b9a-5d96-4fbd-8e2d-a2440225f93a}",   # 7
            "{4a2f28e3-53b9-4441-ba9c-d69d4a4a6e38}",   # 8
            "{1f676c76-80e1-4239-95bb-83d0f6d0da78}",   # 8.1
            "{8e0f7a12-bfb3-4fe8-b9a5-48fd50a15a9a}",   # 10 and 11
        ])
        dpi = root.find("v3:application/v3:windowsSettings/ws:dpiAware", ns)
        self.assertEqual(dpi.text, "true")
        # No common-controls dependency: the dialog keeps the look it has.
        self.assertNotIn(b"Common-Controls", manifest)


if __name__ == "__main__":
    unittest.main()
