#!/usr/bin/env python3
"""Tests of mksfx as a tool: usage, version and exit codes, a copy that runs on its own,
installation, interruption, --list and --test, parallel compression, UTF-8 names, and
non-ASCII names unpacked by the stub under Wine.

Run by CTest as `test_tool.py CLASS` with MKSFX, SFX_STUB and HOST_BUILD (the build tree
of mksfx) in the environment, and for WineNamesTest TARVIK_WINEPREFIX."""
import hashlib
import os
import random
import re
import shutil
import signal
import subprocess
import sys
import tempfile
import time
import unittest
import zipfile
import zlib

HERE = os.path.dirname(os.path.abspath(__file__))
sys.path.insert(0, os.path.join(HERE, "..", "wine"))
from mksfxcase import MKSFX, PASSWORD_WARNING, STUB, MksfxTestCase, check_environment  # noqa: E402
import sfxfile as sf  # noqa: E402

HOST_BUILD = os.environ.get("HOST_BUILD", "")
CHUNK = 4 << 20  # mksfx cuts files into chunks of this size

# Messages of the stub's engine, as --test reports them.
HEADER_CORRUPT = ("Tarvik Self-Extractor header corrupt.  Possible cause:  bad disk or file "
                  "transfer error")
DAMAGED = ("Zip file is damaged, truncated, or has been changed since it was created.   If you "
           "downloaded this file, try downloading again.")
BAD_PASSWORD = "Incorrect password specified"


def text_bytes(size, seed):
    """Compressible text of `size` bytes: words drawn from a small vocabulary."""
    r = random.Random(seed)
    words = [bytes(r.choice(b"abcdefghijklmnop") for _ in range(r.randint(2, 9)))
             for _ in range(2000)]
    out = bytearray()
    while len(out) < size:
        out += b" ".join(r.choices(words, k=4096)) + b"\n"
    return bytes(out[:size])


def setUpModule():
    check_environment()


class ToolCase(MksfxTestCase):
    def setUp(self):
        super().setUp()
        self.files = {}

    def write(self, name, data):
        path = os.path.join(self.src, name)
        os.makedirs(os.path.dirname(path), exist_ok=True)
        with open(path, "wb") as f:
            f.write(data)
        self.files[name] = data

    def build(self, name, *args):
        out = os.path.join(self.tmp, name)
        r = self.run_mksfx("-o", out, *args)
        warning = PASSWORD_WARNING if "--password" in args else ""
        self.assertEqual((r.returncode, r.stderr), (0, warning), args)
        with open(out, "rb") as f:
            return out, f.read()

    def entries(self, data):
        return sf.walk(data, sf.config(data)["zip_data_offset"])


