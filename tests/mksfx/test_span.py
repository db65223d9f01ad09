#!/usr/bin/env python3
"""Tests of mksfx --span with the real stub: the disks it writes (folders, files, sizes,
labels), the records of a spanned archive on them (spanning signature first, disk
numbers and offsets, no record cut by the end of a disk), that Info-ZIP joins the
volumes into an archive that unzip extracts exactly, and the refusals.

Run by CTest with MKSFX (the program) and SFX_STUB (the stub) in the environment."""
import os
import random
import re
import shutil
import subprocess
import tempfile
import unittest
import zipfile
import zlib

from mksfxcase import PASSWORD_WARNING, STUB, MksfxTestCase, check_environment
import sfxfile as sf  # noqa: E402


def setUpModule():
    check_environment()


def disk_size():
    """A disk that holds the program and a little more: four disks or more for INPUTS."""
    return os.path.getsize(STUB) + 5 * 1024

INPUTS = {
    "big/random.bin": random.Random(7).randbytes(90000),
    "big/text.txt": b"".join(b"line %d of a long text\n" % i for i in range(6000)),
    "empty.txt": b"",
    "small.txt": b"small\n",
}


def central_records(volumes, disk, offset, count):
    """The central headers from (disk, offset) on, each read whole from one volume."""
    out = []
    for _ in range(count):
        if offset + 4 > len(volumes[disk]):
            disk, offset = disk + 1, 0
        data = volumes[disk]
        fields = sf.central_header(data, offset)
        size = fields["size"]
        assert data[offset:offset + 4] == sf.SIG_CENTRAL, (disk, offset)
        assert offset + size <= len(data), "a central header runs past the end of disk %d" % (disk + 1)
        fields["on_disk"] = disk
        out.append(fields)
        offset += size
    return out


class StubReader:
    """Reads a set's volumes as the stub does: records whole from the open volume (a record
    cut off by its end is read again from the start of the next), entry data on across
    volumes, skips on across volumes; in a spanned archive unknown bytes are passed over
    four at a time, and the walk ends at the first central header."""

    def __init__(self, volumes, start, password=None):
        self.volumes, self.disk, self.pos = volumes, 0, start
        self.password = password

    def next_volume(self):
        assert self.disk + 1 < len(self.volumes), "read past the last volume"
        self.disk, self.pos = self.disk + 1, 0

    def record(self, size):
        data = self.volumes[self.disk][self.pos:self.pos + size]
        if len(data) < size:
            self.next_volume()
            data = self.volumes[self.disk][:size]
            assert len(data) == size, "a record cut off twice"
        self.pos += size
        return data

    def data(self, size):
        out = b""
        while len(out) < size:
            part = self.volumes[self.disk][self.pos:self.pos + size - len(out)]
            out += part
            self.pos += len(part)
            if len(out) < size:
                self.next_volume()
        return out

    def entries(self):
        """{name: (method, compressed data)} of every local entry."""
        found = {}
        while True:
            sig = self.record(4)
            if sig == sf.SIG_LOCAL:
                fields = sf.local_fields(sig + self.record(sf.LOCAL_HEADER_SIZE - 4), 0)
                name = self.data(fields["name_length"]).decode("latin-1")
                self.data(fields["extra_length"])
                packed = self.data(fields["compressed_size"])
                if fields["flags"] & sf.FLAG_ENCRYPTED:
                    packed = sf.zip_decrypt(self.password, packed)[sf.ENCRYPTION_HEADER_SIZE:]
                found[name] = (fields["method"], packed)
                if fields["flags"] & sf.FLAG_DESCRIPTOR:
                    self.data(sf.DESCRIPTOR_SIZE)
            elif sig == sf.SIG_CENTRAL:
                return found


