#!/usr/bin/env python3
"""Tests of what mksfx says and asks: the password prompt through a pseudo-terminal,
--password-file, the progress line on a terminal, -q and -v.

Run by CTest as `test_terminal.py CLASS` with MKSFX and SFX_STUB in the environment."""
import os
import pty
import random
import re
import select
import signal
import subprocess
import termios
import threading
import time
import unittest

from mksfxcase import MKSFX, PASSWORD_WARNING, MksfxTestCase, check_environment
import sfxfile as sf  # noqa: E402


def setUpModule():
    check_environment()


def run_on_terminal(args, cwd, answers=(), feed=None, echo=None):
    """Runs mksfx ARGS with a pseudo-terminal as its controlling terminal and standard
    streams. Each of `answers` is typed after the next "password: " prompt (bytes are typed
    as they are, a text with a line end); `feed`, if given, runs in a thread while mksfx
    runs; `echo`, if given, gets the terminal's echo flag once mksfx has ended. Returns
    (exit code, transcript)."""
    pid, master = pty.fork()
    if pid == 0:
        try:
            os.chdir(cwd)
            os.execv(MKSFX, [MKSFX, *args])
        finally:
            os._exit(127)
    feeder = threading.Thread(target=feed) if feed else None
    if feeder:
        feeder.start()
    transcript = b""
    pending = list(answers)
    deadline = time.monotonic() + 60  # a prompt left unanswered must not hang the test
    while True:
        ready, _, _ = select.select([master], [], [], max(0, deadline - time.monotonic()))
        if not ready:
            os.kill(pid, signal.SIGKILL)
            break
        try:
            chunk = os.read(master, 4096)
        except OSError:  # the terminal is gone: mksfx has ended
            break
        if not chunk:
            break
        transcript += chunk
        if pending and transcript.endswith(b"password: "):
            answer = pending.pop(0)
            os.write(master, answer if isinstance(answer, bytes) else answer.encode() + b"\n")
    if feeder:
        feeder.join()
    _, status = os.waitpid(pid, 0)
    if echo is not None:
        echo.append(bool(termios.tcgetattr(master)[3] & termios.ECHO))
    os.close(master)
    return os.waitstatus_to_exitcode(status), transcript.decode("utf-8", "replace")


class TerminalCase(MksfxTestCase):
    def setUp(self):
        super().setUp()
        self.out = os.path.join(self.tmp, "out.exe")
        with open(os.path.join(self.src, "a.txt"), "wb") as f:
            f.write(b"some text to keep secret\n" * 50)

    def unzip_test(self, password):
        return subprocess.run(["unzip", "-t", "-P", password, self.out], capture_output=True).returncode


class PromptTest(TerminalCase):
    def test_prompt(self):
        enter, verify = "Enter password: ", "Verify password: "
        cases = [
            # options, answers, exit code, transcript after the prompts
            (["-e"], ["s3cret"], 0, enter + "\r\n" + verify + "\r\n"),
            (["--encrypt"], ["s3cret"], 0, enter + "\r\n" + verify + "\r\n"),
            (["--password", "--level", "1"], ["s3cret"], 0, enter + "\r\n" + verify + "\r\n"),
            (["--level", "1", "--password"], ["s3cret"], 0, enter + "\r\n" + verify + "\r\n"),
            (["-e"], ["s3cret", "other"], 1, enter + "\r\n" + verify + "\r\n"
             + "mksfx: the passwords typed differ; nothing written\r\n"),
            (["-e"], [""], 1, enter + "\r\nmksfx: the password is empty\r\n"),
        ]
        for options, answers, code, transcript in cases:
            with self.subTest((options, answers)):
                if os.path.exists(self.out):
                    os.remove(self.out)
                # a new password is typed twice
                typed = answers * 2 if len(answers) == 1 and answers[0] else answers
                args = ["-o", self.out, *options]
                args += ["a.txt"] if options[-1] != "--password" else ["--", "a.txt"]
                result = run_on_terminal(args, self.src, typed)
                self.assertEqual(result, (code, transcript))
                self.assertEqual(os.path.exists(self.out), code == 0)
                if code == 0:
                    self.assertEqual(self.unzip_test(answers[0]), 0)
                    self.assertNotEqual(self.unzip_test("wrong"), 0)

    def test_interrupted_prompt_gives_echo_back(self):
        echo = []
        code, transcript = run_on_terminal(["-o", self.out, "-e", "a.txt"], self.src,
                                           [b"half\x03"], echo=echo)
        self.assertEqual((code, transcript), (-signal.SIGINT, "Enter password: \r\n"))
        self.assertEqual(echo, [True])
        self.assertFalse(os.path.exists(self.out))

    def test_test_asks_once(self):
        with open(os.path.join(self.tmp, "pw"), "w") as f:
            f.write("s3cret\n")
        r = self.run_mksfx("-o", self.out, "--password-file", os.path.join(self.tmp, "pw"), "a.txt")
        self.assertEqual((r.returncode, r.stderr), (0, ""))
        for typed, code, result in (("s3cret", 0, "No errors detected"),
                                    ("wrong", 1, "1 error detected")):
            with self.subTest(typed):
                status, transcript = run_on_terminal(["--test", "-e", self.out], self.src, [typed])
                self.assertEqual(status, code)
                self.assertTrue(transcript.startswith("Enter password: \r\nArchive:  "), transcript)
                self.assertIn(result, transcript)
                self.assertNotIn(typed, transcript.replace(self.out, ""))

    def test_no_terminal(self):
        r = subprocess.run([MKSFX, "-o", self.out, "-e", "a.txt"], cwd=self.src, capture_output=True,
                           text=True, stdin=subprocess.DEVNULL, start_new_session=True)
        self.assertEqual((r.returncode, r.stderr), (
            1, "mksfx: no terminal to ask for the password on; give --password-file FILE\n"))
        self.assertFalse(os.path.exists(self.out))