class ToolTest(ToolCase):
    """Usage, version, exit codes; a copy that runs alone; installation."""

    def test_usage(self):
        plain = self.run_mksfx()
        self.assertEqual((plain.returncode, plain.stderr), (0, ""))
        self.assertTrue(plain.stdout.startswith(
            "usage: mksfx -o OUT.exe [options] INPUT...    store files and folders"), plain.stdout)
        for option in ("--zip A.zip", "--list FILE.exe", "--test FILE.exe", "--level N",
                       "--threads N", "exit codes: 0 done, 1 input refused or damaged, 2 wrong usage"):
            self.assertIn(option, plain.stdout)
        for args in (["--help"], ["-h"], ["-o", "x.exe", "--help"]):
            with self.subTest(args):
                r = self.run_mksfx(*args)
                self.assertEqual((r.returncode, r.stdout, r.stderr), (0, plain.stdout, ""))
        self.assertEqual(os.listdir(self.src), [])

    def test_every_option_listed_is_parsed(self):
        # One table makes the usage text and the parser: each option listed is known, and
        # takes a value exactly when the usage shows one.
        usage = self.run_mksfx("--help").stdout
        listed = re.findall(r"^  (-\S+)( \S+)?  ", usage, re.M)
        self.assertLessEqual({("-o", " OUT.exe"), ("--auto", ""), ("--list", ""),
                              ("--span", " DIR"), ("--disk-size", " SIZE"), ("--span-exe", ""),
                              ("-x", " PATTERN"), ("--links", " follow|skip"), ("-0", ""),
                              ("--password", " [PW]")}, set(listed))
        for name, value in listed:
            with self.subTest(name):
                if value.startswith(" ["):  # an optional value
                    continue
                if value:
                    r = self.run_mksfx(name)
                    self.assertEqual((r.returncode, r.stderr),
                                     (2, f"mksfx: option '{name}' needs a value (try --help)\n"))
                elif name.startswith("--"):
                    r = self.run_mksfx(name + "=1")
                    self.assertEqual((r.returncode, r.stderr),
                                     (2, f"mksfx: option '{name}' takes no value (try --help)\n"))

    def run_limited(self, limits, *args):
        """mksfx under resource limits (RLIMIT_x: bytes), in a folder of its own."""
        import resource
        out_dir = os.path.join(self.tmp, "out")
        os.mkdir(out_dir)

        def apply_limits():
            for name, value in limits.items():
                resource.setrlimit(getattr(resource, name), (value, value))
        r = subprocess.run([MKSFX, *args], cwd=out_dir, capture_output=True, text=True,
                           stdin=subprocess.DEVNULL, preexec_fn=apply_limits)
        return r, os.listdir(out_dir)

    def test_failures_of_the_system_are_one_line(self):
        # Real failures, provoked with resource limits: the address space leaves room for
        # a thread or two of the large stacks, not for sixteen; or the spanned set, made in
        # memory, outgrows it. Each ends in one line and exit code 1, and leaves no file.
        sparse = os.path.join(self.src, "sparse.bin")
        with open(sparse, "wb") as f:
            f.truncate(16 * CHUNK)  # sixteen chunks: work for sixteen threads
        r, left = self.run_limited({"RLIMIT_STACK": 256 << 20, "RLIMIT_AS": 700 << 20},
                                   "-o", "t.exe", "--level", "1", "--threads", "16", "-C", self.src,
                                   "sparse.bin")
        self.assertEqual((r.returncode, r.stdout, r.stderr, left), (
            1, "", "mksfx: cannot start 16 compression threads (Resource temporarily "
                   "unavailable); try fewer with --threads\n", []))
        shutil.rmtree(os.path.join(self.tmp, "out"))
        with open(sparse, "wb") as f:
            f.truncate(1 << 30)
        r, left = self.run_limited({"RLIMIT_AS": 300 << 20}, "-o", "t.exe", "--store", "--threads",
                                   "1", "--span", "set", "--disk-size", "100M", "-C", self.src,
                                   "sparse.bin")
        self.assertEqual((r.returncode, r.stdout, r.stderr, left), (1, "", "mksfx: out of memory\n", []))

    def test_version_names_the_built_in_stub(self):
        with open(STUB, "rb") as f:
            stub = f.read()
        r = self.run_mksfx("--version")
        self.assertEqual((r.returncode, r.stderr), (0, ""))
        self.assertRegex(r.stdout, r"^mksfx \d+\.\d+\n")
        self.assertEqual(r.stdout.splitlines()[1], "built-in stub: %d bytes, CRC-32 %08x" % (
            len(stub), zlib.crc32(stub)))

    def test_standalone_copy_from_an_empty_folder(self):
        # A copy outside the build tree, run from an empty folder with a bare environment:
        # it carries the stub and names no path into the build tree.
        home = os.path.join(self.tmp, "elsewhere")
        os.makedirs(os.path.join(home, "bin"))
        os.mkdir(os.path.join(home, "work"))
        copy = os.path.join(home, "bin", "mksfx")
        shutil.copy(MKSFX, copy)
        with open(copy, "rb") as f:
            binary = f.read()
        with open(STUB, "rb") as f:
            self.assertIn(f.read(), binary)
        self.assertNotIn(os.path.dirname(STUB).encode(), binary)
        # it needs nothing but the C library: libdeflate and the C++ runtime are inside
        libraries = re.findall(r"^\s*(\S+)", subprocess.run(["ldd", copy], capture_output=True,
                                                          text=True).stdout, re.M)
        names = {re.sub(r"\.so.*", "", os.path.basename(l)) for l in libraries}
        self.assertIn("libc", names)
        self.assertLessEqual(names, {"linux-vdso", "linux-gate", "libc", "libm", "libpthread",
                                     "libdl", "ld-linux-x86-64", "ld-linux"}, libraries)
        self.write("a.txt", b"alone\n" * 100)
        work = os.path.join(home, "work")
        env = {"PATH": "/usr/bin:/bin"}
        r = subprocess.run([copy, "-o", "alone.exe", "-C", self.src, "a.txt"], cwd=work,
                           env=env, capture_output=True, text=True)
        self.assertEqual((r.returncode, r.stderr), (0, ""))
        r = subprocess.run([MKSFX, "-o", "ref.exe", "--stub", STUB, "-C", self.src, "a.txt"],
                           cwd=work, capture_output=True, text=True)
        self.assertEqual((r.returncode, r.stderr), (0, ""))
        with open(os.path.join(work, "alone.exe"), "rb") as a, open(os.path.join(work, "ref.exe"), "rb") as b:
            self.assertEqual(a.read(), b.read())
        self.assertEqual(sorted(os.listdir(work)), ["alone.exe", "ref.exe"])

    def test_install(self):
        prefix = os.path.join(self.tmp, "prefix")
        r = subprocess.run(["cmake", "--install", HOST_BUILD, "--prefix", prefix],
                           capture_output=True, text=True)
        self.assertEqual(r.returncode, 0, r.stdout + r.stderr)
        installed = os.path.join(prefix, "bin", "mksfx")
        self.assertTrue(os.access(installed, os.X_OK))
        mine = self.run_mksfx("--version", program=installed)
        self.assertEqual((mine.returncode, mine.stdout), (0, self.run_mksfx("--version").stdout))
        # the manual page: it renders without a warning and names every option --help lists
        page = os.path.join(prefix, "share", "man", "man1", "mksfx.1")
        r = subprocess.run(["man", "--warnings", "-l", page], capture_output=True, text=True,
                           env=dict(os.environ, MANWIDTH="80"))
        self.assertEqual((r.returncode, r.stderr), (0, ""))
        text = r.stdout.replace("\u2010", "-").replace("\u2212", "-")
        for option in re.findall(r"^  (-\S+)", self.run_mksfx("--help").stdout, re.M):
            self.assertRegex(text, r"(?<![\w-])%s(?![\w-])" % re.escape(option), option)