class SpanCase(MksfxTestCase):
    def setUp(self):
        super().setUp()
        for name, data in INPUTS.items():
            path = os.path.join(self.src, name)
            os.makedirs(os.path.dirname(path), exist_ok=True)
            with open(path, "wb") as f:
                f.write(data)

    def mksfx(self, *args):
        return self.run_mksfx("--stub", STUB, *args)

    def span(self, size, *args, inputs=("big", "empty.txt", "small.txt")):
        """Makes the set; returns (its folder, mksfx's output)."""
        folder = os.path.join(self.tmp, "set")
        r = self.mksfx("-o", "setup.exe", "--span", folder, "--disk-size", str(size), *args, *inputs)
        warning = PASSWORD_WARNING if "--password" in args else ""
        self.assertEqual((r.returncode, r.stderr), (0, warning))
        return folder, r.stdout

    def volumes(self, folder, exe_names):
        """Each disk's files and the bytes of its volume (the ZIP data on disk 1)."""
        disks = sorted(os.listdir(folder), key=lambda d: int(d[4:]))
        self.assertEqual(disks, ["disk%d" % (i + 1) for i in range(len(disks))])
        files, volumes = [], []
        for i, disk in enumerate(disks):
            names = sorted(os.listdir(os.path.join(folder, disk)))
            files.append(names)
            with open(os.path.join(folder, disk, "setup.exe" if exe_names else "setup.zip"), "rb") as f:
                volumes.append(f.read())
        return files, volumes

    def check_set(self, size, exe_names, args=(), inputs=("big", "empty.txt", "small.txt"),
                  password=None):
        folder, output = self.span(size, *args, *(["--span-exe"] if exe_names else []),
                                   inputs=inputs)
        files, volumes = self.volumes(folder, exe_names)
        n = len(volumes)
        self.assertGreaterEqual(n, 4)
        # what each disk holds, as printed
        expected_files = [["setup.exe"] if exe_names else ["setup.exe", "setup.zip"]]
        expected_files += [["setup.exe" if exe_names else "setup.zip"]] * (n - 1)
        self.assertEqual(files, expected_files)
        lines = []
        for i in range(n):
            lines.append('disk %d: %s/disk%d label "PKBACK# %03d"' % (i + 1, folder, i + 1, i + 1))
            for name in expected_files[i]:
                lines.append("  %s %d bytes" % (name, os.path.getsize(os.path.join(folder, "disk%d" % (i + 1), name))))
        self.assertEqual(output.splitlines(), lines)
        for i in range(n):
            used = sum(os.path.getsize(os.path.join(folder, "disk%d" % (i + 1), f)) for f in files[i])
            self.assertLessEqual(used, size, "disk %d" % (i + 1))
        # the program: flags, self-check, where its ZIP data starts
        with open(os.path.join(folder, "disk1", "setup.exe"), "rb") as f:
            program = f.read()
        config = sf.config(program)
        self.assertEqual(config["flags"] & (sf.SFX_SPANNED | sf.SFX_SPAN_EXE),
                         sf.SFX_SPANNED | (sf.SFX_SPAN_EXE if exe_names else 0))
        self.assertEqual(config["stub_crc"], sf.stub_crc(program, config["flags"], config["zip_data_offset"]))
        self.assertEqual(sf.Pe(program).checksum, sf.pe_checksum(program))
        self.assertEqual(config["total_size"], sum(len(d) for d in INPUTS.values()))
        first = volumes[0][config["zip_data_offset"]:] if exe_names else volumes[0]
        self.assertEqual(first[:4], sf.SIG_DESCRIPTOR, "the spanning signature comes first")
        # the end record on the last disk, the central directory it points to, and every
        # local header whole on the disk the directory names
        end_at = volumes[-1].rfind(sf.SIG_END)
        end = sf.end_record(volumes[-1], end_at)
        self.assertEqual(end["disk"], n - 1)
        self.assertEqual(config["end_record_offset"], end_at)
        centrals = central_records(volumes, end["cd_disk"], end["cd_offset"], end["entries"])
        self.assertEqual(end["entries_on_disk"], sum(1 for c in centrals if c["on_disk"] == n - 1))
        for c in centrals:
            data = volumes[c["disk_start"]]
            at = c["local_offset"]
            self.assertEqual(data[at:at + 4], sf.SIG_LOCAL, c["name"])
            local = sf.local_fields(data, at)
            crypt = sf.ENCRYPTION_HEADER_SIZE if c["flags"] & sf.FLAG_ENCRYPTED else 0
            self.assertLessEqual(at + sf.LOCAL_HEADER_SIZE + local["name_length"] + local["extra_length"]
                                 + crypt, len(data), c["name"])
        self.assertEqual(sorted(c["name"] for c in centrals),
                         ["big/", "big/random.bin", "big/text.txt", "empty.txt", "small.txt"])
        self.assert_joined(volumes, exe_names, program, password=password)
        self.assert_stub_reads(volumes, exe_names, program, password=password)
        return volumes

    def assert_stub_reads(self, volumes, exe_names, program, files=INPUTS, password=None):
        """Every file comes out whole when the volumes are read as the stub reads them."""
        as_read = [program if exe_names else volumes[0]] + volumes[1:]
        start = sf.config(program)["zip_data_offset"] if exe_names else 0
        entries = StubReader(as_read, start, password and password.encode()).entries()
        for name, data in files.items():
            self.assertIn(name, entries)
            method, packed = entries[name]
            self.assertEqual(zlib.decompress(packed, -15) if method == 8 else packed, data, name)

    def assert_joined(self, volumes, exe_names, program, files=INPUTS, password=None):
        """Info-ZIP joins the volumes (named .z01, .z02, ... and .zip for the last) into
        one archive whose files unzip exactly."""
        join = tempfile.mkdtemp(dir=self.tmp, prefix="join-")
        for i, volume in enumerate(volumes):
            name = "all.zip" if i == len(volumes) - 1 else "all.z%02d" % (i + 1)
            with open(os.path.join(join, name), "wb") as f:
                f.write(program if exe_names and i == 0 else volume)
        r = subprocess.run(["zip", "-q", "-s", "0", "all.zip", "--out", "joined.zip"], cwd=join,
                           capture_output=True, stdin=subprocess.DEVNULL)
        self.assertEqual(r.returncode, 0, r.stdout + r.stderr)
        r = subprocess.run(["unzip", "-q", *(["-P", password] if password else []), "joined.zip",
                            "-d", "out"], cwd=join,
                           capture_output=True, stdin=subprocess.DEVNULL)
        self.assertEqual(r.returncode, 0, r.stdout + r.stderr)
        for name, data in files.items():
            with open(os.path.join(join, "out", name), "rb") as f:
                self.assertEqual(f.read(), data, name)


