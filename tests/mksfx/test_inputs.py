#!/usr/bin/env python3
"""Tests of how mksfx chooses its inputs: exclude patterns, names from a list or standard
input, -C, symbolic links, and the report of every problem input, refused or left out.

Run by CTest as `test_inputs.py CLASS` with MKSFX and SFX_STUB in the environment."""
import os
import subprocess
import unittest

from mksfxcase import MKSFX, MksfxTestCase, check_environment, problems_summary
import sfxfile as sf  # noqa: E402

# The tree every test starts from, under src/: relative path, contents (None: a folder).
TREE = [
    ("app", None),
    ("app/build", None),
    ("app/build/out.o", b"object"),
    ("app/main.c", b"int main;"),
    ("app/main.o", b"object"),
    ("app/notes.txt", b"notes"),
    ("app/src", None),
    ("app/src/build", None),
    ("app/src/build/gen.c", b"generated"),
    ("app/src/util.c", b"util"),
    ("app/src/util.h", b"header"),
    ("readme.txt", b"read me"),
]
APP = [p + "/" if c is None else p for p, c in TREE if p.startswith("app")]


def setUpModule():
    check_environment()


class InputsCase(MksfxTestCase):
    def setUp(self):
        super().setUp()
        for path, contents in TREE:
            full = os.path.join(self.src, path)
            if contents is None:
                os.mkdir(full)
            else:
                with open(full, "wb") as f:
                    f.write(contents)
        self.out = os.path.join(self.tmp, "out.exe")

    def names(self, *args, stdin=None, stderr=""):
        """The entry names of `mksfx -o out.exe ARGS`, which must succeed with `stderr`."""
        r = subprocess.run([MKSFX, "-o", self.out, *args], cwd=self.src, capture_output=True,
                           input=stdin if stdin is not None else b"")
        self.assertEqual((r.returncode, r.stderr.decode()), (0, stderr), args)
        with open(self.out, "rb") as f:
            data = f.read()
        return [e["name"] for e in sf.walk(data, sf.config(data)["zip_data_offset"])[0]]

    def refused(self, *args):
        if os.path.exists(self.out):
            os.remove(self.out)
        r = self.run_mksfx("-o", self.out, *args)
        self.assertFalse(os.path.exists(self.out))
        return r.returncode, r.stdout, r.stderr


class ExcludeTest(InputsCase):
    def test_patterns(self):
        def without(*left_out):
            return [n for n in APP if n not in left_out]
        cases = [
            # patterns, entries stored of `app`
            (["*.o"], without("app/build/out.o", "app/main.o")),
            (["main.?"], without("app/main.c", "app/main.o")),
            (["build"], without("app/build/", "app/build/out.o", "app/src/build/",
                                "app/src/build/gen.c")),
            (["build/"], without("app/build/", "app/build/out.o", "app/src/build/",
                                 "app/src/build/gen.c")),
            (["notes.txt/"], APP),  # a folder pattern leaves files alone
            (["app/build"], without("app/build/", "app/build/out.o")),
            (["app/*.c"], without("app/main.c")),  # '*' stops at '/'
            (["app/**.c"], without("app/main.c", "app/src/build/gen.c", "app/src/util.c")),
            (["app/**/build"], without("app/build/", "app/build/out.o", "app/src/build/",
                                       "app/src/build/gen.c")),
            (["**/util.*"], without("app/src/util.c", "app/src/util.h")),
            (["app/src/*"], without("app/src/build/", "app/src/build/gen.c", "app/src/util.c",
                                    "app/src/util.h")),
            (["*.o", "--exclude", "*.h"], without("app/build/out.o", "app/main.o",
                                                  "app/src/util.h")),
            (["APP"], APP),  # names are matched as they are written
            (["app"], []),
        ]
        for patterns, expected in cases:
            with self.subTest(patterns):
                if not expected:
                    self.assertEqual(self.refused("-x", *patterns, "app"), (
                        1, "", "mksfx: nothing to store: every input was left out\n"))
                    continue
                self.assertEqual(self.names("-x", *patterns, "app", "readme.txt"),
                                 expected + ["readme.txt"])

    def test_excluded_problems_are_no_problems(self):
        os.symlink("nowhere", os.path.join(self.src, "app", "broken"))
        os.mkfifo(os.path.join(self.src, "app", "fifo"))
        with open(os.path.join(self.src, "app", "NUL.txt"), "w") as f:
            f.write("x")
        self.assertEqual(self.names("-x", "broken", "-x", "fifo", "-x", "NUL.*", "app"), APP)


class NamesFromTest(InputsCase):
    def test_lists(self):
        cases = [
            # list, options, entries: folders listed add themselves, not their contents
            (b"readme.txt\napp/main.c\n", [], ["readme.txt", "app/main.c"]),
            (b"readme.txt\r\napp/main.c", [], ["readme.txt", "app/main.c"]),
            (b"\n\napp\n\napp/src\n", [], ["app/", "app/src/"]),
            (b"./app\0./app/main.c\0", ["-0"], ["app/", "app/main.c"]),
            (b"app/notes.txt\0app/main.c\0", ["-0", "-x", "notes.*", "readme.txt"],
             ["readme.txt", "app/main.c"]),
        ]
        for listing, options, expected in cases:
            with self.subTest(listing):
                path = os.path.join(self.tmp, "list")
                with open(path, "wb") as f:
                    f.write(listing)
                # the INPUT words come first, then the list's names
                words = [w for w in options if w == "readme.txt"]
                options = [w for w in options if w != "readme.txt"]
                self.assertEqual(self.names("--names-from", path, *options, *words),
                                 words + [n for n in expected if n not in words])
                self.assertEqual(self.names("--names-from", "-", *options, *words, stdin=listing),
                                 words + [n for n in expected if n not in words])

    def test_find_print0(self):
        found = subprocess.run(["find", ".", "-print0"], cwd=os.path.join(self.src, "app"),
                               capture_output=True, check=True).stdout
        walked = [n[len("app/"):] for n in APP if n != "app/"]
        self.assertEqual(sorted(self.names("-C", "app", "--names-from", "-", "-0", stdin=found)),
                         sorted(walked))


