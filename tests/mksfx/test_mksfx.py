#!/usr/bin/env python3
"""Tests of mksfx with the real stub: the layout of the files it writes, byte for byte
where it is fixed; that Info-ZIP unzip accepts, lists and extracts them; wrapping of
archives made by Info-ZIP zip; the refusals with their exact messages; --dump.

Run by CTest as `test_mksfx.py CLASS` with MKSFX (the program) and SFX_STUB (the stub)
in the environment. Fixtures are made at test time in a temporary folder."""
import os
import random
import re
import shutil
import struct
import subprocess
import tempfile
import time
import unittest
import zipfile
import zlib

from mksfxcase import STUB, MksfxTestCase, check_environment
import sfxfile as sf  # noqa: E402
import signing  # noqa: E402

# Local time half an hour off UTC, as a POSIX rule (no time zone database needed): DOS
# times are local, and a whole-hour or zero offset would hide mistakes.
os.environ["TZ"] = "XST-5:30"
time.tzset()


def setUpModule():
    check_environment()


def local_stamp(y, mo, d, h, mi, s):
    return int(time.mktime((y, mo, d, h, mi, s, 0, 0, -1)))


# The fixture tree: relative path, contents (None for a folder), local modification time.
FIXTURE = [
    ("docs", None, (2021, 3, 4, 5, 0, 0)),
    ("docs/empty.txt", b"", (2020, 2, 29, 12, 0, 0)),
    # odd second on the last second of a year: rounds up into the next year
    ("docs/random.bin", random.Random(1).randbytes(4000), (2019, 12, 31, 23, 59, 59)),
    ("docs/readme.txt", b"Read me, and read me again.\n" * 200, (2021, 3, 4, 5, 6, 8)),
    ("docs/sub", None, (2022, 7, 1, 0, 0, 0)),
    ("docs/sub/notes.txt", b"a note\n" * 100, (2022, 7, 1, 0, 0, 1)),
    ("top.txt", b"top\n", (2023, 1, 2, 3, 4, 6)),
]
FILES = {p: c for p, c, _ in FIXTURE if c is not None}
MTIMES = {p: local_stamp(*t) for p, _, t in FIXTURE}
# The entries of `mksfx docs top.txt`, in archive order.
ENTRY_NAMES = ["docs/", "docs/empty.txt", "docs/random.bin", "docs/readme.txt", "docs/sub/",
               "docs/sub/notes.txt", "top.txt"]


def make_fixture(root):
    for path, contents, _ in FIXTURE:
        full = os.path.join(root, path)
        if contents is None:
            os.makedirs(full, exist_ok=True)
        else:
            with open(full, "wb") as f:
                f.write(contents)
    for path, _, _ in reversed(FIXTURE):  # folders last: writing files changes their times
        os.utime(os.path.join(root, path), (MTIMES[path], MTIMES[path]))


def entry_path(name):
    return name.rstrip("/")


def align(value, alignment):
    return (value + alignment - 1) // alignment * alignment


def header_block(dest="", message="", caption="", info=""):
    return b"".join(t.encode() + b"\0" for t in (dest, "", message, caption, info))


class MksfxCase(MksfxTestCase):
    def setUp(self):
        super().setUp()
        make_fixture(self.src)
        with open(STUB, "rb") as f:
            self.stub = f.read()

    def build(self, name, *args, inputs=("docs", "top.txt"), stub=True):
        out = os.path.join(self.tmp, name)
        stub_args = ["--stub", STUB] if stub else []
        r = self.run_mksfx("-o", out, *stub_args, *args, *inputs)
        self.assertEqual((r.returncode, r.stderr), (0, ""), "mksfx %s failed" % (args,))
        with open(out, "rb") as f:
            return out, f.read()

    def run_tool(self, *argv, cwd=None):
        return subprocess.run(list(argv), cwd=cwd or self.tmp, capture_output=True,
                              stdin=subprocess.DEVNULL)

    def assert_unzip_clean(self, exe, password=None):
        """`unzip -t` passes, without the warnings that misplaced offsets give."""
        pw = ["-P", password] if password else []
        r = self.run_tool("unzip", *pw, "-t", exe)
        out = (r.stdout + r.stderr).decode("latin-1")
        self.assertEqual(r.returncode, 0, out)
        self.assertIn("No errors detected", out)
        self.assertNotIn("extra bytes", out.lower())
        self.assertNotIn("warning", out.lower())

    def unzip_listing(self, exe):
        """(name, length) of every entry that `unzip -l` lists, in its order."""
        r = self.run_tool("unzip", "-l", exe)
        self.assertEqual(r.returncode, 0, r.stdout + r.stderr)
        rows = re.findall(r"^\s*(\d+)\s+\d{4}-\d\d-\d\d \d\d:\d\d\s+(.+)$",
                          r.stdout.decode("latin-1"), re.M)
        return [(name, int(length)) for length, name in rows]

    def assert_extracts(self, exe, names, password=None, exact_times=False):
        """unzip reproduces the files' contents and modification times: rounded up to
        even seconds (the DOS time), or exact when the entries keep them otherwise."""
        dest = tempfile.mkdtemp(dir=self.tmp, prefix="x-")
        pw = ["-P", password] if password else []
        r = self.run_tool("unzip", "-q", *pw, exe, "-d", dest)
        self.assertEqual(r.returncode, 0, r.stdout + r.stderr)
        for name in names:
            path = os.path.join(dest, entry_path(name))
            if name.endswith("/"):
                self.assertTrue(os.path.isdir(path), name)
                continue
            with open(path, "rb") as f:
                self.assertEqual(f.read(), FILES[name], name)
            expected = MTIMES[name] if exact_times else (MTIMES[name] + 1) & ~1
            self.assertEqual(int(os.stat(path).st_mtime), expected, name)