class SpanTest(SpanCase):
    def test_zip_volumes(self):
        self.check_set(disk_size(), exe_names=False)

    def test_exe_volumes(self):
        volumes = self.check_set(disk_size(), exe_names=True)
        # disk 1 ends inside the stored random data: the section is full, with no padding
        self.assertEqual(len(volumes[0]) % 512, 0)

    def test_suffixes(self):
        kib = disk_size() // 1024
        for size, exe in (("%dk" % kib, False), ("1M", True)):
            with self.subTest(size=size):
                folder, _ = self.span(size, *(["--span-exe"] if exe else []))
                limit = kib * 1024 if size.endswith("k") else 1 << 20
                for disk in os.listdir(folder):
                    used = sum(os.path.getsize(os.path.join(folder, disk, f))
                               for f in os.listdir(os.path.join(folder, disk)))
                    self.assertLessEqual(used, limit)
                shutil.rmtree(folder)

    def test_wrapped_archive_with_descriptors(self):
        """An archive that zip wrote to a pipe: every entry with a data descriptor, which
        stays whole on one disk, right after its data."""
        archive = os.path.join(self.tmp, "piped.zip")
        piped = subprocess.run(["zip", "-q", "-r", "-", "big", "empty.txt", "small.txt"],
                               cwd=self.src, stdout=subprocess.PIPE, check=True,
                               stdin=subprocess.DEVNULL).stdout
        with open(archive, "wb") as f:
            f.write(piped)
        for exe, size in [(e, disk_size() + step * 97) for e in (False, True) for step in range(12)]:
            with self.subTest(exe_names=exe, size=size):
                shutil.rmtree(os.path.join(self.tmp, "set"), ignore_errors=True)
                volumes = self.check_set(size, exe, args=("--zip", archive), inputs=())
                with open(os.path.join(self.tmp, "set", "disk1", "setup.exe"), "rb") as f:
                    program = f.read()
                walked = b"".join([program[sf.config(program)["zip_data_offset"]:] if exe else volumes[0]]
                                  + volumes[1:])
                self.assertTrue(sf.SIG_DESCRIPTOR in walked[4:], "no data descriptor")


    def test_encryption_header_stays_with_its_local_header(self):
        """The stub reads an entry's 12-byte encryption header right after its name: a
        disk may not end inside it. Disk sizes that would end disk 1 at each byte of the
        header of big/random.bin move the whole record to disk 2; every set unpacks."""
        args = ("--password", "pw", "--level", "0")
        folder, _ = self.span(disk_size(), *args)
        program_size = os.path.getsize(os.path.join(folder, "disk1", "setup.exe"))
        first = self.volumes(folder, False)[1][0]
        header = first.find(b"big/random.bin") - sf.LOCAL_HEADER_SIZE
        fields = sf.local_fields(first, header)
        header_end = header + sf.LOCAL_HEADER_SIZE + fields["name_length"] + fields["extra_length"]
        for into in range(1, sf.ENCRYPTION_HEADER_SIZE):
            with self.subTest(into=into):
                shutil.rmtree(folder)
                self.check_set(program_size + header_end + into, False, args=args, password="pw")

    def test_central_directory_across_disks(self):
        """A central directory longer than a disk: the end record names the disk where it
        starts, which Info-ZIP follows when it joins the set."""
        files = {"many/entry number %03d with a long name.txt" % i: b"%d\n" % i for i in range(300)}
        for name, data in files.items():
            os.makedirs(os.path.join(self.src, os.path.dirname(name)), exist_ok=True)
            with open(os.path.join(self.src, name), "wb") as f:
                f.write(data)
        for exe in (False, True):
            with self.subTest(exe_names=exe):
                folder, _ = self.span(disk_size(), *(["--span-exe"] if exe else []), inputs=("many",))
                _, volumes = self.volumes(folder, exe)
                end = sf.end_record(volumes[-1], volumes[-1].rfind(sf.SIG_END))
                centrals = central_records(volumes, end["cd_disk"], end["cd_offset"], end["entries"])
                self.assertLess(centrals[0]["on_disk"], centrals[-1]["on_disk"], "one disk holds it")
                self.assertEqual(sorted(c["name"] for c in centrals), ["many/"] + sorted(files))
                with open(os.path.join(folder, "disk1", "setup.exe"), "rb") as f:
                    program = f.read()
                self.assert_joined(volumes, exe, program, files)
                self.assert_stub_reads(volumes, exe, program, files)
                shutil.rmtree(folder)

    def test_descriptor_never_follows_padding(self):
        """Disk 1 of .EXE volumes ends in zero padding unless entry data fills it. The
        stub skips a data descriptor rather than reading it: padding may stand in front of
        the next record's signature, never between data and its descriptor. Many small
        entries with descriptors, and disk sizes a step of the file alignment apart, put
        the end of disk 1 everywhere among them."""
        rng = random.Random(3)
        files = {"f%03d.txt" % i: bytes(rng.randrange(97, 123) for _ in range(rng.randrange(0, 40)))
                 for i in range(300)}
        for name, data in files.items():
            with open(os.path.join(self.src, name), "wb") as f:
                f.write(data)
        piped = subprocess.run(["zip", "-q", "-0", "-", *files], cwd=self.src, stdout=subprocess.PIPE,
                               check=True, stdin=subprocess.DEVNULL).stdout
        archive = os.path.join(self.tmp, "small.zip")
        with open(archive, "wb") as f:
            f.write(piped)
        with open(STUB, "rb") as f:
            base = len(f.read()) + 512
        folder = os.path.join(self.tmp, "set")
        for step in range(1, 40):
            shutil.rmtree(folder, ignore_errors=True)
            r = self.mksfx("-o", "setup.exe", "--span", folder, "--disk-size", str(base + 512 * step),
                           "--span-exe", "--zip", archive)
            self.assertEqual(r.returncode, 0, r.stderr)
            _, volumes = self.volumes(folder, True)
            with open(os.path.join(folder, "disk1", "setup.exe"), "rb") as f:
                program = f.read()
            self.assert_stub_reads(volumes, True, program, files)


