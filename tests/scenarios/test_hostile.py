"""Hostile archives and faults under Wine. Every archive here is assembled byte by byte, as
an attacker would make it (mksfx mends or refuses some of them), and wrapped into a
self-extractor as it stands. Each run must end with the right text, destroy nothing and
write nothing where it must not: no device, no hidden stream, no entry smuggled into
another entry's data, no file past its declared size, no file another writer holds."""

import os
import struct
import subprocess
import zipfile
import zlib
from dataclasses import dataclass
from pathlib import Path

import harness
import sfxcase
from harness import q, winpath
from sfxcase import TITLE, error_box

sf = sfxcase.sfxfile
OVERWRITE = sf.SFX_OVERWRITE
UTF8_NAME = 0x800          # general-purpose bit 11: the name is UTF-8
STORED, DEFLATED, BZIP2 = 0, 8, 12
DOS_DATE = (40 << 9) | (1 << 5) | 1   # 2020-01-01

# A Western system: ANSI code page 1252. Wine takes the code page from the Unix locale and
# turns Unix file names into Unicode by its character set, which must be UTF-8 for the
# names to be checked here; C.UTF-8 is always installed.
WESTERN = {"LC_ALL": "C.UTF-8"}

UNSAFE = ("Zip contains the file name {}, which leads outside the folder to unzip to - "
          "unzip operation cancelled.")
READ_ERROR = "Error reading {}.  Possible cause: bad disk or file transfer error. <{}>"
WRITE_ERROR = "Error writing to {}.  Possible cause: disk full."
CREATE_FAILED = "Can't create output file: {}"
BAD_METHOD = "Unsupported compression method"
# A UTF-8 name with a character the ANSI code page cannot hold.
NOT_IN_CODE_PAGE = ("Zip contains the file name {}, which cannot be written with the characters "
                    "of this system - unzip operation cancelled.")
# Read-error codes: the next record's signature cut short (a skip past the end of the
# file), a stream that inflates past the entry's declared size.
NO_NEXT_RECORD = 9
TOO_LONG_CODE = 16


def deflate(content):
    packer = zlib.compressobj(9, zlib.DEFLATED, -15)
    return packer.compress(content) + packer.flush()


@dataclass
class Record:
    """One entry as the archive holds it: the stored bytes and every header field, each
    of which a test may set to anything."""
    name: bytes
    data: bytes = b""
    method: int = STORED
    flags: int = 0
    crc: int = 0
    compressed_size: int = None   # default: len(data)
    size: int = 0
    name_length: int = None       # default: len(name)
    descriptor: bytes = b""       # after the data (general-purpose bit 3)

    def fields(self):
        return (20, self.flags, self.method, 0, DOS_DATE, self.crc,
                len(self.data) if self.compressed_size is None else self.compressed_size,
                self.size, len(self.name) if self.name_length is None else self.name_length)

    def local(self):
        return sf.pack_local(*self.fields(), 0) + self.name + self.data + self.descriptor

    def central(self, offset):
        return sf.pack_central(20, *self.fields(), 0, 0, 0, 0, 0, offset) + self.name


def name_bytes(name):
    return name.encode("utf-8") if isinstance(name, str) else name


def stored(name, content, **fields):
    fields.setdefault("crc", zlib.crc32(content))
    fields.setdefault("size", len(content))
    return Record(name_bytes(name), content, STORED, **fields)


def deflated(name, content, **fields):
    fields.setdefault("crc", zlib.crc32(content))
    fields.setdefault("size", len(content))
    return Record(name_bytes(name), deflate(content), DEFLATED, **fields)


def archive(*records):
    """The local records in order, a central directory naming them all, the end record."""
    out, directory = b"", b""
    for record in records:
        directory += record.central(len(out))
        out += record.local()
    return out + directory + sf.pack_end(0, 0, len(records), len(records), len(directory),
                                         len(out), 0)


def files_under(root):
    """Relative path -> bytes of every file under root (folders left out)."""
    return {p.relative_to(root).as_posix(): p.read_bytes()
            for p in sorted(Path(root).rglob("*")) if p.is_file()}


class HostileTest(sfxcase.SfxTest):
    def wrap(self, zip_bytes, flags=0, name="t.exe"):
        return sfxcase.wrap_archive(self.work / name, zip_bytes, flags)

    def unpack(self, exe, dest, script="wait-exit 0", timeout=10, **kwargs):
        """Runs exe -auto DEST under the driver; returns the Result (checked by the caller,
        so that a table can report every failing row)."""
        return harness.run_driver(exe, ["-auto", winpath(dest)], script, timeout=timeout,
                                  **kwargs)

    def expect_error(self, exe, dest, text, like=False, **kwargs):
        check = "text-like" if like else "text"
        result = self.unpack(exe, dest, f"box {q(TITLE)}; {check} {q(text)}; icon error; "
                                        "press OK\nwait-exit 1", **kwargs)
        self.assertPassed(result)
        return result