class LayoutTest(MksfxCase):
    """The file written: stub copy, section, SfxConfig, header block, ZIP offsets."""

    AFTER = sf.SFX_CRC_AFTER_HEADERS   # the default: signing keeps the self-check working
    CASES = [
        # label, options, header texts, flags, complete, CRC start ("whole", "after", None)
        ("defaults", [], {}, AFTER, 0xFFFF, "after"),
        ("crc after headers", ["--crc-after-headers"], {}, AFTER, 0xFFFF, "after"),
        ("crc whole file", ["--crc-whole-file"], {}, 0, 0xFFFF, "whole"),
        ("no self-check", ["--no-crc"], {}, AFTER, 0xFFFF, None),
        ("no self-check, whole file", ["--no-crc", "--crc-whole-file"], {}, 0, 0xFFFF, None),
        ("switches", ["--auto", "--overwrite", "--title", "--query", "--okcancel"], {},
         AFTER | sf.SFX_AUTO | sf.SFX_OVERWRITE | sf.SFX_TITLE | sf.SFX_STARTUP_QUERY
         | sf.SFX_STARTUP_OKCANCEL, 0xFFFF, "after"),
        ("texts", ["--dest", "C:\\Program Files\\Demo", "--message", "Unpack?\nReally?",
                   "--caption", "Demo Setup", "--info", "Demo 1.0"],
         dict(dest="C:\\Program Files\\Demo", message="Unpack?\nReally?",
              caption="Demo Setup", info="Demo 1.0"), AFTER | sf.SFX_MSGBOX_CAPTION, 0xFFFF,
         "after"),
        ("empty caption", ["--caption", ""], {}, AFTER | sf.SFX_MSGBOX_CAPTION, 0xFFFF, "after"),
        ("raw flags", ["--flags", "1000", "--flags", "0x8001", "--auto"], {},
         AFTER | 0x9001 | sf.SFX_AUTO, 0xFFFF, "after"),
        ("incomplete", ["--incomplete", "--crc-whole-file"], {}, 0, 0, "whole"),
        ("password", ["--password", "pw"], {}, AFTER | sf.SFX_PASSWORD, 0xFFFF, "after"),
        ("stored", ["--store"], {}, AFTER, 0xFFFF, "after"),
    ]

    def test_layout(self):
        for label, options, texts, flags, complete, crc_start in self.CASES:
            with self.subTest(label):
                _, data = self.build(label.replace(" ", "_") + ".exe", *options)
                self.check_layout(data, header_block(**texts), flags, complete, crc_start)

    def check_layout(self, data, header, flags, complete, crc_start):
        stub = self.stub
        pe0, pe = sf.Pe(stub), sf.Pe(data)
        marker = stub.find(sf.SFX_MARKER)

        # The stub is copied unchanged but for the section count, SizeOfImage, the new
        # section header and the fields of SfxConfig after its marker.
        section_header = sf.PE_SECTION_HEADER_SIZE
        written = [(pe0.nsections_offset, 2), (pe0.size_of_image_offset, 4),
                   (pe0.lfanew + sf.PE_CHECKSUM_OFFSET, 4),
                   (pe0.section_table + section_header * pe0.nsections, section_header),
                   (marker + len(sf.SFX_MARKER), sf.CONFIG_SIZE - len(sf.SFX_MARKER))]
        copy, original = bytearray(data[:len(stub)]), bytearray(stub)
        for off, size in written:
            copy[off:off + size] = original[off:off + size] = bytes(size)
        self.assertEqual(copy, original, "stub bytes changed outside the written fields")

        # The new last section.
        self.assertEqual(pe.nsections, pe0.nsections + 1)
        sec = pe.sections[-1]
        self.assertEqual(sec["name"], b"_tarvik_")
        self.assertEqual(sec["chars"], 0x42000040)   # initialised data, discardable, readable
        self.assertEqual(sec["raw_ptr"] % 512, 0)
        self.assertEqual(sec["raw_size"] % 512, 0)
        self.assertEqual(sec["raw_ptr"], align(len(stub), 512))
        self.assertEqual(len(data), sec["raw_ptr"] + sec["raw_size"])
        self.assertEqual(sec["raw_size"], align(sec["vsize"], 512))
        last_end = max(s["va"] + max(s["vsize"], s["raw_size"]) for s in pe0.sections)
        self.assertEqual(sec["va"], align(last_end, pe0.section_alignment))
        self.assertEqual(pe.size_of_image, align(sec["va"] + sec["vsize"], pe0.section_alignment))
        self.assertGreater(pe.size_of_image, pe0.size_of_image)

        # SfxConfig.
        self.assertEqual(data.count(sf.SFX_MARKER), 1)
        cfg = sf.config(data)
        self.assertEqual(cfg["offset"], marker)
        self.assertEqual(cfg["header_block_offset"], sec["raw_ptr"])
        self.assertEqual(cfg["zip_data_offset"], sec["raw_ptr"] + len(header))
        self.assertEqual(data[cfg["header_block_offset"]:cfg["zip_data_offset"]], header)
        self.assertEqual(cfg["flags"], flags)
        self.assertEqual(cfg["complete"], complete)
        self.assertEqual(cfg["expected_entry_point"], pe0.entry_point)
        self.assertEqual(pe.entry_point, pe0.entry_point)
        for field in ("reserved1", "reserved2", "reserved3"):
            self.assertEqual(cfg[field], bytes(len(cfg[field])), field)

        # The ZIP archive, walked from its first local header like the stub walks it; its
        # offsets count from the start of the file.
        locals_, centrals, end = sf.walk(data, cfg["zip_data_offset"])
        self.assertEqual(cfg["end_record_offset"], end["offset"])
        self.assertEqual([e["name"] for e in locals_], ENTRY_NAMES)
        self.assertEqual([e["name"] for e in centrals], ENTRY_NAMES)
        self.assertEqual(end["cd_offset"], centrals[0]["offset"])
        self.assertEqual(end["cd_size"], end["offset"] - centrals[0]["offset"])
        self.assertEqual((end["entries"], end["entries_on_disk"], end["disk"], end["cd_disk"]),
                         (len(ENTRY_NAMES), len(ENTRY_NAMES), 0, 0))
        self.assertEqual([c["local_offset"] for c in centrals], [e["offset"] for e in locals_])
        raw_end = sec["raw_ptr"] + sec["vsize"]
        self.assertEqual(end["offset"] + sf.END_RECORD_SIZE + end["comment_length"], raw_end)
        self.assertEqual(data[raw_end:], bytes(len(data) - raw_end), "padding is not zero")
        self.assertEqual(cfg["total_size"], sum(len(c) for c in FILES.values()))

        # The PE checksum, unless the self-check covers the headers that hold it.
        self.assertEqual(pe.checksum, 0 if crc_start == "whole" else sf.pe_checksum(data))

        # The stub CRC, recomputed independently.
        if crc_start is None:
            self.assertEqual(cfg["stub_crc"], 0)
        else:
            other = sf.SFX_CRC_AFTER_HEADERS if crc_start == "whole" else 0
            self.assertEqual(cfg["stub_crc"], sf.stub_crc(data, flags, cfg["zip_data_offset"]))
            self.assertNotEqual(cfg["stub_crc"], sf.stub_crc(data, other, cfg["zip_data_offset"]))

    def test_crc_covers_the_right_stretch(self):
        # Changing a byte inside the covered stretch changes the recomputed CRC; with
        # SFX_CRC_AFTER_HEADERS a PE header byte (the time stamp) is outside it.
        for options, flags, inside in ((["--crc-whole-file"], 0, True),
                                       ([], sf.SFX_CRC_AFTER_HEADERS, False)):
            with self.subTest(options):
                _, data = self.build("crc.exe", *options)
                cfg = sf.config(data)
                changed = bytearray(data)
                changed[sf.Pe(data).lfanew + sf.PE_TIME_DATE_STAMP_OFFSET] ^= 0xFF
                same = sf.stub_crc(bytes(changed), flags, cfg["zip_data_offset"]) == cfg["stub_crc"]
                self.assertEqual(same, not inside)

    def test_default_stub_is_the_built_one(self):
        _, with_stub = self.build("a.exe")
        _, default = self.build("b.exe", stub=False)
        self.assertEqual(default, with_stub)

    def test_limits_are_accepted(self):
        name = "n" * 196 + ".txt"  # a 200-byte entry name
        with open(os.path.join(self.src, name), "wb") as f:
            f.write(b"x")
        cases = [
            ("dest 260", ["--dest", "d" * 260], dict(dest="d" * 260)),
            ("message 513", ["--message", "m" * 513], dict(message="m" * 513)),
            ("caption 64", ["--caption", "c" * 64], dict(caption="c" * 64)),
            ("info 511", ["--info", "i" * 511], dict(info="i" * 511)),
            ("block 1256", ["--dest", "d" * 260, "--message", "m" * 513, "--caption", "c" * 64,
                            "--info", "i" * 414],
             dict(dest="d" * 260, message="m" * 513, caption="c" * 64, info="i" * 414)),
        ]
        for label, options, texts in cases:
            with self.subTest(label):
                _, data = self.build("limit.exe", *options, inputs=(name,))
                cfg = sf.config(data)
                block = data[cfg["header_block_offset"]:cfg["zip_data_offset"]]
                self.assertEqual(block, header_block(**texts))
                locals_, _, _ = sf.walk(data, cfg["zip_data_offset"])
                self.assertEqual([e["name"] for e in locals_], [name])
        self.assertEqual(len(header_block(**cases[-1][2])), 1256)

    def test_empty_archive(self):
        _, data = self.build("empty.exe", inputs=())
        cfg = sf.config(data)
        locals_, centrals, end = sf.walk(data, cfg["zip_data_offset"])
        self.assertEqual((locals_, centrals), ([], []))
        self.assertEqual(end["offset"], cfg["zip_data_offset"])
        self.assertEqual((end["cd_offset"], end["cd_size"], end["entries"]),
                         (cfg["zip_data_offset"], 0, 0))
        self.assertEqual((cfg["end_record_offset"], cfg["total_size"]), (end["offset"], 0))