class SpanInspectTest(SpanCase):
    """--list and --test of a set, given its folder."""

    NAMES = ["big/", "big/random.bin", "big/text.txt", "empty.txt", "small.txt"]

    def test_list_and_test(self):
        for exe_names, options in ((False, []), (True, ["--span-exe"]),
                                   (False, ["--password-file", "pw.txt"])):
            with self.subTest((exe_names, options)):
                with open(os.path.join(self.src, "pw.txt"), "w") as f:
                    f.write("s3cret\n")
                folder, _ = self.span(disk_size(), *options)
                r = self.run_mksfx("--list", folder)
                self.assertEqual((r.returncode, r.stderr), (0, ""))
                listed = re.findall(r"^ *(\d+)  \d{4}-\d\d-\d\d \d\d:\d\d   (.+)$", r.stdout, re.M)
                self.assertEqual(listed, [(str(len(INPUTS.get(n, b""))), n) for n in self.NAMES])
                self.assertTrue(r.stdout.startswith("Archive:  %s\n" % folder))
                r = self.run_mksfx("--test", folder, *options[:2] if "--password-file" in options else [])
                self.assertEqual((r.returncode, r.stderr), (0, ""))
                self.assertEqual(re.findall(r"testing: (\S+) +OK$", r.stdout, re.M), self.NAMES)
                self.assertTrue(r.stdout.endswith("No errors detected in %s (5 entries).\n" % folder))
                shutil.rmtree(folder)

    def test_damage_and_missing_disks(self):
        folder, _ = self.span(disk_size())
        disk2 = os.path.join(folder, "disk2", "setup.zip")
        with open(disk2, "r+b") as f:
            f.seek(1000)
            byte = f.read(1)
            f.seek(1000)
            f.write(bytes([byte[0] ^ 0xFF]))
        r = self.run_mksfx("--test", folder)
        self.assertEqual((r.returncode, r.stderr), (1, ""))
        self.assertTrue(r.stdout.endswith("1 error detected in %s.\n" % folder), r.stdout)
        # Mended again, so that the walk reaches the last disk wherever the damaged entry
        # ends (a test that stops at the damage never asks for it).
        with open(disk2, "r+b") as f:
            f.seek(1000)
            f.write(byte)
        last = max(int(d[4:]) for d in os.listdir(folder))
        shutil.move(os.path.join(folder, "disk%d" % last), os.path.join(self.tmp, "away"))
        r = self.run_mksfx("--test", folder)
        self.assertEqual((r.returncode, r.stderr), (1, "mksfx: cannot read the volume '%s'\n" % (
            os.path.join(os.path.realpath(folder), "disk%d" % last, "setup.zip"))))
        r = self.run_mksfx("--list", folder)
        self.assertEqual((r.returncode, r.stderr), (1, "mksfx: the set in '%s' is damaged (no end "
                                                       "record on its last disk, disk %d)\n"
                                                       % (folder, last - 1)))
        program = os.path.join(folder, "disk1", "setup.exe")
        r = self.run_mksfx("--test", program)
        self.assertEqual((r.returncode, r.stderr), (1, "mksfx: '%s' is the program of a spanned set; "
                                                       "give --test the set's folder\n" % program))
        for what, folder_given in (("no disk", self.src), ("two programs", folder)):
            if what == "two programs":
                shutil.copy(program, os.path.join(folder, "disk1", "other.exe"))
                message = ("'%s' is no spanned set: '%s/disk1' holds 2 programs (NAME.exe), not one"
                           % (folder, folder))
            else:
                message = ("'%s' is no spanned set: cannot read '%s/disk1': No such file or directory"
                           % (folder_given, folder_given))
            with self.subTest(what):
                r = self.run_mksfx("--list", folder_given)
                self.assertEqual((r.returncode, r.stderr), (1, "mksfx: %s\n" % message))


