"""Spanned sets made by mksfx --span, run from drive S: of the Wine prefix. The driver
defines S: as a removable disk on the folder of disk 1 and swaps disks while the stub asks
for the next one ("drive S FOLDER"), which also makes Wine read the label afresh from the
folder's .windows-label. Disks with labels get the wrong-disk question at each change;
disks without them the bad-label prompt, answered with Ignore."""

import os
import random
import shutil
from pathlib import Path

import harness
import sfxcase
from harness import q, winpath
from sfxcase import TITLE

os.environ["TZ"] = "UTC"   # mksfx stores DOS times in its local time; the stub runs in UTC
UTC = {"TZ": "UTC"}
DRIVE = "S"
STAMP = 1500000000           # an even second
DIALOG = sfxcase.main_dialog_title("SETUP.EXE")


def bad_label(disk):
    return (f"box {q(TITLE)}; text {q(sfxcase.bad_label(disk))}; "
            "icon question; buttons Abort Retry Ignore")


def insert(disk):
    return f"box {q(TITLE)}; text {q(f'Please insert disk {disk} in drive {DRIVE}:.')}; buttons OK Cancel"


class SpannedSet(sfxcase.SfxTest):
    def inputs(self, big=100_000):
        """a.bin (random, stored), text/b.txt (deflated), an empty file and a folder."""
        rng = random.Random(5)
        files = {"a.bin": rng.randbytes(big),
                 "text/b.txt": b"".join(b"line %d of the text\r\n" % i for i in range(20000)),
                 "text/empty.txt": b"",
                 "z.txt": b"last\r\n"}
        root = self.work / "in"
        for name, data in files.items():
            path = self.write(f"in/{name}", data)
            os.utime(path, (STAMP + len(data) * 2, STAMP + len(data) * 2))
        os.utime(root / "text", (STAMP, STAMP))
        return files

    def make_set(self, size, *args, inputs=("a.bin", "text", "z.txt"), labels=True, name="set"):
        """The disks' folders, each with its label unless labels is false."""
        folder = self.work / name
        proc = harness.make_sfx(self.work / "in" / "SETUP.EXE", list(inputs), "--span", folder,
                                "--disk-size", str(size), *args, cwd=self.work / "in", check=False)
        self.assertEqual(proc.returncode, 0, proc.stderr)
        disks = sorted(folder.iterdir(), key=lambda d: int(d.name[4:]))
        for number, disk in enumerate(disks, 1):
            if labels:
                (disk / ".windows-label").write_text(f"PKBACK# {number:03d}\n")
        return disks

    def small_disk(self):
        """Room for the program and about 10 KiB more."""
        return os.path.getsize(harness.STUB) + 512 + 10 * 1024

    def run_set(self, disks, script, first=None, timeout=20):
        return harness.run_driver(f"{DRIVE}:\\SETUP.EXE", script=script, unix_env=UTC,
                                  drives=[(DRIVE, first or disks[0])], cwd=self.work,
                                  timeout=timeout)

    def start(self, dest):
        return (f"dialog {q(DIALOG)}\nset IDC_FOLDER {q(winpath(dest))}\npress Unzip\n")

    def swap(self, disk_folder):
        return f"drive {DRIVE} {q(str(disk_folder))}\n"

    def finish(self, files):
        return (f"box {q(TITLE)}; text {q(f'{files} file(s) unzipped successfully')}; press OK\n"
                "dialog; press Close\nwait-exit 0\n")

    def assert_unpacked(self, dest, files, names=None):
        for name, data in files.items():
            if names is not None and name not in names:
                continue
            path = dest / name
            self.assertEqual(path.read_bytes(), data, name)
            self.assertEqual(int(path.stat().st_mtime), STAMP + len(data) * 2, name)

    def test_labelled_zip_volumes(self):
        """Four or more .ZIP volumes: disk 1 ends exactly at a block of a.bin's
        data, disk 2 inside it; each change is the wrong-disk question, answered after the
        swap. The meter shows from the start of the run. a.bin, stored, is large enough to
        need four disks whatever the compressor makes of the text."""
        files = self.inputs(big=400_000)
        exe_size = (self.make_set("10M", name="probe")[0] / "SETUP.EXE").stat().st_size
        sf = sfxcase.sfxfile
        data_start = (len(sf.SIG_DESCRIPTOR) + sf.LOCAL_HEADER_SIZE + len("a.bin")
                      + sf.TIMESTAMP_EXTRA_SIZE)
        block = sf.IO_BLOCK_SIZE
        size = exe_size + data_start + block
        self.assertNotEqual(size % block, 0)
        disks = self.make_set(size)
        self.assertGreaterEqual(len(disks), 4)
        self.assertEqual(sorted(p.name for p in disks[0].iterdir()),
                         [".windows-label", "SETUP.EXE", "SETUP.zip"])
        first_zip = (disks[0] / "SETUP.zip").read_bytes()
        self.assertEqual(first_zip[:4], sf.SIG_DESCRIPTOR)   # the spanning signature
        self.assertEqual((len(first_zip) - data_start) % block, 0)
        on_two = len(first_zip) - data_start + (disks[1] / "SETUP.zip").stat().st_size
        self.assertLess(on_two, len(files["a.bin"]))
        self.assertNotEqual(on_two % block, 0)
        dest = self.work / "out"
        script = self.start(dest)
        for number, disk in enumerate(disks[1:], 2):
            script += insert(number) + "\n"
            if number == 2:
                # under the box: the meter in the status line's place from the run's start
                script += (f"look {q(DIALOG)}; expect IDC_METER visible; expect IDC_STATUS hidden\n"
                           f"box {q(TITLE)}\n")
            script += self.swap(disk) + "press OK\n"
        self.assertPassed(self.run_set(disks, script + self.finish(len(files))))
        self.assert_unpacked(dest, files)
        self.assertTrue((dest / "text").is_dir())

    def test_unlabelled_exe_volumes(self):
        """.EXE volumes on disks without labels: start-up, the run and every change show the
        bad-label prompt; Ignore takes the disk in the drive."""
        files = self.inputs()
        disks = self.make_set(self.small_disk(), "--span-exe", labels=False)
        self.assertGreaterEqual(len(disks), 4)
        for disk in disks:
            self.assertEqual([p.name for p in disk.iterdir()], ["SETUP.EXE"])
        dest = self.work / "out"
        script = f"{bad_label(1)}; press Ignore\n{bad_label(1)}; press Ignore\n"
        script += self.start(dest) + f"{bad_label(1)}; press Ignore\n"
        for number, disk in enumerate(disks[1:], 2):
            script += bad_label(number) + "\n" + self.swap(disk) + "press Ignore\n"
        self.assertPassed(self.run_set(disks, script + self.finish(len(files))))
        self.assert_unpacked(dest, files)

    def test_declined_file_is_skipped_across_volumes(self):
        """No at the overwrite question for a.bin, whose data runs over the next disks:
        its data is passed over there, and the files after it unpack."""
        files = self.inputs(big=90_000)
        disks = self.make_set(self.small_disk())
        self.assertGreaterEqual(len(disks), 4)
        dest = self.work / "out"
        self.write("out/a.bin", b"keep me")
        script = self.start(dest)
        script += (f"box {q(TITLE)}; text {q('File ' + winpath(dest / 'a.bin') + ' already exists.  Overwrite file?')}; "
                   "press No\n")
        for number, disk in enumerate(disks[1:], 2):
            script += insert(number) + "\n" + self.swap(disk) + "press OK\n"
        self.assertPassed(self.run_set(disks, script + self.finish(len(files) - 1)))
        self.assertEqual((dest / "a.bin").read_bytes(), b"keep me")
        self.assert_unpacked(dest, files, names=["text/b.txt", "text/empty.txt", "z.txt"])

    def test_cancel_at_the_wrong_disk(self):
        """Cancel at the question for disk 2 ends the run and the program; at start-up,
        with another disk in the drive, Cancel ends the program before its dialog."""
        files = self.inputs()
        disks = self.make_set(self.small_disk())
        dest = self.work / "out"
        script = self.start(dest) + insert(2) + "; press Cancel\nwait-exit 2\n"
        self.assertPassed(self.run_set(disks, script))
        self.assertFalse((dest / "z.txt").exists())
        self.assertTrue((dest / "a.bin").exists())
        self.assertLess((dest / "a.bin").stat().st_size, len(files["a.bin"]))
        # the program starts from a disk whose label says it is disk 2
        wrong = self.work / "wrong"
        shutil.copytree(disks[0], wrong)
        (wrong / ".windows-label").write_text("PKBACK# 002\n")
        script = insert(1) + "; press Cancel\nwait-exit 2\n"
        result = self.run_set(disks, script, first=wrong)
        self.assertPassed(result)
        self.assertEqual([w.kind for w in result.windows], ["box"])

    def test_missing_volume(self):
        """The volume file is not on the disk that is accepted: the header-corrupt text."""
        self.inputs()
        disks = self.make_set(self.small_disk())
        (disks[1] / "SETUP.zip").unlink()
        script = (self.start(self.work / "out") + insert(2) + "\n" + self.swap(disks[1]) +
                  "press OK\n" + sfxcase.error_box(sfxcase.HEADER_CORRUPT) + "\nwait-exit 1\n")
        self.assertPassed(self.run_set(disks, script))


if __name__ == "__main__":
    harness.main()