class UnzipTest(MksfxCase):
    """Info-ZIP unzip reads what mksfx writes; entry fields are those of the files."""

    def test_unzip_tests_and_lists(self):
        for options in ([], ["--store"], ["--level", "1"], ["--crc-after-headers", "--auto"]):
            with self.subTest(options):
                exe, _ = self.build("t.exe", *options)
                self.assert_unzip_clean(exe)
                self.assertEqual(self.unzip_listing(exe),
                                 [(n, len(FILES.get(n, b""))) for n in ENTRY_NAMES])

    def test_extraction_reproduces_files_and_times(self):
        for options in ([], ["--store"]):
            with self.subTest(options):
                exe, _ = self.build("x.exe", *options)
                self.assert_extracts(exe, ENTRY_NAMES)

    def test_entry_fields(self):
        # method: deflated when that makes the file smaller, else stored
        methods = {"docs/": 0, "docs/empty.txt": 0, "docs/random.bin": 0, "docs/readme.txt": 8,
                   "docs/sub/": 0, "docs/sub/notes.txt": 8, "top.txt": 0}
        for options, expect in (([], methods), (["--store"], dict.fromkeys(methods, 0))):
            with self.subTest(options):
                _, data = self.build("f.exe", *options)
                locals_, centrals, _ = sf.walk(data, sf.config(data)["zip_data_offset"])
                for loc, cen in zip(locals_, centrals):
                    name = loc["name"]
                    contents = FILES.get(name, b"")
                    stored = sf.inflate_raw(loc["data"]) if loc["method"] == 8 else loc["data"]
                    date, dtime = sf.dos_date_time(MTIMES[entry_path(name)], time.localtime)
                    self.assertEqual(
                        (loc["version_needed"], loc["flags"], loc["method"], loc["dos_date"],
                         loc["dos_time"], loc["crc"], loc["uncompressed_size"], loc["extra_length"],
                         stored),
                        (20, 0, expect[name], date, dtime, zlib.crc32(contents), len(contents), 0,
                         contents), name)
                    self.assertEqual(loc["compressed_size"], len(loc["data"]))
                    for field in ("flags", "method", "dos_date", "dos_time", "crc",
                                  "compressed_size", "uncompressed_size", "name"):
                        self.assertEqual(cen[field], loc[field], (name, field))
                    self.assertEqual((cen["version_needed"], cen["disk_start"]), (20, 0))
                    self.assertEqual(bool(cen["external_attr"] & 0x10), name.endswith("/"), name)
        # 2019-12-31 23:59:59 rounds up to 2020-01-01 00:00:00
        random_bin = [e for e in locals_ if e["name"] == "docs/random.bin"][0]
        self.assertEqual((random_bin["dos_date"], random_bin["dos_time"]),
                         (40 << 9 | 1 << 5 | 1, 0))

    def test_output_inside_an_input_folder_is_left_out(self):
        out = os.path.join(self.src, "docs", "self.exe")
        for attempt in ("first", "second, over the first"):
            with self.subTest(attempt):
                r = self.run_mksfx("-o", out, "--stub", STUB, "docs", "top.txt")
                self.assertEqual((r.returncode, r.stderr), (0, ""))
                with open(out, "rb") as f:
                    data = f.read()
                names = [e["name"] for e in sf.walk(data, sf.config(data)["zip_data_offset"])[0]]
                self.assertEqual(names, ENTRY_NAMES)

    def test_names_as_zip_names_them(self):
        abs_top = os.path.join(self.src, "top.txt")
        cases = [
            ("src", ["docs"]),
            ("src", ["docs/"]),
            ("src", ["./docs/sub", "top.txt"]),
            ("src", ["docs/sub/notes.txt", "docs/readme.txt"]),
            ("src/docs", ["."]),
            ("src/docs", ["sub", "./empty.txt"]),
            ("src", [abs_top]),
        ]
        for i, (where, args) in enumerate(cases):
            with self.subTest(args):
                cwd = os.path.join(self.tmp, where)
                out = os.path.join(self.tmp, "names%d.exe" % i)
                reference = os.path.join(self.tmp, "names%d.zip" % i)
                r = self.run_mksfx("-o", out, "--stub", STUB, *args, cwd=cwd)
                self.assertEqual((r.returncode, r.stderr), (0, ""))
                r = self.run_tool("zip", "-q", "-r", reference, *args, cwd=cwd)
                self.assertEqual(r.returncode, 0, r.stderr)
                with zipfile.ZipFile(reference) as z:
                    expected = sorted(z.namelist())
                with open(out, "rb") as f:
                    data = f.read()
                names = [e["name"] for e in sf.walk(data, sf.config(data)["zip_data_offset"])[0]]
                self.assertEqual(sorted(names), expected)
                for n, name in enumerate(names):  # every folder before its contents
                    bare = name.rstrip("/")
                    folder = bare.rsplit("/", 1)[0] + "/" if "/" in bare else None
                    if folder in names:
                        self.assertLess(names.index(folder), n, name)


class PasswordTest(MksfxCase):
    """--password: traditional encryption of every file entry."""

    PASSWORD = "s3cret pw"

    def test_entries_are_encrypted(self):
        _, data = self.build("p.exe", "--password", self.PASSWORD)
        cfg = sf.config(data)
        self.assertEqual(cfg["flags"], sf.SFX_PASSWORD | sf.SFX_CRC_AFTER_HEADERS)
        locals_, centrals, _ = sf.walk(data, cfg["zip_data_offset"])
        self.assertEqual([e["name"] for e in locals_], ENTRY_NAMES)
        for loc, cen in zip(locals_, centrals):
            name = loc["name"]
            with self.subTest(name):
                self.assertEqual(cen["flags"], loc["flags"])
                if name.endswith("/"):
                    self.assertEqual((loc["flags"], loc["compressed_size"]), (0, 0))
                    continue
                self.assertEqual(loc["flags"], 1)  # encrypted, no data descriptor
                plain = sf.zip_decrypt(self.PASSWORD.encode(), loc["data"])
                self.assertEqual(plain[11], loc["crc"] >> 24, "check byte")
                body = plain[12:]
                contents = sf.inflate_raw(body) if loc["method"] == 8 else body
                self.assertEqual(contents, FILES[name])
                self.assertEqual(loc["crc"], zlib.crc32(FILES[name]))

    def test_headers_are_random(self):
        _, a = self.build("a.exe", "--password", self.PASSWORD)
        _, b = self.build("b.exe", "--password", self.PASSWORD)
        la = sf.walk(a, sf.config(a)["zip_data_offset"])[0]
        lb = sf.walk(b, sf.config(b)["zip_data_offset"])[0]
        self.assertNotEqual([e["data"][:11] for e in la if e["flags"]],
                            [e["data"][:11] for e in lb if e["flags"]])

    def test_unzip_decrypts(self):
        exe, _ = self.build("p.exe", "--password", self.PASSWORD)
        self.assert_unzip_clean(exe, self.PASSWORD)
        self.assert_extracts(exe, ENTRY_NAMES, self.PASSWORD)
        r = self.run_tool("unzip", "-P", "wrong", "-t", exe)
        self.assertNotEqual(r.returncode, 0)
        self.assertIn(b"incorrect password", r.stdout + r.stderr)


def zip_parts(path):
    """For each entry of an archive: its ZipInfo, its local header fields and its
    compressed data, read at the local header offsets of the central directory."""
    with open(path, "rb") as f:
        data = f.read()
    parts = []
    with zipfile.ZipFile(path) as z:
        for info in z.infolist():
            at = info.header_offset  # zipfile counts data in front of the archive in
            assert data[at:at + 4] == sf.SIG_LOCAL
            loc = sf.local_fields(data, at)
            start = at + sf.LOCAL_HEADER_SIZE + loc["name_length"] + loc["extra_length"]
            parts.append((info, loc, data[start:start + info.compress_size]))
        return parts, z.comment