class RefusedNames(HostileTest):
    """Names that must stop the run before anything of the entry is created: the name a
    reserved device answers to, an NTFS stream, an empty name. The entry before them is
    unpacked; the device (COM2 is mapped to a file of the test) receives nothing. Overwrite
    is on, so that no question stands between the name and the device."""

    NAMES = [
        # reserved device names: any case, with an extension, in a folder
        # (blanks before the extension are dropped: "com2 .txt" is COM2 as well)
        "COM2", "docs/COM2.txt", "com2.TXT", "docs/com2 .txt", "CON", "con.txt", "NUL",
        "sub/nul.dat", "LPT1", "Lpt1.log", "AUX", "prn.x", "CONIN$", "sub/conout$.log",
        "COM9.txt",
        # NTFS alternate data streams
        "a.txt:hidden", "dir/b:c", "c.txt::$DATA",
        # empty names and the folder itself
        "", ".",
    ]

    def setUp(self):
        super().setUp()
        self.serial = self.write("com2-capture", b"")
        link = harness.WINEPREFIX / "dosdevices" / "com2"
        if link.is_symlink():
            self.addCleanup(link.symlink_to, os.readlink(link))
            link.unlink()
        link.symlink_to(self.serial)
        self.addCleanup(link.unlink)

    def test_refused_names(self):
        for name in self.NAMES:
            with self.subTest(name=name):
                case = self.work / f"case{self.NAMES.index(name)}"
                exe = sfxcase.wrap_archive(case / "t.exe", archive(
                    stored("first.txt", b"fine"), stored(name, b"DEVICE DATA " * 10),
                    stored("last.txt", b"never reached")), OVERWRITE)
                dest = case / "dest"
                self.serial.write_bytes(b"")
                result = self.unpack(exe, dest, error_box(UNSAFE.format(name)) +
                                     "\nwait-exit 1")
                self.assertEqual(self.serial.read_bytes(), b"", "written to COM2")
                self.assertPassed(result)
                self.assertEqual(files_under(dest), {"first.txt": b"fine"})
                self.assertEqual(sorted(p.name for p in case.iterdir()), ["dest", "t.exe"])

    def test_name_length_zero_in_a_damaged_header(self):
        # The name's bytes are there, but the header says none: the name is empty.
        exe = self.wrap(archive(stored("first.txt", b"fine"),
                                stored("x.txt", b"data", name_length=0)))
        dest = self.work / "dest"
        self.expect_error(exe, dest, UNSAFE.format(""))
        self.assertEqual(files_under(dest), {"first.txt": b"fine"})


