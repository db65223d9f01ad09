#!/usr/bin/env python3
"""Tests of --icon and --version-info, read back from the resources of the file written
(the stub's manifest kept beside them), of the refusals of bad icon files and version
details, and that 7-Zip tests the self-extractor, as a program and as a ZIP archive,
without a warning.

Run by CTest as `test_details.py CLASS` with MKSFX and SFX_STUB in the environment."""
import os
import struct
import subprocess
import unittest
import zipfile

from mksfxcase import STUB, MksfxTestCase, check_environment
import icons  # noqa: E402
import sfxfile as sf  # noqa: E402

RT_ICON, RT_GROUP_ICON, RT_VERSION, RT_MANIFEST = 3, 14, 16, 24
IMAGES = [(16, icons.bitmap_image(16, (0, 0, 255))), (32, icons.bitmap_image(32, (0, 255, 0))),
          (256, icons.png_image(256, (255, 0, 0)))]


def setUpModule():
    check_environment()


def align4(n):
    return (n + 3) & ~3


def version_node(data, at=0):
    """A node of a version resource: (key, value bytes, children)."""
    length, value_length, text = struct.unpack_from("<HHH", data, at)
    key_end = at + 6
    while data[key_end:key_end + 2] != b"\0\0":
        key_end += 2
    key = data[at + 6:key_end].decode("utf-16-le")
    value_at = align4(key_end + 2)
    value = data[value_at:value_at + (value_length * 2 if text else value_length)]
    children, child = [], align4(value_at + len(value))
    while child < at + length:
        children.append(version_node(data, child))
        child = align4(child + struct.unpack_from("<H", data, child)[0])
    return key, value, children


def version_details(data):
    """The texts of the first string table, the translation and the fixed versions."""
    key, fixed, children = version_node(data)
    assert key == "VS_VERSION_INFO", key
    signature, _, file_ms, file_ls, product_ms, product_ls = struct.unpack_from("<6I", fixed)
    assert signature == 0xFEEF04BD
    nodes = {k: c for k, _, c in children}
    table_key, _, strings = nodes["StringFileInfo"][0]
    texts = {k: v.decode("utf-16-le").rstrip("\0") for k, v, _ in strings}
    translation = struct.unpack("<HH", nodes["VarFileInfo"][0][1])

    def dotted(ms, ls):
        return "%d.%d.%d.%d" % (ms >> 16, ms & 0xFFFF, ls >> 16, ls & 0xFFFF)
    return texts, table_key, translation, dotted(file_ms, file_ls), dotted(product_ms, product_ls)


class DetailsCase(MksfxTestCase):
    def setUp(self):
        super().setUp()
        with open(os.path.join(self.src, "a.txt"), "wb") as f:
            f.write(b"some text\n" * 100)
        self.icon = os.path.join(self.tmp, "app.ico")
        with open(self.icon, "wb") as f:
            f.write(icons.ico(IMAGES))
        with open(STUB, "rb") as f:
            self.stub = f.read()
        self.out = os.path.join(self.tmp, "out.exe")

    def build(self, *args, inputs=("a.txt",)):
        r = self.run_mksfx("-o", self.out, *args, *inputs)
        self.assertEqual((r.returncode, r.stderr), (0, ""), args)
        with open(self.out, "rb") as f:
            return f.read()