class WrapTest(MksfxCase):
    """--zip: archives made by Info-ZIP zip, rebased into the self-extractor."""

    # label, shell command run in the fixture folder to make {a}, password, whether the
    # archive was written to a pipe: data descriptors and zeros in the local headers
    CASES = [
        ("stored", "zip -q -r -0 {a} docs top.txt", None, False),
        ("deflated", "zip -q -r {a} docs top.txt", None, False),
        ("encrypted", "zip -q -r -P pw {a} docs top.txt", "pw", False),
        ("pipe", "zip -q -r - docs top.txt | cat > {a}", None, True),
        ("pipe encrypted", "zip -q -r -P pw - docs top.txt | cat > {a}", "pw", True),
        ("comment", "zip -q -r {a} docs top.txt && echo 'the comment' | zip -q -z {a}", None,
         False),
        ("data in front", "zip -q -r {a}.in docs top.txt && (head -c 1000 /dev/zero; cat {a}.in) > {a}",
         None, False),
    ]

    def test_wrap(self):
        for label, command, password, piped in self.CASES:
            with self.subTest(label):
                archive = os.path.join(self.tmp, label.replace(" ", "_") + ".zip")
                subprocess.run(command.format(a=archive), shell=True, check=True, cwd=self.src)
                exe, data = self.build(label.replace(" ", "_") + ".exe", "--zip", archive, inputs=())
                self.check_wrap(archive, data, password, piped)
                self.assert_unzip_clean(exe, password)
                self.assertEqual(sorted(self.unzip_listing(exe)),  # zip takes folder order
                                 [(n, len(FILES.get(n, b""))) for n in ENTRY_NAMES])
                # zip keeps the exact time in an extra field, which unzip prefers
                self.assert_extracts(exe, ENTRY_NAMES, password, exact_times=True)

    def check_wrap(self, archive, data, password, piped):
        parts, comment = zip_parts(archive)
        cfg = sf.config(data)
        self.assertEqual(bool(cfg["flags"] & sf.SFX_PASSWORD), password is not None)
        self.assertEqual(cfg["flags"] & ~sf.SFX_PASSWORD, sf.SFX_CRC_AFTER_HEADERS)
        self.assertEqual(cfg["stub_crc"], sf.stub_crc(data, cfg["flags"], cfg["zip_data_offset"]))
        locals_, centrals, end = sf.walk(data, cfg["zip_data_offset"])
        self.assertEqual(cfg["end_record_offset"], end["offset"])
        self.assertEqual(end["cd_offset"], centrals[0]["offset"])
        self.assertEqual(end["cd_size"], end["offset"] - centrals[0]["offset"])
        self.assertEqual(end["comment"], comment)
        self.assertEqual(cfg["total_size"], sum(i.file_size for i, _, _ in parts))
        self.assertEqual(locals_[0]["offset"], cfg["zip_data_offset"])
        self.assertEqual([c["local_offset"] for c in centrals], [e["offset"] for e in locals_])
        self.assertEqual([c["name"] for c in centrals], [i.filename for i, _, _ in parts])
        if piped:  # the archive needs mending: no compressed sizes in its local headers
            self.assertTrue(all(loc["flags"] & 8 and loc["compressed_size"] == 0
                                for i, loc, _ in parts if not i.is_dir()))
        for loc, cen, (info, source_loc, source_data) in zip(locals_, centrals, parts):
            with self.subTest(info.filename):
                self.assertEqual(loc["name"], info.filename)
                self.assertEqual(loc["flags"], source_loc["flags"])  # bit 3 stays
                self.assertEqual(bool(loc["flags"] & 1), password is not None and not info.is_dir())
                self.assertEqual((loc["crc"], loc["compressed_size"], loc["uncompressed_size"]),
                                 (info.CRC, info.compress_size, info.file_size))
                self.assertEqual((cen["crc"], cen["compressed_size"], cen["uncompressed_size"]),
                                 (info.CRC, info.compress_size, info.file_size))
                self.assertEqual(loc["data"], source_data)
                if loc["flags"] & 8:
                    self.assertEqual(loc["descriptor"], sf.pack_descriptor(
                        info.CRC, info.compress_size, info.file_size))

    def test_descriptor_without_signature(self):
        # A stored entry with bit 3 and a 12-byte data descriptor (no signature), as the
        # format allows: written back with zeros mended and the 16-byte descriptor.
        contents = b"hello, descriptor\n"
        crc, name = zlib.crc32(contents), b"d.txt"
        local = sf.pack_local(20, 8, 0, 0x6000, 0x5821, 0, 0, 0, len(name), 0) + name + contents
        local += struct.pack(sf.DESCRIPTOR_FORMAT, crc, len(contents), len(contents))
        central = sf.pack_central(20, 20, 8, 0, 0x6000, 0x5821, crc, len(contents),
                                  len(contents), len(name), 0, 0, 0, 0, 0, 0) + name
        end = sf.pack_end(0, 0, 1, 1, len(central), len(local), 0)
        archive = os.path.join(self.tmp, "d12.zip")
        with open(archive, "wb") as f:
            f.write(local + central + end)
        exe, data = self.build("d12.exe", "--zip", archive, inputs=())
        locals_, centrals, _ = sf.walk(data, sf.config(data)["zip_data_offset"])
        self.assertEqual([(e["name"], e["flags"], e["crc"], e["compressed_size"], e["data"],
                           e["descriptor"]) for e in locals_],
                         [("d.txt", 8, crc, len(contents), contents,
                           sf.pack_descriptor(crc, len(contents), len(contents)))])
        self.assertEqual(centrals[0]["local_offset"], locals_[0]["offset"])
        self.assert_unzip_clean(exe)

    def test_wrap_of_an_empty_archive(self):
        archive = os.path.join(self.tmp, "empty.zip")
        zipfile.ZipFile(archive, "w").close()
        _, data = self.build("empty.exe", "--zip", archive, inputs=())
        cfg = sf.config(data)
        locals_, centrals, end = sf.walk(data, cfg["zip_data_offset"])
        self.assertEqual((locals_, centrals, end["entries"]), ([], [], 0))
        self.assertEqual((end["offset"], end["cd_offset"]), (cfg["zip_data_offset"],) * 2)
        self.assertEqual((cfg["end_record_offset"], cfg["total_size"]), (end["offset"], 0))