class PasswordFileTest(TerminalCase):
    def test_password_file(self):
        cases = [
            # file contents, password used
            (b"s3cret\n", "s3cret"),
            (b"s3cret\r\nsecond line\n", "s3cret"),
            (b"with blanks ", "with blanks "),
        ]
        for contents, password in cases:
            for source in ("file", "stdin"):
                with self.subTest((contents, source)):
                    path = os.path.join(self.tmp, "pw")
                    with open(path, "wb") as f:
                        f.write(contents)
                    where = path if source == "file" else "-"
                    r = subprocess.run([MKSFX, "-o", self.out, "--password-file", where, "a.txt"],
                                       cwd=self.src, input=contents, capture_output=True)
                    self.assertEqual((r.returncode, r.stderr), (0, b""))
                    self.assertEqual(self.unzip_test(password), 0)

    def test_command_line_password_warns(self):
        for options, stderr in ((["--password", "s3cret"], PASSWORD_WARNING),
                                (["--password=s3cret"], PASSWORD_WARNING),
                                (["-q", "--password", "s3cret"], "")):
            with self.subTest(options):
                r = self.run_mksfx("-o", self.out, *options, "a.txt")
                self.assertEqual((r.returncode, r.stderr), (0, stderr))
                self.assertEqual(self.unzip_test("s3cret"), 0)


class ProgressTest(TerminalCase):
    """The progress line appears on a terminal once the run has taken a second: the names
    come through a named pipe that is written after that second."""

    LINE = re.compile(r"\r *(\d+)%  ([\d.]+) of ([\d.]+) MB, (\d+) of (\d+) entries, [\d.]+ MB/s"
                      r"(, \d+:\d\d left)?\x1b\[K")

    def slow_names(self, names="a.txt\nbig.bin\n"):
        fifo = os.path.join(self.tmp, "names")
        os.mkfifo(fifo)

        def feed():
            time.sleep(1.2)
            with open(fifo, "w") as f:
                f.write(names)
        return fifo, feed

    def test_progress_line(self):
        with open(os.path.join(self.src, "big.bin"), "wb") as f:
            f.write(random.Random(3).randbytes(3_000_000))
        fifo, feed = self.slow_names()
        code, transcript = run_on_terminal(["-o", self.out, "--names-from", fifo], self.src, feed=feed)
        self.assertEqual(code, 0, transcript)
        self.assertTrue(transcript.endswith("\r\n"), transcript)
        lines = self.LINE.findall(transcript)
        self.assertGreaterEqual(len(lines), 1, transcript)
        # the last line: everything done, nothing left
        self.assertEqual(lines[-1][:5], ("100", "3.0", "3.0", "2", "2"))
        self.assertEqual(self.LINE.sub("", transcript), "\r\n")

    def test_quiet_and_not_a_terminal(self):
        fifo, feed = self.slow_names("a.txt\n")
        code, transcript = run_on_terminal(["-o", self.out, "-q", "--names-from", fifo], self.src,
                                           feed=feed)
        self.assertEqual((code, transcript), (0, ""))
        os.remove(self.out)
        feeder = threading.Thread(target=feed)
        os.remove(fifo)
        os.mkfifo(fifo)
        feeder.start()
        r = self.run_mksfx("-o", self.out, "--names-from", fifo)
        feeder.join()
        self.assertEqual((r.returncode, r.stdout, r.stderr), (0, "", ""))


class VerboseTest(TerminalCase):
    def test_a_line_per_entry(self):
        os.mkdir(os.path.join(self.src, "sub"))
        with open(os.path.join(self.src, "sub", "random.bin"), "wb") as f:
            f.write(random.Random(1).randbytes(5000))
        with open(os.path.join(self.src, "sub", "empty.txt"), "wb"):
            pass
        for options in ([], ["--password", "pw"], ["--store"]):
            with self.subTest(options):
                r = self.run_mksfx("-o", self.out, "-v", *options, "a.txt", "sub")
                self.assertEqual(r.returncode, 0, r.stderr)
                with open(self.out, "rb") as f:
                    data = f.read()
                expected = ""
                for e in sf.walk(data, sf.config(data)["zip_data_offset"])[0]:
                    stored = e["compressed_size"] - (12 if e["flags"] & 1 else 0)
                    size = e["uncompressed_size"]
                    saved = (size - stored) * 100 // size if e["method"] == 8 else 0
                    method = "deflated" if e["method"] == 8 else "stored"
                    expected += "  adding: %s (%s %d%%)\n" % (e["name"], method, saved)
                self.assertEqual(r.stdout, expected)
                self.assertTrue(r.stdout.startswith(
                    "  adding: a.txt (%s" % ("stored 0%" if options == ["--store"] else "deflated")))


if __name__ == "__main__":
    unittest.main()