class Walk(HostileTest):
    def test_entry_hidden_in_the_data_of_another_is_not_extracted(self):
        # The deflate stream of real.txt ends early; the rest of its declared data holds a
        # whole local record, at the point where the first block read ends. With
        # bit 3, a data descriptor follows the declared data.
        content = b"the real file\n" * 20
        hidden = stored("smuggled.txt", b"smuggled in").local()
        for with_descriptor in (False, True):
            with self.subTest(descriptor=with_descriptor):
                case = self.work / f"descriptor-{with_descriptor}"
                carrier = deflated("real.txt", content)
                carrier.data += bytes(sf.IO_BLOCK_SIZE - len(carrier.data)) + hidden
                if with_descriptor:
                    carrier.flags |= sf.FLAG_DESCRIPTOR
                    carrier.descriptor = sf.pack_descriptor(carrier.crc, len(carrier.data),
                                                            carrier.size)
                exe = sfxcase.wrap_archive(case / "t.exe", archive(
                    carrier, stored("next.txt", b"the next record")))
                self.assertPassed(self.unpack(exe, case / "dest"))
                self.assertEqual(files_under(case / "dest"), {"real.txt": content,
                                                              "next.txt": b"the next record"})

    def test_huge_compressed_sizes_end_the_run(self):
        # 2 GiB and more: as a signed skip, 2**32 - header size leads back onto the entry's
        # own header, 2**31 before the start of the file. Each must end with a read error,
        # after the next record is looked for past the end of the file.
        for size_name, size_of in (("own header", lambda n: 2**32 - sf.LOCAL_HEADER_SIZE - len(n)),
                                   ("2 GiB", lambda n: 2**31)):
            for kind in ("folder", "declined"):
                with self.subTest(size=size_name, entry=kind):
                    case = self.work / f"{kind}-{size_name.replace(' ', '-')}"
                    name = b"dir/" if kind == "folder" else b"a.txt"
                    exe = sfxcase.wrap_archive(case / "t.exe", archive(
                        Record(name, compressed_size=size_of(name)),
                        stored("after.txt", b"after")))
                    dest = case / "dest"
                    script = ""
                    if kind == "declined":
                        old = self.write(f"{case.name}/dest/a.txt", b"old")
                        question = (f"File {winpath(dest)}\\a.txt already exists.  "
                                    "Overwrite file?")
                        script = f"box {q(TITLE)}; text {q(question)}; press No\n"
                    text = READ_ERROR.format(winpath(case / "t.exe"), NO_NEXT_RECORD)
                    result = self.unpack(exe, dest, script + error_box(text) + "\nwait-exit 1",
                                         timeout=5)
                    self.assertPassed(result)
                    self.assertFalse((dest / "after.txt").exists())
                    if kind == "declined":
                        self.assertEqual(old.read_bytes(), b"old")

    def test_unsupported_method_leaves_the_file_it_would_replace(self):
        dest = self.work / "dest"
        old = self.write("dest/keep.txt", b"precious old contents")
        exe = self.wrap(archive(Record(b"keep.txt", b"BZh9" + bytes(40), BZIP2, crc=0,
                                       size=100)), flags=OVERWRITE)
        self.expect_error(exe, dest, BAD_METHOD)
        self.assertEqual(old.read_bytes(), b"precious old contents")

    def test_stream_longer_than_the_declared_size_is_cut_and_reported(self):
        # Declared 5 bytes with the CRC of all 100,000; declared 1000 with the CRC of the
        # first 1000 (what a writer that stops there has written is then intact); stored
        # data longer than the declared size, which the header alone shows, so that no
        # file is created.
        big = bytes(range(256)) * 400 + b"x" * (1 << 20)
        for make, declared, content, crc_over in ((deflated, 5, big[:100000], big[:100000]),
                                                  (deflated, 1000, big, big[:1000]),
                                                  (stored, 5, big[:100000], big[:5])):
            with self.subTest(method=make.__name__, declared=declared):
                case = self.work / f"{make.__name__}-{declared}"
                exe = sfxcase.wrap_archive(case / "t.exe", archive(
                    make("bomb.bin", content, size=declared, crc=zlib.crc32(crc_over)),
                    stored("after.txt", b"after")))
                dest = case / "dest"
                self.expect_error(exe, dest, READ_ERROR.format(winpath(case / "t.exe"),
                                                               TOO_LONG_CODE))
                if make is stored:
                    self.assertFalse((dest / "bomb.bin").exists())
                else:
                    self.assertLessEqual((dest / "bomb.bin").stat().st_size, declared)
                self.assertFalse((dest / "after.txt").exists())