class RefusalTest(MksfxCase):
    """Every refusal: its one-line message, a non-zero exit, and no output file."""

    def make_stubs(self):
        """Damaged copies of the stub, by name."""
        stubs = os.path.join(self.tmp, "stubs")
        os.mkdir(stubs)
        pe = sf.Pe(self.stub)
        marker = self.stub.find(sf.SFX_MARKER)

        def patched(name, changes, extra=b""):
            data = bytearray(self.stub)
            for off, value in changes:
                data[off:off + len(value)] = value
            path = os.path.join(stubs, name)
            with open(path, "wb") as f:
                f.write(bytes(data) + extra)
            return path

        # NT headers and section table moved up so that less than one section header
        # (40 bytes) of space is left in front of the first section's raw data
        size = sf.PE_NT_HEADERS_SIZE + sf.PE_SECTION_HEADER_SIZE * pe.nsections
        first_raw = min(s["raw_ptr"] for s in pe.sections if s["raw_size"])
        moved = first_raw - size - 20
        no_room = bytearray(self.stub)
        no_room[pe.lfanew:pe.lfanew + size] = bytes(size)
        no_room[moved:moved + size] = self.stub[pe.lfanew:pe.lfanew + size]
        struct.pack_into("<I", no_room, sf.PE_LFANEW_OFFSET, moved)
        sf.Pe(bytes(no_room))  # still a readable PE file

        text = os.path.join(stubs, "text.exe")
        with open(text, "wb") as f:
            f.write(b"not a program" + sf.SFX_MARKER + bytes(sf.CONFIG_SIZE))
        return {
            "missing": os.path.join(stubs, "missing.exe"),
            "folder": stubs,
            "text": text,
            "no marker": patched("no_marker.exe", [(marker, b"\0" * 8)]),
            "two markers": patched("two_markers.exe", [], sf.SFX_MARKER + bytes(sf.CONFIG_SIZE)),
            "no PE signature": patched("no_pe.exe", [(pe.lfanew, b"NE\0\0")]),
            "amd64": patched("amd64.exe", [(pe.lfanew + 4, struct.pack("<H", 0x8664))]),
            "PE32+": patched("pe32plus.exe", [(pe.lfanew + 24, struct.pack("<H", 0x20B))]),
            "no room": patched("no_room.exe", [(0, bytes(no_room))]),
        }

    def make_archives(self):
        """Archives that --zip refuses, by name."""
        a = {}
        for name, command in (("zip64", "zip -q -fz {a} top.txt"),
                              ("split", "head -c 200000 /dev/urandom > big.bin && "
                                        "zip -q -s 64k {a} big.bin top.txt && rm big.bin")):
            a[name] = os.path.join(self.tmp, name + ".zip")
            subprocess.run(command.format(a=a[name]), shell=True, check=True, cwd=self.src)
        a["bzip2"] = os.path.join(self.tmp, "bzip2.zip")
        with zipfile.ZipFile(a["bzip2"], "w", zipfile.ZIP_BZIP2) as z:
            z.writestr("f.txt", "text " * 100)
        a["long name"] = os.path.join(self.tmp, "long.zip")
        with zipfile.ZipFile(a["long name"], "w") as z:
            z.writestr("n" * 201, "x")
        a["strong"] = os.path.join(self.tmp, "strong.zip")
        with zipfile.ZipFile(a["strong"], "w") as z:
            z.writestr("s.txt", "x")
        with open(a["strong"], "r+b") as f:
            data = bytearray(f.read())
            data[6] |= 0x40  # flag bit 6, strong encryption, in the local header
            data[data.find(sf.SIG_CENTRAL) + 8] |= 0x40  # and in the central header
            f.seek(0)
            f.write(data)
        a["no local header"] = os.path.join(self.tmp, "nolocal.zip")
        with zipfile.ZipFile(a["no local header"], "w") as z:
            z.writestr("f.txt", "x")
        with open(a["no local header"], "r+b") as f:
            f.write(b"XXXX")  # over the first local header's signature
        a["text"] = os.path.join(self.tmp, "text.zip")
        with open(a["text"], "wb") as f:
            f.write(b"just some text, no archive\n" * 10)
        a["missing"] = os.path.join(self.tmp, "missing.zip")
        return a

    def make_hostile_archives(self):
        """Archives whose records disagree with each other, or whose entries the stub
        cannot take, by name."""
        a = {}

        def patched(name, build, patch):
            path = os.path.join(self.tmp, name + ".zip")
            with zipfile.ZipFile(path, "w") as z:
                build(z)
            with open(path, "r+b") as f:
                data = bytearray(f.read())
                patch(data)
                f.seek(0)
                f.write(data)
                f.truncate()
            a[name] = path

        def three(z):
            for n in ("a.txt", "b.txt", "c.txt"):
                z.writestr(n, n * 10)

        def end_at(data):
            return data.rfind(sf.SIG_END)

        def count_one(data):  # the end record counts 1 entry of 3
            struct.pack_into("<HH", data, end_at(data) + 8, 1, 1)
        patched("count", three, count_one)

        def short_directory(data):  # the directory size covers the last two headers only
            first = data.find(sf.SIG_CENTRAL)
            second = data.find(sf.SIG_CENTRAL, first + 4)
            end = end_at(data)
            struct.pack_into("<II", data, end + 12, end - second, second)
        patched("short directory", three, short_directory)

        def renamed_local(data):  # the local header of b.txt names it x.txt
            at = data.find(b"b.txt")
            data[at:at + 5] = b"x.txt"
        patched("local name", three, renamed_local)

        def local_crc(data):  # the local header of a.txt holds another CRC-32
            data[14] ^= 0xFF
        patched("local crc", three, local_crc)

        def moved_offset(data):  # the central header of c.txt points past the data
            central = data.rfind(sf.SIG_CENTRAL)
            struct.pack_into("<I", data, central + sf.CENTRAL_LOCAL_OFFSET_OFFSET,
                             data.find(sf.SIG_CENTRAL) - 10)
        patched("offset", three, moved_offset)

        def aes(data):  # method 99 in both headers
            struct.pack_into("<H", data, 8, 99)
            struct.pack_into("<H", data, data.find(sf.SIG_CENTRAL) + 10, 99)
        patched("aes", lambda z: z.writestr("s.txt", "secret"), aes)

        def not_utf8(data):  # flag bit 11 on a name that is not UTF-8
            for at in (0, data.find(sf.SIG_CENTRAL) + 2):
                struct.pack_into("<H", data, at + 6, 0x800)
            for at in (sf.LOCAL_HEADER_SIZE, data.find(sf.SIG_CENTRAL) + sf.CENTRAL_HEADER_SIZE):
                data[at] = 0xFF
        patched("not utf8", lambda z: z.writestr("u.txt", "x"), not_utf8)

        # b.txt's local record lies inside a.txt's data
        inner = self.local_record(b"b.txt", b"hidden")
        outer = self.local_record(b"a.txt", inner)
        central = self.central_record(b"a.txt", inner, 0) + self.central_record(
            b"b.txt", b"hidden", sf.LOCAL_HEADER_SIZE + len(b"a.txt"))
        path = os.path.join(self.tmp, "overlap.zip")
        with open(path, "wb") as f:
            f.write(outer + central + sf.pack_end(0, 0, 2, 2, len(central), len(outer), 0))
        a["overlap"] = path

        # b.txt's local record starts inside a.txt's data descriptor (CRC-32 and sizes, no
        # signature), after its CRC-32
        data = b"described"
        described = sf.pack_local(20, 8, 0, 0, 0x5821, zlib.crc32(data), len(data), len(data),
                                  5, 0) + b"a.txt" + data + struct.pack("<I", zlib.crc32(data))
        inner = self.local_record(b"b.txt", b"x")
        central = (sf.pack_central(20, 20, 8, 0, 0, 0x5821, zlib.crc32(data), len(data), len(data),
                                   5, 0, 0, 0, 0, 0, 0) + b"a.txt" +
                   self.central_record(b"b.txt", b"x", len(described)))
        path = os.path.join(self.tmp, "descriptor overlap.zip")
        with open(path, "wb") as f:
            f.write(described + inner + central +
                    sf.pack_end(0, 0, 2, 2, len(central), len(described + inner), 0))
        a["descriptor overlap"] = path

        # names of the code page (no UTF-8 flag): superscript digits are one byte
        for label, name in (("code page port", b"com\xb2.txt"), ("code page lpt", b"LPT\xb3.dat")):
            record = self.local_record(name, b"x")
            directory = self.central_record(name, b"x", 0)
            path = os.path.join(self.tmp, label + ".zip")
            with open(path, "wb") as f:
                f.write(record + directory + sf.pack_end(0, 0, 1, 1, len(directory), len(record), 0))
            a[label] = path

        path = os.path.join(self.tmp, "case.zip")
        with zipfile.ZipFile(path, "w") as z:
            z.writestr("A.txt", "first")
            z.writestr("a.TXT", "second")
        a["case"] = path
        path = os.path.join(self.tmp, "emoji.zip")
        with zipfile.ZipFile(path, "w") as z:   # flag bit 11 and a four-byte sequence
            z.writestr("smile\U0001F600.txt", "x")
        a["emoji"] = path

        for label, name in (("device", "docs/NUL.txt"), ("colon", "a:b.txt"),
                            ("backslash", "back\\slash.txt")):
            path = os.path.join(self.tmp, label + ".zip")
            with zipfile.ZipFile(path, "w") as z:
                z.writestr(zipfile.ZipInfo(name), "x")
            a[label] = path
        return a

    @staticmethod
    def local_record(name, data):
        return sf.pack_local(20, 0, 0, 0, 0x5821, zlib.crc32(data), len(data), len(data),
                             len(name), 0) + name + data

    @staticmethod
    def central_record(name, data, offset):
        return sf.pack_central(20, 20, 0, 0, 0, 0x5821, zlib.crc32(data), len(data), len(data),
                               len(name), 0, 0, 0, 0, 0, offset) + name

    def make_bad_names(self):
        """Files whose names Windows cannot create or the stub refuses, under bad/."""
        bad = os.path.join(self.src, "bad")
        os.mkdir(bad)
        names = ["NUL.txt", "con", "lpt1.tar.gz", "Com9 .log", "com0.dat", "Lpt\u00b2.txt",
                 "a:b.txt", "back\\slash.txt",
                 "q?.txt", "x<y", "p|q", "star*", 'say"hi"', "ctl\x01.txt", "trail.",
                 "space ", "...", "tab\t"]
        for name in names:
            with open(os.path.join(bad, name), "wb") as f:
                f.write(b"x")
        with open(os.path.join(bad.encode(), b"latin\xe9.txt"), "wb") as f:
            f.write(b"x")
        os.mkdir(os.path.join(self.src, "case"))
        for name in ("Case.txt", "case.txt"):
            with open(os.path.join(self.src, "case", name), "wb") as f:
                f.write(b"x")

    def snapshot(self):
        """Every file under the temporary folder: contents (or, for large and sparse
        files, size and inode), to show that a refusal changed none."""
        state = {}
        for root, dirs, files in os.walk(self.tmp):
            for name in files + dirs:
                path = os.path.join(root, name)
                st = os.lstat(path)
                if os.path.isfile(path) and not os.path.islink(path) and st.st_size < 1 << 20:
                    with open(path, "rb") as f:
                        state[path] = f.read()
                else:
                    state[path] = (st.st_mode, st.st_size, st.st_ino)
        return state

    def image_limit(self):
        """The largest file offset at which the archive of a self-extractor may end: its
        image must end at or below 0x7D000000 (measured under Wine)."""
        pe = sf.Pe(self.stub)
        end = max([align(pe.size_of_headers, pe.section_alignment)] +
                  [s["va"] + max(s["vsize"], s["raw_size"]) for s in pe.sections])
        return align(len(self.stub), 512) + 0x7D000000 - pe.image_base - align(end, pe.section_alignment)

    def make_large_inputs(self):
        """Sparse files: an archive whose self-extractor Windows could not load, and a
        file that needs ZIP64."""
        data_size = 2_100_000_000
        name = b"big.bin"
        path = os.path.join(self.tmp, "huge.zip")
        with open(path, "wb") as f:
            f.write(sf.pack_local(20, 0, 0, 0, 0x5821, 0, data_size, data_size, len(name), 0)
                    + name)
            f.seek(sf.LOCAL_HEADER_SIZE + len(name) + data_size)
            central = sf.pack_central(20, 20, 0, 0, 0, 0x5821, 0, data_size, data_size,
                                      len(name), 0, 0, 0, 0, 0, 0) + name
            f.write(central + sf.pack_end(0, 0, 1, 1, len(central),
                                          sf.LOCAL_HEADER_SIZE + len(name) + data_size, 0))
        four_gib = os.path.join(self.src, "four.bin")
        with open(four_gib, "wb") as f:
            f.truncate(1 << 32)
        return path

    def test_refusals(self):
        stubs = self.make_stubs()
        zips = self.make_archives()
        hostile = self.make_hostile_archives()
        self.make_bad_names()
        huge = self.make_large_inputs()
        long_name = "n" * 197 + ".txt"  # 201 bytes
        with open(os.path.join(self.src, long_name), "wb") as f:
            f.write(b"x")
        os.mkfifo(os.path.join(self.src, "fifo"))
        made = os.path.join(self.tmp, "made.exe")
        r = self.run_mksfx("-o", made, "top.txt")
        self.assertEqual(r.returncode, 0, r.stderr)
        os.link(os.path.join(self.src, "top.txt"), os.path.join(self.src, "hardlink.txt"))
        os.symlink("top.txt", os.path.join(self.src, "symlink.txt"))
        for n in ("keep1.txt", "keep2.txt"):
            with open(os.path.join(self.src, n), "w") as f:
                f.write(n)
        shutil.copy(STUB, os.path.join(self.src, "stub.exe"))
        shutil.copy(zips["bzip2"], os.path.join(self.src, "a.zip"))
        s, h = stubs, hostile
        D, U = "damaged ZIP archive", 2  # a usage error exits with 2, a refusal with 1
        cases = [
            # options and inputs, message after "mksfx: "[, exit code[, output]]
            (["--stub", s["missing"], "top.txt"],
             "cannot read stub '%s': No such file or directory" % s["missing"]),
            (["--stub", s["folder"], "top.txt"], "cannot read stub '%s': Is a directory" % s["folder"]),
            (["--stub", s["text"], "top.txt"],
             "stub '%s': not a PE32 executable (no MZ header)" % s["text"]),
            (["--stub", s["no PE signature"], "top.txt"],
             "stub '%s': not a PE32 executable (no PE signature)" % s["no PE signature"]),
            (["--stub", s["amd64"], "top.txt"],
             "stub '%s': not a PE32 executable (machine 0x8664, not i386)" % s["amd64"]),
            (["--stub", s["PE32+"], "top.txt"],
             "stub '%s': not a PE32 executable (optional header magic 0x20b, not 0x10b)" % s["PE32+"]),
            (["--stub", s["no marker"], "top.txt"],
             "stub '%s' has no SfxConfig record (marker not found)" % s["no marker"]),
            (["--stub", s["two markers"], "top.txt"],
             "stub '%s' holds the SfxConfig marker more than once" % s["two markers"]),
            (["--stub", s["no room"], "top.txt"],
             "stub '%s': the section table has no room for another section" % s["no room"]),
            (["--stub", made, "top.txt"],
             "stub '%s' is a self-extractor already (it has a _tarvik_ section); give the bare "
             "stub" % made),
            (["--stub", STUB, "nothere.txt"], "cannot read 'nothere.txt': No such file or directory"),
            (["--stub", STUB, "docs", "fifo"], "'fifo' is neither a file nor a folder"),
            (["--stub", STUB, "docs", "docs/sub"], 'entry name "docs/sub/" occurs twice'),
            (["case"], 'entry names "case/Case.txt" and "case/case.txt" differ only in case, '
                       "which Windows does not tell apart"),
            (["--stub", STUB, "../src/top.txt"],
             "'../src/top.txt': entry names may not contain '..'; "
             "run mksfx from a folder that holds the inputs"),
            (["--stub", STUB, long_name],
             'entry name "%s" is 201 bytes; at most 200 are allowed' % long_name),
            (["four.bin"], "'four.bin' is 4 GiB or larger, which needs ZIP64"),
            # names Windows cannot create, or the stub would refuse
            (["bad/NUL.txt"], 'entry name "bad/NUL.txt" uses the device name \'NUL.txt\' of Windows'),
            (["bad/con"], 'entry name "bad/con" uses the device name \'con\' of Windows'),
            (["bad/lpt1.tar.gz"],
             'entry name "bad/lpt1.tar.gz" uses the device name \'lpt1.tar.gz\' of Windows'),
            (["bad/Com9 .log"], 'entry name "bad/Com9 .log" uses the device name \'Com9 .log\' of Windows'),
            (["bad/com0.dat"], 'entry name "bad/com0.dat" uses the device name \'com0.dat\' of Windows'),
            (["bad/Lpt\u00b2.txt"],
             'entry name "bad/Lpt\\xc2\\xb2.txt" uses the device name \'Lpt\u00b2.txt\' of Windows'),
            (["bad/a:b.txt"], 'entry name "bad/a:b.txt" holds \':\', which Windows does not allow in names'),
            (["bad/back\\slash.txt"],
             'entry name "bad/back\\\\slash.txt" holds \'\\\', which Windows does not allow in names'),
            (["bad/q?.txt"], 'entry name "bad/q?.txt" holds \'?\', which Windows does not allow in names'),
            (["bad/x<y"], 'entry name "bad/x<y" holds \'<\', which Windows does not allow in names'),
            (["bad/p|q"], 'entry name "bad/p|q" holds \'|\', which Windows does not allow in names'),
            (["bad/star*"], 'entry name "bad/star*" holds \'*\', which Windows does not allow in names'),
            (['bad/say"hi"'],
             'entry name "bad/say\\"hi\\"" holds \'"\', which Windows does not allow in names'),
            (["bad/ctl\x01.txt"], 'entry name "bad/ctl\\x01.txt" holds a control character'),
            (["bad/tab\t"], 'entry name "bad/tab\\t" holds a control character'),
            (["bad/trail."],
             'entry name "bad/trail." has a part ending in a dot or blank, which Windows drops'),
            (["bad/space "],
             'entry name "bad/space " has a part ending in a dot or blank, which Windows drops'),
            (["bad/..."], 'entry name "bad/..." has a part \'...\' of dots only'),
            (["bad"], 'entry name "bad/..." has a part \'...\' of dots only'),
            ([os.fsdecode(b"bad/latin\xe9.txt")], 'entry name "bad/latin\\xe9.txt" is not valid UTF-8'),
            # texts
            (["--stub", STUB, "--dest", "d" * 261, "top.txt"],
             "the destination folder (--dest) is 261 bytes; at most 260 are allowed"),
            (["--stub", STUB, "--message", "m" * 514, "top.txt"],
             "the start-up message (--message) is 514 bytes; at most 513 are allowed"),
            (["--stub", STUB, "--caption", "c" * 65, "top.txt"],
             "the caption (--caption) is 65 bytes; at most 64 are allowed"),
            (["--stub", STUB, "--info", "i" * 512, "top.txt"],
             "the info text (--info) is 512 bytes; at most 511 are allowed"),
            (["--stub", STUB, "--dest", "d" * 260, "--message", "m" * 513, "--caption", "c" * 64,
              "--info", "i" * 415, "top.txt"],
             "the header block would be 1257 bytes; at most 1256 are allowed"),
            # archives
            (["--stub", STUB, "--zip", zips["missing"]],
             "cannot read '%s': No such file or directory" % zips["missing"]),
            (["--zip", "/dev/zero"], "'/dev/zero' is not a regular file"),
            (["--stub", STUB, "--zip", zips["text"]],
             "'%s' is not a ZIP archive (no end of central directory record)" % zips["text"]),
            (["--stub", STUB, "--zip", zips["zip64"]],
             "'%s' uses ZIP64 extensions, which the self-extractor cannot read" % zips["zip64"]),
            (["--stub", STUB, "--zip", zips["split"]],
             "'%s' is a split or spanned archive, which mksfx cannot wrap" % zips["split"]),
            (["--stub", STUB, "--zip", zips["bzip2"]],
             "'%s': entry \"f.txt\" uses compression method 12; only stored (0) and deflated (8) "
             "can be extracted" % zips["bzip2"]),
            (["--stub", STUB, "--zip", zips["long name"]],
             "'%s': entry name \"%s\" is 201 bytes; at most 200 are allowed"
             % (zips["long name"], "n" * 201)),
            (["--stub", STUB, "--zip", zips["strong"]],
             "'%s': entry \"s.txt\" uses strong encryption; only traditional encryption can be "
             "extracted" % zips["strong"]),
            (["--zip", h["aes"]], "'%s': entry \"s.txt\" is encrypted with AES; the self-extractor "
                                  "decrypts only traditional encryption" % h["aes"]),
            (["--stub", STUB, "--zip", zips["no local header"]],
             "'%s' is a %s (the local header of entry \"f.txt\" is missing)"
             % (zips["no local header"], D)),
            (["--zip", h["count"]], "'%s' is a %s (the end record counts 1 entry but the central "
                                    "directory holds 3)" % (h["count"], D)),
            (["--zip", h["short directory"]],
             "'%s' is a %s (the end record counts 3 entries but the central directory holds 2)"
             % (h["short directory"], D)),
            (["--zip", h["local name"]], "'%s' is a %s (the local header of entry \"b.txt\" names "
                                         "it \"x.txt\")" % (h["local name"], D)),
            (["--zip", h["local crc"]], "'%s' is a %s (the local header of entry \"a.txt\" "
                                        "disagrees with the central directory)" % (h["local crc"], D)),
            (["--zip", h["offset"]], "'%s' is a %s (the local header of entry \"c.txt\" is missing)"
                                     % (h["offset"], D)),
            (["--zip", h["overlap"]], "'%s' is a %s (entry \"b.txt\" overlaps entry \"a.txt\")"
                                      % (h["overlap"], D)),
            (["--zip", h["device"]],
             "'%s': entry name \"docs/NUL.txt\" uses the device name 'NUL.txt' of Windows" % h["device"]),
            # a name of the code page (no UTF-8 flag): superscript two is one byte
            (["--zip", h["code page port"]],
             "'%s': entry name \"com\\xb2.txt\" uses the device name 'com\udcb2.txt' of Windows"
             % h["code page port"]),
            (["--zip", h["code page lpt"]],
             "'%s': entry name \"LPT\\xb3.dat\" uses the device name 'LPT\udcb3.dat' of Windows"
             % h["code page lpt"]),
            (["--zip", h["emoji"]],
             "'%s': entry name \"smile\\xf0\\x9f\\x98\\x80.txt\" holds a character beyond U+FFFF, "
             "which the self-extractor cannot name" % h["emoji"]),
            (["--zip", h["case"]],
             "'%s': entry names \"A.txt\" and \"a.TXT\" differ only in case, which Windows does not "
             "tell apart" % h["case"]),
            (["--zip", h["descriptor overlap"]], "'%s' is a %s (entry \"b.txt\" overlaps entry "
                                                 "\"a.txt\")" % (h["descriptor overlap"], D)),
            (["--zip", h["colon"]],
             "'%s': entry name \"a:b.txt\" holds ':', which Windows does not allow in names" % h["colon"]),
            (["--zip", h["backslash"]],
             "'%s': entry name \"back\\\\slash.txt\" holds '\\', which Windows does not allow in "
             "names" % h["backslash"]),
            (["--zip", h["not utf8"]], "'%s': entry name \"\\xff.txt\" is not valid UTF-8" % h["not utf8"]),
            (["--zip", huge], "the self-extractor would be larger than %d bytes, more than Windows "
                              "loads into a 32-bit process" % self.image_limit()),
            # the output is one of the inputs
            (["top.txt"], "'top.txt' is the output file; it cannot also be an input", 1, "top.txt"),
            (["keep1.txt", "keep2.txt"], "'keep1.txt' is the output file; it cannot also be an input",
             1, "keep1.txt"),
            (["top.txt"], "'top.txt' is the output file; it cannot also be an input", 1,
             "hardlink.txt"),
            (["top.txt"], "'top.txt' is the output file; it cannot also be an input", 1,
             "symlink.txt"),
            (["--stub", "stub.exe", "top.txt"], "the output 'stub.exe' is the stub 'stub.exe'", 1,
             "stub.exe"),
            (["--zip", "a.zip"], "the output 'a.zip' is the archive 'a.zip'", 1, "a.zip"),
            # usage
            (["--stub", STUB, "--zip", zips["text"], "top.txt"],
             "--zip cannot be combined with INPUT files (try --help)", U),
            (["--stub", STUB, "--password", "pw", "--zip", zips["text"]],
             "--password cannot be combined with --zip; the archive keeps its own encryption "
             "(try --help)", U),
            (["--stub", STUB, "--store", "--zip", zips["text"]],
             "--store and --level cannot be combined with --zip (try --help)", U),
            (["--stub", STUB, "--password", "", "top.txt"], "the password is empty (try --help)", U),
            (["--stub", STUB, "--level", "13", "top.txt"],
             "--level takes a number from 0 to 12, not '13' (try --help)", U),
            (["--level", "-1", "top.txt"], "--level takes a number from 0 to 12, not '-1' (try --help)", U),
            (["--threads", "0", "top.txt"],
             "--threads takes a number from 1 to 1024, not '0' (try --help)", U),
            (["--stub", STUB, "--flags", "0xg", "top.txt"],
             "--flags takes a hexadecimal number of at most 32 bits, not '0xg' (try --help)", U),
            (["--stub", STUB, "--frobnicate", "top.txt"],
             "unknown option '--frobnicate' (try --help)", U),
            (["--stub", STUB, "top.txt", "--frobnicate=1"],
             "unknown option '--frobnicate' (try --help)", U),
            (["--stub", STUB, "top.txt", "--auto=1"], "option '--auto' takes no value (try --help)", U),
            (["--stub", STUB, "top.txt", "--dest"], "option '--dest' needs a value (try --help)", U),
        ]
        for case in cases:
            args, message = case[0], case[1]
            code = case[2] if len(case) > 2 else 1
            # a folder for each row: one wrongly accepted row fails no later one
            outdir = tempfile.mkdtemp(dir=self.tmp, prefix="out-")
            out = case[3] if len(case) > 3 else os.path.join(outdir, "refused.exe")
            with self.subTest(message):
                before = self.snapshot()
                r = self.run_mksfx("-o", out, *args)
                self.assertEqual((r.returncode, r.stdout, r.stderr),
                                 (code, "", "mksfx: " + message + "\n"))
                self.assertEqual(os.listdir(outdir), [], "output or temporary file left")
                self.assertEqual([n for n in os.listdir(self.src) if ".mksfx-" in n], [])
                self.assertEqual(self.snapshot(), before, "an input changed")

    def test_usage_errors_without_output(self):
        for args, message in (
                (["top.txt"], "no output file: give -o OUT.exe (try --help)"),
                (["--dump", "a.exe", "-o", "b.exe"], "--dump takes one file and nothing else (try --help)"),
                (["--list", "a.exe", "b.exe"], "--list takes one file and nothing else (try --help)"),
                (["--test", "a.exe", "--auto"], "--test takes one file and at most --password (try --help)"),
                (["--test", "a.exe", "--password", "pw", "b.exe"],
                 "--test takes one file and at most --password (try --help)"),
                (["--list", "a.exe", "--password", "pw"], "--list takes one file and nothing else (try --help)"),
                (["--list", "a.exe", "--test", "b.exe"],
                 "--list, --test and --dump take one file each, alone (try --help)")):
            with self.subTest(args):
                r = self.run_mksfx(*args)
                self.assertEqual((r.returncode, r.stderr), (2, "mksfx: " + message + "\n"))
                self.assertFalse(os.path.exists(os.path.join(self.src, "b.exe")))

    def test_refusal_keeps_an_existing_output(self):
        out = os.path.join(self.tmp, "kept.exe")
        with open(out, "wb") as f:
            f.write(b"previous")
        r = self.run_mksfx("-o", out, "--stub", STUB, "nothere.txt")
        self.assertEqual(r.returncode, 1)
        with open(out, "rb") as f:
            self.assertEqual(f.read(), b"previous")
        self.assertEqual(sorted(os.listdir(self.tmp)), ["kept.exe", "src"])