class BaseFolderTest(InputsCase):
    def test_base_folder(self):
        cases = [
            # -C, inputs, entries
            ("app", ["src"], ["src/", "src/build/", "src/build/gen.c", "src/util.c", "src/util.h"]),
            ("app/src", ["."], ["build/", "build/gen.c", "util.c", "util.h"]),
            ("app/src/", ["util.c", "build/gen.c"], ["util.c", "build/gen.c"]),
            (os.path.join(self.src, "app"), ["main.c"], ["main.c"]),
        ]
        for base, inputs, expected in cases:
            with self.subTest((base, inputs)):
                self.assertEqual(self.names("-C", base, *inputs), expected)
        # a path outside DIR: as given, with its leading '/' dropped and said so
        absolute = os.path.join(self.src, "readme.txt")
        self.assertEqual(self.names("-C", "app", absolute, stderr=(
            "mksfx: warning: leading '/' dropped from entry names: '%s' is stored as \"%s\" "
            "(-C DIR names entries relative to DIR)\n" % (absolute, absolute[1:]))),
            [absolute[1:]])


class LinksTest(InputsCase):
    def test_links(self):
        os.symlink("main.c", os.path.join(self.src, "app", "link.c"))
        os.symlink("src", os.path.join(self.src, "app", "linked"))
        os.symlink("nowhere", os.path.join(self.src, "app", "broken"))
        followed = sorted(APP + ["app/link.c", "app/linked/", "app/linked/build/",
                                 "app/linked/build/gen.c", "app/linked/util.c", "app/linked/util.h"])
        skipped = "".join("mksfx: warning: 'app/%s' is a symbolic link; left out\n" % n
                          for n in ("broken", "link.c", "linked"))
        cases = [
            # options, entries, messages
            (["--skip-bad"], followed, "mksfx: warning: 'app/broken' is a symbolic link to "
                                       "nothing; left out\n"),
            (["--links", "follow", "--skip-bad"], followed,
             "mksfx: warning: 'app/broken' is a symbolic link to nothing; left out\n"),
            (["--links=skip"], APP, skipped),
            (["--links", "skip", "-q"], APP, ""),
        ]
        for options, expected, stderr in cases:
            with self.subTest(options):
                self.assertEqual(sorted(self.names(*options, "app", stderr=stderr)), expected)
                if "app/link.c" in expected:  # the target's contents under the link's name
                    r = subprocess.run(["unzip", "-p", self.out, "app/link.c"], capture_output=True)
                    self.assertEqual(r.stdout, b"int main;")


class ProblemReportTest(InputsCase):
    """Every problem input, each on a line, then the count; or with --skip-bad a warning
    each and the rest stored."""

    def test_report(self):
        app = os.path.join(self.src, "app")
        for name in ("NUL.txt", "Main.c", "trail."):
            with open(os.path.join(app, name), "w") as f:
                f.write("x")
        os.mkfifo(os.path.join(app, "fifo"))
        os.symlink("nowhere", os.path.join(app, "broken"))
        os.mkdir(os.path.join(app, "con"))  # a folder that is a problem is not walked
        with open(os.path.join(app, "con", "inside.txt"), "w") as f:
            f.write("x")
        os.symlink("..", os.path.join(app, "src", "up"))
        # in the order of the walk: Main.c sorts before main.c, the second of the twins
        problems = [
            "entry name \"app/NUL.txt\" uses the device name 'NUL.txt' of Windows",
            "'app/broken' is a symbolic link to nothing",
            "entry name \"app/con/\" uses the device name 'con' of Windows",
            "'app/fifo' is neither a file nor a folder",
            "entry names \"app/Main.c\" and \"app/main.c\" differ only in case, which Windows "
            "does not tell apart",
            "'app/src/up' leads back into a folder that contains it",
            "entry name \"app/trail.\" has a part ending in a dot or blank, which Windows drops",
            "cannot read 'missing.txt': No such file or directory",
        ]
        stored = sorted(APP + ["app/Main.c"])
        stored.remove("app/main.c")
        for options, code, stderr in (
                ([], 1, "".join("mksfx: %s\n" % p for p in problems) + problems_summary(len(problems))),
                (["--skip-bad"], 0, "".join("mksfx: warning: %s; left out\n" % p for p in problems)),
                (["--skip-bad", "-q"], 0, "")):
            with self.subTest(options):
                r = self.run_mksfx("-o", self.out, *options, "app", "missing.txt")
                self.assertEqual((r.returncode, r.stdout, r.stderr), (code, "", stderr))
                self.assertEqual(os.path.exists(self.out), code == 0)
                if code == 0:
                    with open(self.out, "rb") as f:
                        data = f.read()
                    names = [e["name"] for e in sf.walk(data, sf.config(data)["zip_data_offset"])[0]]
                    self.assertEqual(sorted(names), stored)
                    os.remove(self.out)


if __name__ == "__main__":
    unittest.main()
