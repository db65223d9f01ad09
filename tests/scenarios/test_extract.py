"""Extraction under Wine: a real folder tree unpacked unattended and compared byte for
byte and time for time, the overwrite question, passwords, and damaged or hostile
archives stopped with their exact message and nothing written outside the destination."""

import hashlib
import os
import time
import zipfile
import zlib
from pathlib import Path

import harness
import sfxcase
from harness import q, winpath
from sfxcase import TITLE, error_box

# mksfx stores local times; the stub takes them as local time again. One zone for both.
os.environ["TZ"] = "UTC"
time.tzset()
UTC = {"TZ": "UTC"}

BASE_TIME = 1700000000   # an even second: DOS times have a resolution of two seconds


def tree_listing(root):
    """Relative path -> (SHA-1 of the bytes, mtime) for files, None for folders."""
    out = {}
    for path in sorted(Path(root).rglob("*")):
        rel = path.relative_to(root).as_posix()
        out[rel] = None if path.is_dir() else (hashlib.sha1(path.read_bytes()).hexdigest(),
                                               int(path.stat().st_mtime))
    return out


class ExtractTest(sfxcase.SfxTest):
    def make_tree(self):
        """Nested folders, empty files, a file of exactly 2048 bytes, files over 1 MiB
        (compressible and not), names with blanks."""
        root = self.work / "tree"
        files = {
            "readme.txt": b"a short text\r\n",
            "empty.dat": b"",
            "block.bin": bytes((i * 7) & 0xFF for i in range(2048)),
            "docs/manual chapter 1.txt": b"the quick brown fox jumps over the lazy dog\n" * 30000,
            "docs/deep/er/nested file.txt": b"nested\n",
            "docs/deep/empty too.txt": b"",
            "data/random.bin": os.urandom(1200000),
            "with blank/a b c.txt": b"blanks",
        }
        for i, (name, data) in enumerate(files.items()):
            path = self.write(f"tree/{name}", data)
            os.utime(path, (BASE_TIME + 2 * i, BASE_TIME + 2 * i))
        (root / "empty folder").mkdir()
        return root

    def unpack_unattended(self, exe, dest, *args, script="wait-exit 0"):
        return self.run_stub(exe, script, "-auto", winpath(dest), *args, env_extra=UTC,
                             timeout=60)

    def assertSameTree(self, source, dest):
        self.assertEqual(tree_listing(source), tree_listing(dest))


class Unattended(ExtractTest):
    def test_folder_tree_is_unpacked_exactly(self):
        tree = self.make_tree()
        exe = self.make("t.exe", inputs=[tree])
        dest = self.work / "out"
        self.unpack_unattended(exe, dest)
        self.assertSameTree(tree, dest / "tree")

    def test_auto_flag_uses_the_builders_folder(self):
        tree = self.make_tree()
        dest = self.work / "preset dest"
        exe = self.make("t.exe", "--auto", "--dest", winpath(dest), inputs=[tree])
        self.run_stub(exe, "wait-exit 0", env_extra=UTC, timeout=60)
        self.assertSameTree(tree, dest / "tree")

    def test_missing_drive_letter_stops_the_run(self):
        exe = self.make("t.exe")
        self.run_stub(exe, error_box("Drive Q is not a valid drive, unzip operation cancelled.")
                      + "\nwait-exit 1", "-auto", "Q:\\nowhere")