class SigningTest(MksfxCase):
    """A self-extractor can be signed: its PE checksum is right before signing, and what
    the signer appends does not hide the archive from --list and --test."""

    def signer_checksum(self, exe):
        """The PE checksum osslsigncode reads from the file, and whether it finds it right
        (it names a "Calculated PE checksum" only when the two differ)."""
        verified = signing.verify(exe, self.certificate)
        out = verified.stdout + verified.stderr
        current = re.search(r"PE checksum\s*: ([0-9A-Fa-f]{8})", out)
        self.assertIsNotNone(current, out)
        return int(current.group(1), 16), "Calculated PE checksum" not in out

    def setUp(self):
        super().setUp()
        self.certificate = signing.make_certificate(os.path.join(self.tmp, "cert"))

    def test_checksum_agrees_with_the_signer(self):
        for options in ([], ["--store", "--auto"], ["--no-crc"]):
            with self.subTest(options):
                exe, data = self.build("t.exe", *options)
                self.assertEqual(self.signer_checksum(exe), (sf.pe_checksum(data), True))
                self.assertEqual(sf.Pe(data).checksum, sf.pe_checksum(data))

    def test_a_signed_file_and_a_long_tail_are_listed_and_tested(self):
        exe, _ = self.build("t.exe")
        signed = str(signing.sign(exe, os.path.join(self.tmp, "signed.exe"), self.certificate))
        verified = signing.verify(signed, self.certificate)
        self.assertEqual(verified.returncode, 0, verified.stdout + verified.stderr)
        # More than an end record's comment can span: the end record is not searched for.
        long_tail = os.path.join(self.tmp, "long-tail.exe")
        with open(signed, "rb") as f, open(long_tail, "wb") as out:
            out.write(f.read() + os.urandom(70000))
        expected = self.run_mksfx("--list", exe).stdout
        for path in (signed, long_tail):
            with self.subTest(os.path.basename(path)):
                listed = self.run_mksfx("--list", path)
                self.assertEqual((listed.returncode, listed.stderr), (0, ""))
                self.assertEqual(listed.stdout.replace(path, exe), expected)
                tested = self.run_mksfx("--test", path)
                self.assertEqual((tested.returncode, tested.stderr), (0, ""))
                self.assertIn("No errors detected", tested.stdout)

    def test_an_end_record_missing_where_the_record_says_is_refused(self):
        exe, data = self.build("t.exe")
        cfg = sf.config(data)
        broken = bytearray(data)
        broken[cfg["end_record_offset"]] ^= 0xFF
        with open(exe, "wb") as f:
            f.write(broken)
        r = self.run_mksfx("--list", exe)
        self.assertEqual((r.returncode, r.stdout), (1, ""))
        self.assertEqual(r.stderr, "mksfx: '%s' has no end of central directory record where "
                                   "its configuration says (%d)\n" % (exe, cfg["end_record_offset"]))