class InterruptTest(ToolCase):
    """An interrupted build leaves neither output nor temporary file."""

    def test_signals(self):
        self.write("big.txt", text_bytes(3 * CHUNK, 7))
        out_dir = os.path.join(self.tmp, "out")
        os.mkdir(out_dir)
        with open(os.path.join(out_dir, "kept.exe"), "wb") as f:
            f.write(b"before")
        for number in (signal.SIGINT, signal.SIGTERM, signal.SIGHUP):
            with self.subTest(signal.Signals(number).name):
                p = subprocess.Popen([MKSFX, "-o", os.path.join(out_dir, "kept.exe"), "--level", "12",
                                      "--threads", "1", "big.txt"], cwd=self.src)
                # the temporary file appears as soon as the output is opened
                while len(os.listdir(out_dir)) < 2 and p.poll() is None:
                    time.sleep(0.005)
                self.assertIsNone(p.poll(), "the build ended before it could be interrupted")
                p.send_signal(number)
                self.assertEqual(p.wait(), -number)
                self.assertEqual(os.listdir(out_dir), ["kept.exe"])
                with open(os.path.join(out_dir, "kept.exe"), "rb") as f:
                    self.assertEqual(f.read(), b"before")


class InspectTest(ToolCase):
    """--list like unzip -l; --test runs the stub's engine and writes nothing."""

    def make_tree(self):
        self.write("docs/readme.txt", b"Read me.\n" * 300)
        self.write("docs/caf\xe9.txt", b"coffee\n")
        self.write("docs/random.bin", random.Random(3).randbytes(5000))
        self.write("top.txt", b"top\n")
        # One fixed time for files and folder: what the listings show must not depend on
        # the minute the tree was written in, nor on the folder's change by the writes.
        for name in ("docs/readme.txt", "docs/caf\xe9.txt", "docs/random.bin", "top.txt", "docs"):
            os.utime(os.path.join(self.src, name), (1600000000, 1600000000))

    def test_list_equals_unzip(self):
        self.make_tree()
        exe, _ = self.build("l.exe", "docs", "top.txt")
        archive = os.path.join(self.tmp, "w.zip")
        subprocess.run(["zip", "-q", "-r", archive, "docs", "top.txt"], cwd=self.src, check=True)
        wrapped, _ = self.build("w.exe", "--zip", archive)
        for path in (exe, wrapped):
            with self.subTest(os.path.basename(path)):
                mine = self.run_mksfx("--list", path)
                theirs = subprocess.run(["unzip", "-l", path], capture_output=True, text=True)
                self.assertEqual((mine.returncode, mine.stderr), (0, ""))
                self.assertEqual(mine.stdout, theirs.stdout)

    def test_list_refuses_damage(self):
        self.make_tree()
        exe, data = self.build("l.exe", "docs")
        damaged = bytearray(data)
        first = data.find(sf.SIG_CENTRAL)
        damaged[first:first + 4] = b"XXXX"
        path = os.path.join(self.tmp, "d.exe")
        with open(path, "wb") as f:
            f.write(damaged)
        r = self.run_mksfx("--list", path)
        self.assertEqual((r.returncode, r.stdout, r.stderr), (1, "", "mksfx: '%s' is a damaged ZIP "
                         "archive (central directory entry 1 is missing)\n" % path))

    def run_test(self, path, *args):
        """mksfx --test from an empty folder, which must stay empty."""
        where = tempfile.mkdtemp(dir=self.tmp)
        r = self.run_mksfx("--test", path, *args, cwd=where)
        self.assertEqual(os.listdir(where), [], "--test wrote something")
        return r

    def expected(self, path, results, summary):
        lines = ["Archive:  " + path]
        # the name's column is 40 bytes wide
        lines += ["    testing: %s%s  %s" % (name, " " * (40 - len(name.encode())), result)
                  for name, result in results]
        return "\n".join(lines + [summary]) + "\n"

    def test_good_and_encrypted(self):
        self.make_tree()
        names = ["docs/", "docs/caf\xe9.txt", "docs/random.bin", "docs/readme.txt", "top.txt"]
        for label, args, test_args in (("plain", [], []),
                                       ("encrypted", ["--password", "pw"], ["--password", "pw"])):
            with self.subTest(label):
                exe, _ = self.build(label + ".exe", *args, "docs", "top.txt")
                r = self.run_test(exe, *test_args)
                self.assertEqual((r.returncode, r.stderr), (0, PASSWORD_WARNING if test_args else ""))
                self.assertEqual(r.stdout, self.expected(
                    exe, [(n, "OK") for n in names], "No errors detected in %s (5 entries)." % exe))
        exe = os.path.join(self.tmp, "encrypted.exe")
        r = self.run_test(exe, "--password", "wrong")
        self.assertEqual(r.returncode, 1)
        # The check byte of traditional encryption lets one wrong password in 256 through;
        # the entry's data then fails another way (its CRC-32, mostly). None passes.
        lines = r.stdout.splitlines()
        self.assertEqual((lines[0], lines[-1]), ("Archive:  " + exe, "4 errors detected in %s." % exe))
        results = [re.match(r"    testing: (.+?) +(\S.*)$", line).groups() for line in lines[1:-1]]
        self.assertEqual([n for n, _ in results], names)
        for name, result in results:
            if name.endswith("/"):
                self.assertEqual(result, "OK")
            elif result != BAD_PASSWORD:
                self.assertRegex(result, r"^ZIP damaged: file |^Zip file is damaged|^Error reading ")
        self.assertGreaterEqual([result for _, result in results].count(BAD_PASSWORD), 1)
        r = self.run_test(exe)
        self.assertEqual((r.returncode, r.stdout, r.stderr),
                         (1, "", "mksfx: '%s' is encrypted: give -e, --password-file FILE or "
                                 "--password PW\n" % exe))

    def test_options_in_any_order(self):
        self.make_tree()
        exe, _ = self.build("any.exe", "--password", "pw", "docs", "top.txt")
        expected = self.run_test(exe, "--password", "pw").stdout
        for args in (["--test", "--password", "pw", exe], ["--password", "pw", exe, "--test"],
                     [exe, "--password=pw", "--test"], ["--test", exe, "--password", "pw"]):
            with self.subTest(args):
                where = tempfile.mkdtemp(dir=self.tmp)
                r = self.run_mksfx(*args, cwd=where)
                self.assertEqual((r.returncode, r.stdout, r.stderr), (0, expected, PASSWORD_WARNING))
        for args in (["--list", exe], [exe, "--list"]):
            with self.subTest(args):
                r = self.run_mksfx(*args)
                self.assertEqual((r.returncode, r.stderr), (0, ""))
                self.assertIn("docs/readme.txt", r.stdout)

    def test_long_path(self):
        self.write("a.txt", b"a\n")
        deep = os.path.join(self.tmp, *["folder%02d" % i for i in range(30)])
        os.makedirs(deep)
        exe, _ = self.build(os.path.join(deep, "deep.exe"), "a.txt")
        self.assertGreater(len(exe), 260)
        r = self.run_test(exe)
        self.assertEqual((r.returncode, r.stderr), (0, ""))
        self.assertEqual(r.stdout, self.expected(exe, [("a.txt", "OK")],
                                                 "No errors detected in %s (1 entry)." % exe))

    def test_damaged(self):
        self.make_tree()
        exe, data = self.build("s.exe", "--store", "--info", "intact", "docs", "top.txt")
        locals_, _, _ = self.entries(data)
        readme = [e for e in locals_ if e["name"] == "docs/readme.txt"][0]
        at = (readme["offset"] + sf.LOCAL_HEADER_SIZE + readme["name_length"] + readme["extra_length"]
              + 100)
        changed = bytearray(data)
        changed[at] ^= 0x20
        damaged_data = bytearray(self.files["docs/readme.txt"])
        damaged_data[100] ^= 0x20
        in_header = bytearray(data)
        info = data.find(b"intact", sf.config(data)["header_block_offset"])
        in_header[info] = ord("I")
        cases = [
            ("data", changed, [("docs/", "OK"), ("docs/caf\xe9.txt", "OK"), ("docs/random.bin", "OK"),
                               ("docs/readme.txt",
                                "ZIP damaged: file .\\docs\\readme.txt: Bad CRC %08x (should be %08x)."
                                "  Possible cause: file transfer error." % (
                                    zlib.crc32(damaged_data), zlib.crc32(self.files["docs/readme.txt"]))),
                               ("top.txt", "OK")], "1 error detected in %s."),
            # the file itself: the engine's message, then the verdict on standard error
            ("header block", in_header, [], HEADER_CORRUPT),
            ("cut off", data[:len(data) - 600], [], DAMAGED),
        ]
        for label, content, results, summary in cases:
            with self.subTest(label):
                path = os.path.join(self.tmp, label.replace(" ", "_") + ".exe")
                with open(path, "wb") as f:
                    f.write(content)
                r = self.run_test(path)
                verdict = "" if results else "mksfx: '%s' is damaged\n" % path
                self.assertEqual((r.returncode, r.stderr), (1, verdict))
                self.assertEqual(r.stdout, self.expected(path, results, summary.replace("%s", path)))

    def test_distance_before_the_entry(self):
        """An entry whose first match reaches back into the previous entry's output."""
        first = text_bytes(32768, 7)   # fills the decoder's window exactly
        packer = zlib.compressobj(0, zlib.DEFLATED, -15)
        first_stream = packer.compress(first) + packer.flush()
        # One fixed block: length 258 (symbol 285, code 11000101), distance code 29 (11101)
        # with 13 extra bits 8191: distance 32768; end of block (0000000). Were it copied,
        # it would be the first entry's first 258 bytes: the CRC-32 says so.
        bits = "1" + "10" + "11000101" + "11101" + "1" * 13 + "0000000"
        second_stream = int(bits[::-1], 2).to_bytes((len(bits) + 7) // 8, "little")
        entries = [("first.txt", first_stream, first), ("second.txt", second_stream, first[:258])]
        archive, central = b"", b""
        for name, stream, contents in entries:
            fields = (20, 0, 8, 0, 0x5021, zlib.crc32(contents), len(stream), len(contents),
                      len(name), 0)
            central += sf.pack_central(20, *fields, 0, 0, 0, 0, len(archive)) + name.encode()
            archive += sf.pack_local(*fields) + name.encode() + stream
        archive += central + sf.pack_end(0, 0, 2, 2, len(central), len(archive), 0)
        path = os.path.join(self.tmp, "far.zip")
        with open(path, "wb") as f:
            f.write(archive)
        exe, _ = self.build("far.exe", "--zip", path)
        r = self.run_test(exe)
        self.assertEqual((r.returncode, r.stderr), (1, ""))
        lines = r.stdout.splitlines()
        self.assertEqual(lines[1], "    testing: first.txt%s  OK" % (" " * 31))
        # Data that does not decode is damaged data, read error 16.
        self.assertEqual(lines[2], "    testing: second.txt%s  Error reading %s.  Possible cause: "
                                   "bad disk or file transfer error. <16>" % (" " * 30, exe))
        self.assertEqual(lines[-1], "1 error detected in %s." % exe)


class ParallelTest(ToolCase):
    """Output is the same whatever the number of threads; files of several chunks and
    every level come out as zlib reads them."""

    def make_tree(self):
        self.write("big/text.txt", text_bytes(2 * CHUNK + 12345, 1))
        self.write("big/random.bin", random.Random(2).randbytes(CHUNK + 1))
        self.write("big/exact.txt", text_bytes(CHUNK, 3))
        for i in range(12):
            self.write("small/%02d.txt" % i, text_bytes(1000 * i, 10 + i))

    def check_contents(self, data, password=None):
        locals_, _, _ = self.entries(data)
        seen = {}
        for e in locals_:
            if e["name"].endswith("/"):
                continue
            body = e["data"]
            if password:
                body = sf.zip_decrypt(password, body)
                self.assertEqual(body[11], e["crc"] >> 24)
                body = body[sf.ENCRYPTION_HEADER_SIZE:]
            contents = zlib.decompress(body, -15) if e["method"] == 8 else body
            self.assertEqual(zlib.crc32(contents), e["crc"], e["name"])
            seen[e["name"]] = contents
        self.assertEqual(seen, self.files)

    def test_threads_give_the_same_bytes(self):
        self.make_tree()
        _, one = self.build("t1.exe", "--threads", "1", "big", "small")
        for threads in ("2", "3", "7"):
            with self.subTest(threads=threads):
                _, many = self.build("t%s.exe" % threads, "--threads", threads, "big", "small")
                self.assertEqual(hashlib.sha256(many).hexdigest(), hashlib.sha256(one).hexdigest())
        _, default = self.build("td.exe", "big", "small")
        self.assertEqual(default, one)
        self.check_contents(one)
        methods = {e["name"]: e["method"] for e in self.entries(one)[0]}
        self.assertEqual((methods["big/text.txt"], methods["big/random.bin"]), (8, 8))
        r = subprocess.run(["unzip", "-t", os.path.join(self.tmp, "t1.exe")], capture_output=True)
        self.assertEqual(r.returncode, 0, r.stdout)

    def test_level_10_deflates_chunks_under_1_mib_at_level_11(self):
        """Level 10 leaves the most behind level 11 on short data: a chunk of less than
        1 MiB comes out exactly as level 11 makes it, one of 1 MiB as level 10 does."""
        self.write("short.txt", text_bytes((1 << 20) - 1, 6))
        self.write("long.txt", text_bytes(1 << 20, 6))

        def data(level):
            _, exe = self.build("l%d.exe" % level, "--level", str(level), "short.txt", "long.txt")
            return {e["name"]: e["data"] for e in self.entries(exe)[0]}
        ten, eleven = data(10), data(11)
        self.assertEqual(ten["short.txt"], eleven["short.txt"])
        self.assertNotEqual(ten["long.txt"], eleven["long.txt"])
        for level_data in (ten, eleven):
            for name, body in level_data.items():
                self.assertEqual(zlib.decompress(body, -15), self.files[name], name)

    def test_data_that_hardly_compresses_takes_level_1(self):
        """Bytes of 220 values at random shrink by about 2 %: not worth the near-optimal
        levels, so every level deflates them as level 1 does. Text gets the level asked
        for."""
        r = random.Random(4)
        self.write("noise.bin", bytes(r.choices(range(220), k=CHUNK + 70_000)))
        self.write("text.txt", text_bytes(300_000, 5))

        def entries(level):
            _, data = self.build("l%d.exe" % level, "--level", str(level), "noise.bin", "text.txt")
            return {e["name"]: e for e in self.entries(data)[0]}
        fast, best = entries(1), entries(12)
        self.assertEqual(best["noise.bin"]["method"], 8)
        self.assertLess(len(best["noise.bin"]["data"]), len(self.files["noise.bin"]))
        self.assertEqual(best["noise.bin"]["data"], fast["noise.bin"]["data"])
        self.assertLess(len(best["text.txt"]["data"]), len(fast["text.txt"]["data"]))
        self.check_contents(self.build("b.exe", "--level", "12", "noise.bin", "text.txt")[1])

    def test_encrypted_chunks(self):
        self.make_tree()
        _, data = self.build("p.exe", "--password", "pw", "--threads", "2", "big")
        self.files = {k: v for k, v in self.files.items() if k.startswith("big/")}
        self.check_contents(data, b"pw")

    def test_every_level(self):
        self.write("a/text.txt", text_bytes(50000, 4))
        self.write("a/random.bin", random.Random(5).randbytes(3000))
        sizes = {}
        for level in range(13):
            with self.subTest(level=level):
                _, data = self.build("l%d.exe" % level, "--level", str(level), "a")
                self.check_contents(data)
                text = [e for e in self.entries(data)[0] if e["name"] == "a/text.txt"][0]
                self.assertEqual(text["method"], 0 if level == 0 else 8)
                sizes[level] = text["compressed_size"]
        self.assertLess(sizes[12], sizes[1])
        _, default = self.build("default.exe", "a")
        _, ten = self.build("ten.exe", "--level", "10", "a")
        self.assertEqual(default, ten)


class NamesTest(ToolCase):
    """Names that Windows can create are kept; non-ASCII ones are stored as UTF-8 with
    flag bit 11, and only they."""

    NAMES = ["caf\xe9.txt", "\u65e5\u672c/\u8a9e.txt", ".hidden", "a.b.c", "x y.txt", "cone/ok",
             "com10.txt", "nul-not.txt", "\u20acuro.txt"]

    def test_names_and_flag(self):
        for name in self.NAMES:
            self.write(name, name.encode() * 3)
        exe, data = self.build("n.exe", *sorted({n.split("/")[0] for n in self.NAMES}))
        locals_, centrals, _ = self.entries(data)
        for loc, cen in zip(locals_, centrals):
            raw = loc["name"].encode("latin-1")
            utf8 = any(b >= 0x80 for b in raw)
            self.assertEqual((loc["flags"] & 0x800, cen["flags"] & 0x800),
                             (0x800 if utf8 else 0,) * 2, raw)
        with zipfile.ZipFile(exe) as z:
            stored = {i.filename: z.read(i) for i in z.infolist() if not i.is_dir()}
        self.assertEqual(stored, self.files)
        dest = os.path.join(self.tmp, "x")
        r = subprocess.run(["unzip", "-q", exe, "-d", dest], capture_output=True)
        self.assertEqual(r.returncode, 0, r.stderr)
        for name, contents in self.files.items():
            with open(os.path.join(dest, name), "rb") as f:
                self.assertEqual(f.read(), contents)


class UncheckedTest(ToolCase):
    """--unchecked wraps what the checks refuse, as it is, for testing the stub."""

    def test_hostile_archive_as_it_is(self):
        archive = os.path.join(self.tmp, "h.zip")
        with zipfile.ZipFile(archive, "w") as z:
            z.writestr("first.txt", "fine")
            z.writestr("../evil.txt", "evil")
            z.writestr("NUL.txt", "device")
        with open(archive, "r+b") as f:  # the local header of first.txt names it other.txt
            data = bytearray(f.read())
            at = sf.LOCAL_HEADER_SIZE
            data[at:at + len(b"other.txt")] = b"other.txt"
            f.seek(0)
            f.write(data)
        r = self.run_mksfx("-o", os.path.join(self.tmp, "refused.exe"), "--zip", archive)
        self.assertEqual(r.returncode, 1)
        _, data = self.build("h.exe", "--unchecked", "--zip", archive)
        locals_, centrals, _ = self.entries(data)
        self.assertEqual([e["name"] for e in locals_], ["other.txt", "../evil.txt", "NUL.txt"])
        self.assertEqual([e["name"] for e in centrals], ["first.txt", "../evil.txt", "NUL.txt"])
        self.assertEqual([e["data"] for e in locals_], [b"fine", b"evil", b"device"])

    def test_names_from_disk(self):
        self.write("odd/q?.txt", b"x")
        self.write("odd/trail.", b"y")
        r = self.run_mksfx("-o", os.path.join(self.tmp, "refused.exe"), "odd")
        self.assertEqual(r.returncode, 1)
        _, data = self.build("o.exe", "--unchecked", "odd")
        self.assertEqual([e["name"] for e in self.entries(data)[0]], ["odd/", "odd/q?.txt", "odd/trail."])


class WineNamesTest(ToolCase):
    """Non-ASCII names go through the stub under Wine and come out as they went in."""

    NAMES = ["caf\xe9.txt", "\xdcber/na\xefve r\xe9sum\xe9.txt", "\u20acuro.txt"]

    def test_round_trip(self):
        import wine_env
        prefix = os.environ["TARVIK_WINEPREFIX"]
        for name in self.NAMES:
            self.write("tree/" + name, name.encode() * 2)
        exe, _ = self.build("names.exe", "tree")
        dest = os.path.join(self.tmp, "unpacked")
        env = wine_env.wine_environ(prefix)
        env["LC_ALL"] = "C.UTF-8"  # code page 1252, Unix file names in UTF-8
        windows_dest = "Z:" + dest.replace("/", "\\")
        # Output to a file: Wine's background processes may hold a pipe open.
        with tempfile.TemporaryFile() as log:
            r = subprocess.run(["wine", exe, "-auto", windows_dest], env=env, stdout=log,
                               stderr=subprocess.STDOUT, stdin=subprocess.DEVNULL, timeout=120)
            log.seek(0)
            self.assertEqual(r.returncode, 0, log.read())
        found = {}
        for root, _, files in os.walk(dest):
            for f in files:
                path = os.path.join(root, f)
                with open(path, "rb") as h:
                    found[os.path.relpath(path, dest)] = h.read()
        self.assertEqual(found, self.files)


if __name__ == "__main__":
    unittest.main()