class Interactive(ExtractTest):
    def unzip_script(self, dest, then):
        return (f"dialog {q(sfxcase.main_dialog_title('t.exe'))}\n"
                f"set IDC_FOLDER {q(winpath(dest))}\npress Unzip\n{then}")

    def test_success_is_reported_in_a_box_and_the_dialog_stays(self):
        exe = self.make("t.exe")
        dest = self.work / "out"
        result = self.run_stub(exe, self.unzip_script(
            dest, f"box {q(TITLE)}; text \"2 file(s) unzipped successfully\"; icon none; press OK\n"
                  "dialog; expect IDC_STATUS text \"2 file(s) unzipped successfully\"; expect IDOK enabled\n"
                  "press Close\nwait-exit 0"))
        self.assertEqual(len(result.boxes), 1)
        self.assertSameTree(self.sample(), dest / "sample")

    def test_empty_folder_is_refused_and_enter_then_closes(self):
        exe = self.make("t.exe")
        self.run_stub(exe, f"dialog; set IDC_FOLDER \"\"; press Unzip\n"
                           f"box {q(TITLE)}; text \"No folder specified.\"; icon error; press OK\n"
                           "dialog; expect IDCANCEL default; press Close\nwait-exit 2")

    def test_overwrite_question_answers(self):
        exe = self.make("t.exe")
        text_name = "sample\\readme.txt"
        # Answer, then what the old file holds afterwards, and whether the run went on.
        for answer, keeps_old, completes in (("Yes", False, True), ("No", True, True),
                                             ("Cancel", True, False)):
            with self.subTest(answer=answer):
                dest = self.work / f"out-{answer}"
                old = self.write(f"out-{answer}/sample/readme.txt", "old contents")
                question = (f"File {winpath(dest)}\\{text_name} already exists.  "
                            "Overwrite file?")
                then = (f"box {q(TITLE)}; text {q(question)}; icon none; "
                        f"buttons Yes No Cancel; press {answer}\n")
                done = 1 if answer == "No" else 2
                then += (f"box; text \"{done} file(s) unzipped successfully\"; press OK\n"
                         "dialog; press Close\n" if completes else "")
                then += "wait-exit 0" if completes else "wait-exit 2"
                self.run_stub(exe, self.unzip_script(dest, then))
                self.assertEqual(old.read_bytes() == b"old contents", keeps_old)
                self.assertEqual((dest / "sample/sub/data.bin").exists(), completes)

    def test_overwrite_box_checked_asks_nothing(self):
        exe = self.make("t.exe", "--overwrite")
        dest = self.work / "out"
        old = self.write("out/sample/readme.txt", "old contents")
        self.run_stub(exe, self.unzip_script(dest, "box; press OK\ndialog; press Close\nwait-exit 0"))
        self.assertEqual(old.read_bytes(), (self.sample() / "readme.txt").read_bytes())


class Passwords(ExtractTest):
    def password_script(self, dest, password, then):
        return (f"dialog {q(sfxcase.main_dialog_title('t.exe'))}\n"
                f"set IDC_FOLDER {q(winpath(dest))}\npress Unzip\n"
                f"dialog {q(TITLE + ' - Password')}\n"
                f"type IDC_PASSWORD {q(password)}\npress OK\n{then}")

    def test_right_password_unpacks(self):
        exe = self.make("t.exe", "--password", "s3cret")
        dest = self.work / "out"
        self.run_stub(exe, self.password_script(
            dest, "s3cret", "box; text \"2 file(s) unzipped successfully\"; press OK\n"
                            "dialog; press Close\nwait-exit 0"))
        self.assertSameTree(self.sample(), dest / "sample")

    def test_wrong_password_stops_before_any_file_is_created(self):
        exe = self.make_refusing("t.exe", "s3cret", "guess")
        dest = self.work / "out"
        self.run_stub(exe, self.password_script(
            dest, "guess", error_box("Incorrect password specified") + "\nwait-exit 1"))
        self.assertEqual([p for p in dest.rglob("*") if p.is_file()], [])

    def test_empty_password_keeps_the_prompt_and_cancel_returns(self):
        exe = self.make("t.exe", "--password", "s3cret")
        self.run_stub(exe, f"dialog; set IDC_FOLDER {q(winpath(self.work / 'out'))}; press Unzip\n"
                           f"dialog {q(TITLE + ' - Password')}; press OK\n"
                           "expect IDC_PASSWORD present; press Cancel\n"
                           "dialog; expect IDOK enabled; press Close\nwait-exit 2")
        self.assertFalse((self.work / "out").exists())

    def test_missing_password_flag_stops_at_the_first_encrypted_entry(self):
        exe = self.make("t.exe", "--password", "s3cret", "--no-crc")
        self.set_config(exe, "flags", self.config(exe)["flags"] & ~0x100)
        dest = self.work / "out"
        self.run_stub(exe, error_box("No password specified") + "\nwait-exit 1",
                      "-auto", winpath(dest))