class DumpTest(MksfxCase):
    """--dump prints the record, the texts, the sections and the entries."""

    def test_dump(self):
        exe, data = self.build("d.exe", "--dest", "C:\\Temp", "--message", "Line 1\nLine 2",
                               "--caption", 'Say "hi"', "--info", "caf\xe9", "--auto",
                               "--overwrite", "--password", "pw")
        r = self.run_mksfx("--dump", exe)
        self.assertEqual((r.returncode, r.stderr), (0, ""))
        lines = r.stdout.splitlines()
        cfg = sf.config(data)
        pe = sf.Pe(data)
        sec = pe.sections[-1]
        locals_, centrals, end = sf.walk(data, cfg["zip_data_offset"])
        expected = [
            "marker at %#x" % cfg["offset"],
            "stub_crc 0x%08x (matches the file)" % cfg["stub_crc"],
            "zip_data_offset %#x" % cfg["zip_data_offset"],
            "header_block_offset %#x" % cfg["header_block_offset"],
            "end_record_offset %#x (end record there)" % cfg["end_record_offset"],
            "total_size %d" % sum(len(c) for c in FILES.values()),
            "flags 0x00000b12 (SFX_OVERWRITE|SFX_MSGBOX_CAPTION|SFX_PASSWORD|SFX_AUTO|"
            "SFX_CRC_AFTER_HEADERS)",
            "complete 0xffff",
            "expected_entry_point %#x (matches the PE header)" % pe.entry_point,
            'header.destination "C:\\\\Temp"',
            'header.skipped ""',
            'header.message "Line 1\\nLine 2"',
            'header.caption "Say \\"hi\\""',
            'header.info "caf\\xc3\\xa9"',
            "section _tarvik_ va %#x virtual_size %#x raw_pointer %#x raw_size %#x "
            "characteristics 0x42000040" % (sec["va"], sec["vsize"], sec["raw_ptr"], sec["raw_size"]),
        ]
        for e in locals_:
            d, t = e["dos_date"], e["dos_time"]
            expected.append(
                "local %#x method %d flags 0x%04x crc 0x%08x compressed %d uncompressed %d "
                "time %04d-%02d-%02d %02d:%02d:%02d extra 0 name \"%s\"" % (
                    e["offset"], e["method"], e["flags"], e["crc"], e["compressed_size"],
                    e["uncompressed_size"], 1980 + (d >> 9), d >> 5 & 15, d & 31, t >> 11,
                    t >> 5 & 63, (t & 31) * 2, e["name"]))
        expected.append("central %#x entries %d size %d" % (
            centrals[0]["offset"], len(centrals), end["offset"] - centrals[0]["offset"]))
        expected.append("end %#x entries %d cd_offset %#x cd_size %d comment_length 0" % (
            end["offset"], end["entries"], end["cd_offset"], end["cd_size"]))
        for line in expected:
            self.assertIn(line, lines)
        self.assertEqual(len([x for x in lines if x.startswith("local ")]), len(ENTRY_NAMES))

    def test_dump_reports_damage(self):
        exe, data = self.build("d.exe", "--info", "intact")
        cfg = sf.config(data)
        at = data.find(b"intact", cfg["header_block_offset"])
        damaged = bytearray(data)
        damaged[at] = ord("I")
        sf.pack_config_field(damaged, cfg["offset"], "end_record_offset", 0x100)
        path = os.path.join(self.tmp, "damaged.exe")
        with open(path, "wb") as f:
            f.write(damaged)
        r = self.run_mksfx("--dump", path)
        self.assertEqual(r.returncode, 0, r.stderr)
        lines = r.stdout.splitlines()
        self.assertIn("stub_crc 0x%08x (the file gives 0x%08x)" % (
            cfg["stub_crc"], sf.stub_crc(bytes(damaged), cfg["flags"], cfg["zip_data_offset"])),
            lines)
        self.assertIn("end_record_offset 0x100 (NO end record there)", lines)
        self.assertIn('header.info "Intact"', lines)

    def test_dump_refuses_other_files(self):
        path = os.path.join(self.tmp, "plain.txt")
        with open(path, "wb") as f:
            f.write(b"nothing here")
        r = self.run_mksfx("--dump", path)
        self.assertEqual((r.returncode, r.stdout, r.stderr),
                         (1, "", "mksfx: '%s' has no SfxConfig record (marker not found)\n" % path))


if __name__ == "__main__":
    unittest.main()