class Utf8Names(HostileTest):
    """Names flagged UTF-8 come out as the tools that write the flag meant them: in the ANSI
    code page when it holds them, else through the wide file calls, exactly as stored.
    Windows 95 and 98 have no wide calls: there such a name is refused, never
    approximated."""

    # Western letters (code page 1252) and Chinese, Cyrillic and Greek ones (none of them).
    NAMES = {"café.txt": b"caf\xc3\xa9", "中文/说明.txt": "说明".encode(),
             "Привет/мир.txt": "мир".encode(), "Ελληνικά.txt": "Ελληνικά".encode()}

    def source(self):
        root = self.work / "src"
        if not root.exists():
            for name, data in self.NAMES.items():
                self.write(f"src/{name}", data)
        return root

    def by_info_zip(self, out):
        # Info-ZIP zip flags the names as UTF-8 in a UTF-8 locale (not in C.UTF-8).
        subprocess.run(["zip", "-q", "-r", "-D", str(out), *self.top_names()], cwd=self.source(),
                       env=dict(os.environ, **harness.generated_locale()), check=True)

    def by_python(self, out):
        with zipfile.ZipFile(out, "w", zipfile.ZIP_DEFLATED) as z:
            for name in self.NAMES:
                z.write(self.source() / name, name)

    def by_7zip(self, out):
        subprocess.run(["7zz", "a", "-tzip", "-bd", "-bso0", str(out), *self.top_names()],
                       cwd=self.source(), env=dict(os.environ, LC_ALL="C.UTF-8"), check=True)

    def top_names(self):
        return sorted({name.split("/")[0] for name in self.NAMES})

    def test_names_of_three_tools_come_out_exactly(self):
        for tool, make in (("Info-ZIP", self.by_info_zip), ("Python", self.by_python),
                           ("7-Zip", self.by_7zip)):
            with self.subTest(tool=tool):
                case = self.work / tool
                case.mkdir()
                make(case / "a.zip")
                zip_bytes = (case / "a.zip").read_bytes()
                entries = sfxcase.sfxfile.walk(zip_bytes, 0)[0]
                self.assertEqual({e["name"].encode("latin-1").decode(): e["flags"] & UTF8_NAME
                                  for e in entries if not e["name"].endswith("/")},
                                 {name: UTF8_NAME for name in self.NAMES})
                exe = sfxcase.wrap_archive(case / "t.exe", zip_bytes)
                self.assertPassed(self.unpack(exe, case / "dest", unix_env=WESTERN))
                self.assertEqual(files_under(case / "dest"), self.NAMES)

    def test_names_the_code_page_cannot_hold(self):
        # Cyrillic and Chinese have no place in code page 1252, nor have fullwidth full
        # stops and solidus: on the NT family they are the names of the files (a best-fit
        # conversion would have made "../evil.txt" of the last); on Windows 95 the box
        # shows '?' for each of them and the run ends there.
        names = (("Привет.txt", "??????.txt"), ("sub/日本.txt", "sub/??.txt"),
                 ("\uff0e\uff0e\uff0fevil.txt", "???evil.txt"))
        for version in ("nt", "win95"):
            for number, (name, shown) in enumerate(names):
                with self.subTest(version=version, name=name):
                    case = self.work / f"{version}{number}"
                    exe = sfxcase.wrap_archive(case / f"{version}-names.exe", archive(
                        stored("first.txt", b"fine"),
                        stored(name, b"data", flags=UTF8_NAME),
                        stored("last.txt", b"last")))
                    dest = case / "dest" / "inner"
                    if version == "nt":
                        self.assertPassed(self.unpack(exe, dest, unix_env=WESTERN))
                        self.assertEqual(files_under(dest), {"first.txt": b"fine", name: b"data",
                                                             "last.txt": b"last"})
                        continue
                    harness.wine_reg("add", f"HKCU\\Software\\Wine\\AppDefaults\\{exe.name}",
                                     "/v", "Version", "/d", "win95", "/f")
                    self.expect_error(exe, dest, NOT_IN_CODE_PAGE.format(shown), unix_env=WESTERN)
                    self.assertEqual(files_under(case), {exe.name: exe.read_bytes(),
                                                         "dest/inner/first.txt": b"fine"})

    def test_self_extractor_in_a_folder_the_code_page_cannot_name(self):
        exe = sfxcase.wrap_archive(self.work / "Архив" / "t.exe",
                                   archive(stored("a.txt", b"inside")))
        dest = self.work / "dest"
        self.assertPassed(self.unpack(exe, dest, unix_env=WESTERN))
        self.assertEqual(files_under(dest), {"a.txt": b"inside"})


class OutputFaults(HostileTest):
    def test_file_another_writer_holds_is_not_written(self):
        # Another run still writing the same file: it shares reading and writing, as a
        # careless writer would, so only the second run's own sharing can refuse it.
        dest = self.work / "dest"
        held = self.write("dest/big.txt", b"the first run's data")
        exe = self.wrap(archive(stored("big.txt", b"the second run's data\n" * 100)),
                        OVERWRITE)
        self.expect_error(exe, dest, CREATE_FAILED.format(winpath(held)), hold=[held])
        self.assertEqual(held.read_bytes(), b"the first run's data")

    def full_disk(self):
        """Drive T: on a 64 KiB file system (a tmpfs mounted for the test), or else on a
        folder whose big.bin is /dev/full; returns the flags the case needs."""
        small = self.work / "small"
        small.mkdir()
        flags = 0
        mount = subprocess.run(["mount", "-t", "tmpfs", "-o", "size=64k", "tmpfs", str(small)],
                               capture_output=True)
        if mount.returncode == 0:
            self.addCleanup(subprocess.run, ["umount", "-l", str(small)], check=True)
        elif Path("/dev/full").exists():
            (small / "big.bin").symlink_to("/dev/full")
            flags = OVERWRITE
        else:
            self.skipTest("no full disk: mounting a tmpfs failed ("
                          + mount.stderr.decode(errors="replace").strip()
                          + ") and there is no /dev/full")
        drive = harness.WINEPREFIX / "dosdevices" / "t:"
        if drive.is_symlink():
            drive.unlink()
        drive.symlink_to(small)
        self.addCleanup(drive.unlink)
        return flags

    def test_full_disk_names_the_file_and_ends_the_run(self):
        flags = self.full_disk()
        exe = self.wrap(archive(stored("big.bin", os.urandom(200000)),
                                stored("after.txt", b"after")), flags)
        result = harness.run_driver(exe, ["-auto", "T:\\"], error_box(
            WRITE_ERROR.format("T:\\big.bin")) + "\nwait-exit 1")
        self.assertPassed(result)
        self.assertFalse((self.work / "small" / "after.txt").exists())

if __name__ == "__main__":
    harness.main()