class ResourcesTest(DetailsCase):
    ITEMS = ["ProductName=Demo Suite \u00e9dition", "CompanyName=Acme", "FileVersion=1.2.3.4",
             "FileDescription=Demo Setup", "LegalCopyright=(c) 2026 Acme",
             "OriginalFilename=setup.exe", "ProductVersion=1.2"]

    def test_resources_read_back(self):
        args = ["--icon", self.icon]
        for item in self.ITEMS:
            args += ["--version-info", item]
        data = self.build(*args)
        pe, pe0 = sf.Pe(data), sf.Pe(self.stub)
        # the stub's manifest is kept
        self.assertEqual(pe.resource(RT_MANIFEST, 1), pe0.resource(RT_MANIFEST, 1))
        self.assertIsNotNone(pe0.resource(RT_MANIFEST, 1))
        # the icon: a group naming one RT_ICON resource per image
        group = pe.resource(RT_GROUP_ICON, 1)
        self.assertEqual(icons.ICON_HEADER.unpack_from(group), (0, 1, len(IMAGES)))
        for n, (size, image) in enumerate(IMAGES):
            entry = icons.GROUP_ENTRY.unpack_from(group, icons.ICON_HEADER.size
                                                  + icons.GROUP_ENTRY.size * n)
            self.assertEqual(entry, (size % 256, size % 256, 0, 0, 1, 32, len(image), n + 1))
            self.assertEqual(pe.resource(RT_ICON, n + 1), image)
        texts, table, translation, file_version, product_version = version_details(
            pe.resource(RT_VERSION, 1))
        self.assertEqual(texts, dict(item.split("=", 1) for item in self.ITEMS))
        self.assertEqual((table, translation), ("040904B0", (0x0409, 1200)))
        self.assertEqual((file_version, product_version), ("1.2.3.4", "1.2.0.0"))
        # the stub's sections stay as they were; the self-extractor is whole
        table_size = sf.PE_SECTION_HEADER_SIZE * pe0.nsections
        self.assertEqual(data[pe.section_table:pe.section_table + table_size],
                         self.stub[pe0.section_table:pe0.section_table + table_size])
        config = sf.config(data)["offset"]  # the record is filled in; nothing else changes
        mine, stub = bytearray(data), bytearray(self.stub)
        mine[config:config + sf.CONFIG_SIZE] = stub[config:config + sf.CONFIG_SIZE] = bytes(
            sf.CONFIG_SIZE)
        for s in pe0.sections:
            self.assertEqual(mine[s["raw_ptr"]:s["raw_ptr"] + s["raw_size"]],
                             stub[s["raw_ptr"]:s["raw_ptr"] + s["raw_size"]], s["name"])
        self.assertEqual(pe.checksum, sf.pe_checksum(data))
        self.assertEqual([s["name"].rstrip(b"\0") for s in pe.sections[pe0.nsections:]],
                         [b".rsrc2", b"_tarvik_"])
        r = self.run_mksfx("--test", self.out)
        self.assertEqual((r.returncode, r.stderr), (0, ""), r.stdout)
        self.assertEqual(subprocess.run(["unzip", "-tq", self.out], capture_output=True).returncode, 0)

    def test_fixed_versions(self):
        cases = [
            # items, fixed file version, fixed product version
            (["FileVersion=2.5"], "2.5.0.0", "2.5.0.0"),
            (["FileVersion=1.2.3.4 beta", "ProductVersion=7"], "1.2.3.4", "7.0.0.0"),
            (["FileVersion=3,1,4,1"], "3.1.4.1", "3.1.4.1"),
            (["FileVersion=99999.1"], "65535.1.0.0", "65535.1.0.0"),
            (["FileVersion=nightly"], "0.0.0.0", "0.0.0.0"),
            (["CompanyName=Acme"], "0.0.0.0", "0.0.0.0"),
        ]
        for items, file_version, product_version in cases:
            with self.subTest(items):
                args = [w for item in items for w in ("--version-info", item)]
                pe = sf.Pe(self.build(*args))
                texts, _, _, fixed_file, fixed_product = version_details(pe.resource(RT_VERSION, 1))
                self.assertEqual(texts, dict(item.split("=", 1) for item in items))
                self.assertEqual((fixed_file, fixed_product), (file_version, product_version))
                self.assertIsNone(pe.resource(RT_GROUP_ICON, 1))

    def test_icon_alone(self):
        pe = sf.Pe(self.build("--icon", self.icon))
        self.assertIsNone(pe.resource(RT_VERSION, 1))
        self.assertEqual(pe.resource(RT_ICON, 3), IMAGES[2][1])

    def test_without_details_the_stub_is_as_it_was(self):
        pe = sf.Pe(self.build())
        self.assertEqual(pe.nsections, sf.Pe(self.stub).nsections + 1)
        self.assertEqual(pe.data_directory(2), sf.Pe(self.stub).data_directory(2))