class DamagedArchives(ExtractTest):
    def stored_sample(self, *args):
        exe = self.make("t.exe", "--store", *args)
        entries, _, _ = sfxcase.sfxfile.walk(exe.read_bytes(), self.config(exe)["zip_data_offset"])
        return exe, {e["name"]: e for e in entries}

    def test_bad_crc_names_both_values_and_ends_the_run(self):
        exe, entries = self.stored_sample()
        entry = entries["sample/readme.txt"]
        data_at = entry["offset"] + sfxcase.sfxfile.LOCAL_HEADER_SIZE + len(entry["name"])
        self.flip(exe, data_at)
        dest = self.work / "out"
        good = 0xFFFFFFFF & entry["crc"]
        damaged = bytearray((self.sample() / "readme.txt").read_bytes())
        damaged[0] ^= 0x20
        text = (f"ZIP damaged: file {winpath(dest)}\\sample\\readme.txt: Bad CRC "
                f"{zlib.crc32(bytes(damaged)):08x} (should be {good:08x}).  "
                "Possible cause: file transfer error.")
        self.run_stub(exe, error_box(text) + "\nwait-exit 1", "-auto", winpath(dest))
        # The damaged file stays, with the data as read.
        self.assertEqual((dest / "sample/readme.txt").read_bytes(), bytes(damaged))

    def test_truncated_archive(self):
        # No self-check: the cut changes the section table too (see truncate).
        exe, entries = self.stored_sample("--no-crc")
        cut = entries["sample/sub/data.bin"]["offset"] + 100
        # Cut inside the data: the end record is missing, so start-up refuses it.
        self.truncate(exe, cut)
        self.run_stub(exe, error_box(sfxcase.DAMAGED) + "\nwait-exit 1", "-auto",
                      winpath(self.work / "a"))
        # Without the end-record check the run meets the short data of the entry.
        exe2 = self.make("u.exe", "--store", "--no-crc")
        self.truncate(exe2, cut)
        self.set_config(exe2, "end_record_offset", 0)
        text = (f"Error reading {winpath(exe2)}.  Possible cause: bad disk or file "
                "transfer error. <2>")
        self.run_stub(exe2, error_box(text) + "\nwait-exit 1", "-auto", winpath(self.work / "b"))

    def test_hostile_names_are_refused_and_nothing_lands_outside(self):
        for name in ("../evil.txt", "a/../../evil.txt", "/C:/evil.txt", "C:evil.txt",
                     "//server/share/evil.txt", ".. /evil.txt"):
            with self.subTest(name=name):
                folder = self.work / f"case{abs(hash(name)) % 10000}"
                archive = folder / "h.zip"
                folder.mkdir()
                with zipfile.ZipFile(archive, "w") as z:
                    z.writestr("first.txt", "fine")
                    z.writestr(name, "evil")
                # mksfx refuses such names; --unchecked wraps the archive as it is
                exe = harness.make_sfx(folder / "t.exe", [], "--unchecked", zip=archive)
                dest = folder / "dest" / "inner"
                text = (f"Zip contains the file name {name}, which leads outside the folder "
                        "to unzip to - unzip operation cancelled.")
                self.run_stub(exe, error_box(text) + "\nwait-exit 1", "-auto", winpath(dest))
                self.assertEqual(sorted(p.name for p in folder.rglob("*")),
                                 sorted(["h.zip", "t.exe", "dest", "inner", "first.txt"]))


if __name__ == "__main__":
    harness.main()