class SpanRefusalTest(SpanCase):
    def test_refusals(self):
        big_comment = os.path.join(self.tmp, "comment.zip")
        with zipfile.ZipFile(big_comment, "w") as z:
            z.writestr("a.txt", b"a")
            z.comment = b"c" * 40000
        folder = os.path.join(self.tmp, "set")
        used = os.path.join(self.tmp, "used")
        os.mkdir(used)
        open(os.path.join(used, "x"), "w").close()
        with open(STUB, "rb") as f:
            stub_size = len(f.read())
        cases = [
            (["--span", folder], "--span needs --disk-size SIZE (try --help)", 2),
            (["--disk-size", "1440k"], "--disk-size and --span-exe need --span DIR (try --help)", 2),
            (["--span-exe"], "--disk-size and --span-exe need --span DIR (try --help)", 2),
            (["--span", folder, "--disk-size", "10x"],
             "--disk-size takes a number of bytes, optionally followed by k or M, not '10x' (try --help)", 2),
            (["--span", folder, "--disk-size", "k"],
             "--disk-size takes a number of bytes, optionally followed by k or M, not 'k' (try --help)", 2),
            (["--span", folder, "--disk-size", "0"], "--disk-size must be more than 0 (try --help)", 2),
            (["--span", folder, "--disk-size", "4096M"], "--disk-size is more than 4 GiB - 1 bytes (try --help)", 2),
            (["--span", folder, "--disk-size", "1000"],
             "setup.exe alone takes %d bytes of disk 1; --disk-size must leave room for ZIP data "
             "beside it" % (stub_size + 512)),
            (["--span", folder, "--disk-size", str(stub_size + 1000), "--zip", big_comment],
             "a ZIP record of 40022 bytes does not fit on a disk of %d bytes" % (stub_size + 1000)),
            (["--span", used, "--disk-size", "1440k"],
             "'%s' is not empty; give a new or empty folder for the set" % used),
        ]
        # The input does not exist: what makes the set impossible is found before any input
        # is read (the record that does not fit excepted: it needs the archive).
        # A usage error exits with 2, a refusal with 1.
        for args, message, *code in cases:
            with self.subTest(args=args):
                inputs = [] if "--zip" in args else ["missing.txt"]
                r = self.mksfx("-o", "setup.exe", *args, *inputs)
                self.assertEqual((r.returncode, r.stdout, r.stderr),
                                 (code[0] if code else 1, "", "mksfx: %s\n" % message))
                self.assertFalse(os.path.exists(folder))
        r = self.mksfx("-o", "setup.bin", "--span", folder, "--disk-size", "1440k", "missing.txt")
        self.assertEqual((r.returncode, r.stderr), (2, "mksfx: the program of a spanned set must be "
                                                       "named NAME.exe, not 'setup.bin' (try --help)\n"))


if __name__ == "__main__":
    unittest.main()