class DetailsRefusalTest(DetailsCase):
    def bad_icons(self):
        ok = icons.ico(IMAGES[:1])
        entry_at = icons.ICON_HEADER.size
        files = {
            "text": b"not an icon at all",
            "cursor": struct.pack("<HHH", 0, 2, 1) + ok[6:],
            "empty": struct.pack("<HHH", 0, 1, 0),
            "cut list": ok[:entry_at + 10],
            "outside": ok[:entry_at + 12] + struct.pack("<I", len(ok)) + ok[entry_at + 16:],
            "no size": ok[:entry_at + 8] + struct.pack("<I", 0) + ok[entry_at + 12:],
            "jpeg": icons.ico([(16, b"\xff\xd8\xff\xe0" + bytes(60))]),
        }
        paths = {}
        for name, data in files.items():
            paths[name] = os.path.join(self.tmp, name.replace(" ", "_") + ".ico")
            with open(paths[name], "wb") as f:
                f.write(data)
        return paths

    def bad_stubs(self):
        """Copies of the stub whose resource directory points nowhere, or whose root table
        counts more entries than the section holds."""
        pe = sf.Pe(self.stub)
        rva, _ = pe.data_directory(2)
        nowhere, too_many = bytearray(self.stub), bytearray(self.stub)
        struct.pack_into("<I", nowhere, pe.optional_header + 96 + 2 * 8, 0x7FFF0000)
        struct.pack_into("<H", too_many, pe.file_offset(rva) + 14, 0xFFFF)
        paths = {}
        for name, data in (("nowhere", nowhere), ("too many", too_many)):
            paths[name] = os.path.join(self.tmp, name.replace(" ", "_") + ".exe")
            with open(paths[name], "wb") as f:
                f.write(data)
        return paths

    def test_refusals(self):
        bad = self.bad_icons()
        stubs = self.bad_stubs()
        keys = ("ProductName, CompanyName, FileDescription, FileVersion, ProductVersion, "
                "LegalCopyright, OriginalFilename, InternalName, Comments, LegalTrademarks")
        cases = [
            # options, exit code, message after "mksfx: "
            (["--icon", "missing.ico"], 1,
             "cannot read the icon 'missing.ico': No such file or directory"),
            (["--icon", self.tmp], 1, "cannot read the icon '%s': Is a directory" % self.tmp),
            (["--icon", bad["text"]], 1, "the icon '%s' is not an .ico file (no icon header)"
             % bad["text"]),
            (["--icon", bad["cursor"]], 1, "the icon '%s' is not an .ico file (no icon header)"
             % bad["cursor"]),
            (["--icon", bad["empty"]], 1, "the icon '%s' is not an .ico file (it holds no image)"
             % bad["empty"]),
            (["--icon", bad["cut list"]], 1, "the icon '%s' is not an .ico file (its list of "
             "images is cut off)" % bad["cut list"]),
            (["--icon", bad["outside"]], 1, "the icon '%s' is not an .ico file (image 1 of 1 lies "
             "outside the file)" % bad["outside"]),
            (["--icon", bad["no size"]], 1, "the icon '%s' is not an .ico file (image 1 of 1 lies "
             "outside the file)" % bad["no size"]),
            (["--icon", bad["jpeg"]], 1, "the icon '%s' is not an .ico file (image 1 of 1 is "
             "neither a bitmap nor a PNG image)" % bad["jpeg"]),
            (["--icon", ""], 2, "--icon needs a file name (try --help)"),
            (["--icon", self.icon, "--stub", stubs["nowhere"]], 1,
             "stub '%s': its resource directory lies in no section" % stubs["nowhere"]),
            (["--version-info", "ProductName=x", "--stub", stubs["too many"]], 1,
             "stub '%s': its resource directory is damaged (an offset points outside it)"
             % stubs["too many"]),
            (["--version-info", "Version=1"], 2, "--version-info takes KEY=VALUE with a KEY of "
             "%s; not 'Version=1' (try --help)" % keys),
            (["--version-info", "ProductName"], 2, "--version-info takes KEY=VALUE with a KEY of "
             "%s; not 'ProductName' (try --help)" % keys),
            (["--version-info", "CompanyName=A", "--version-info", "CompanyName=B"], 2,
             "--version-info CompanyName is given twice (try --help)"),
            (["--version-info", "CompanyName=\udcff"], 2,
             "--version-info CompanyName is not valid UTF-8 (try --help)"),
        ]
        for options, code, message in cases:
            with self.subTest(options):
                r = self.run_mksfx("-o", self.out, *options, "a.txt")
                self.assertEqual((r.returncode, r.stdout, r.stderr), (code, "", "mksfx: %s\n" % message))
                self.assertFalse(os.path.exists(self.out))


class SevenZipTest(DetailsCase):
    """7-Zip tests the file as a program and as a ZIP archive: everything ends where the
    file ends, with no data after the archive."""

    def test_no_warnings(self):
        wrapped = os.path.join(self.tmp, "wrapped.zip")
        with zipfile.ZipFile(wrapped, "w", zipfile.ZIP_DEFLATED) as z:
            z.writestr("w.txt", "wrapped " * 100)
            z.comment = b"an archive comment"
        with open(os.path.join(self.src, "b.bin"), "wb") as f:
            f.write(os.urandom(777))
        cases = [
            ([], ["a.txt"]),
            (["--store"], ["a.txt", "b.bin"]),
            (["--icon", self.icon, "--version-info", "ProductName=Demo"], ["a.txt"]),
            (["--crc-whole-file", "--dest", "C:\\Demo"], ["a.txt", "b.bin"]),
            (["--zip", wrapped], []),
        ]
        for options, inputs in cases:
            with self.subTest(options):
                self.build(*options, inputs=inputs)
                for kind in ([], ["-tzip"]):
                    r = subprocess.run(["7zz", "t", *kind, self.out], capture_output=True, text=True)
                    output = r.stdout + r.stderr
                    self.assertEqual(r.returncode, 0, output)
                    self.assertIn("Everything is Ok", output)
                    self.assertNotIn("WARNING", output.upper())
                    self.assertNotIn("Tail Size", output)


if __name__ == "__main__":
    unittest.main()
