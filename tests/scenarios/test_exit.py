"""The stub's exit code under Wine, the one thing a script that runs it can trust: 0 when
it did what was asked, 1 when something failed, 2 when the user cancelled; and quiet mode,
which shows no window and no box at all."""

import harness
import sfxcase
from harness import q, winpath
from sfxcase import HEADER_CORRUPT, TITLE, error_box

DONE, FAILED, CANCELLED = 0, 1, 2


def overwrite_question(dest):
    text = f"File {winpath(dest)}\\sample\\readme.txt already exists.  Overwrite file?"
    return f"box {q(TITLE)}; text {q(text)}"


class ExitCodes(sfxcase.SfxTest):
    def damage_data(self, exe):
        """Flips the first data byte of the stored readme: its CRC-32 no longer matches."""
        data = exe.read_bytes()
        entries, _, _ = sfxcase.sfxfile.walk(data, self.config(exe)["zip_data_offset"])
        entry = [e for e in entries if e["name"] == "sample/readme.txt"][0]
        self.flip(exe, entry["offset"] + sfxcase.sfxfile.LOCAL_HEADER_SIZE + len(entry["name"]))

    def test_each_way_of_ending(self):
        # What, the builder's options, what is done to the file, whether the readme exists
        # before, the command line, the script up to the end, the exit code.
        crc_text = "ZIP damaged: file *readme.txt: Bad CRC *"
        cases = [
            ("unpacked", (), None, False, ["-auto"], "", DONE),
            ("declined_file", (), None, True, [], "@question press No\nbox; press OK\n"
             "dialog; press Close", DONE),
            ("cancel_at_overwrite", (), None, True, [], "@question press Cancel", CANCELLED),
            ("closed_without_a_run", (), None, False, ["-noauto"], "dialog; press Close",
             CANCELLED),
            ("message_declined", ("--message", "Go?", "--query"), None, False, ["-auto"],
             "box; press No", CANCELLED),
            ("bad_crc", (), self.damage_data, False, ["-auto"],
             f"box {q(TITLE)}; text-like {q(crc_text)}; press OK", FAILED),
            ("header_corrupt", (), lambda exe: self.flip(exe, self.pe(exe).sections[0]["header_offset"] + 1), False, ["-auto"],
             error_box(HEADER_CORRUPT), FAILED),
            ("info", ("--info", "about"), None, False, ["-info"], "box; press OK", DONE),
        ]
        for what, options, change, exists, args, script, code in cases:
            with self.subTest(what):
                exe = self.make(f"{what}.exe", "--store", *options)
                if change:
                    change(exe)
                dest = self.work / what
                if exists:
                    self.write(f"{what}/sample/readme.txt", "old")
                if args == ["-auto"]:
                    args = args + [winpath(dest)]
                if "@question" in script:
                    script = (f"dialog; set IDC_FOLDER {q(winpath(dest))}; press Unzip\n"
                              + script.replace("@question ", overwrite_question(dest) + "; "))
                self.run_stub(exe, f"{script}\nwait-exit {code}", *args)


class Quiet(sfxcase.SfxTest):
    def quiet(self, exe, code, *args, **kwargs):
        """Runs exe -quiet ARGS: no window may appear, and it ends with CODE."""
        result = self.run_stub(exe, f"wait-exit {code}", "-quiet", *args, **kwargs)
        self.assertEqual(result.windows, [])
        return result

    def test_unpacks_with_the_start_up_message_taken_as_accepted(self):
        exe = self.make("t.exe", "--message", "Welcome!", "--query")
        dest = self.work / "out dir"
        self.quiet(exe, DONE, "-auto", winpath(dest))
        self.assertEqual((dest / "sample/readme.txt").read_bytes(),
                         (self.sample() / "readme.txt").read_bytes())

    def test_into_the_default_folder(self):
        exe = self.make("t.exe")
        dest = self.work / "temp"
        self.quiet(exe, DONE, env_extra={"TMP": winpath(dest)})
        self.assertTrue((dest / "sample/sub/data.bin").is_file())

    def test_existing_files_are_replaced_only_with_the_overwrite_flag(self):
        for options, replaced in (((), False), (("--overwrite",), True)):
            with self.subTest(options=options):
                exe = self.make("t.exe", *options)
                dest = self.work / f"out{len(options)}"
                old = self.write(f"out{len(options)}/sample/readme.txt", "old")
                self.quiet(exe, DONE, "/AUTO", winpath(dest))
                self.assertEqual(old.read_bytes() != b"old", replaced)
                self.assertTrue((dest / "sample/sub/data.bin").is_file())

    def test_every_failure_ends_with_1_and_no_box(self):
        damaged = self.make("crc.exe", "--store")
        ExitCodes.damage_data(self, damaged)
        corrupt = self.make("corrupt.exe")
        self.flip(corrupt, self.pe(corrupt).sections[0]["header_offset"] + 1)   # covered
        locked = self.make("locked.exe", "--password", "s3cret")
        cut = self.make("cut.exe")
        cut.write_bytes(cut.read_bytes()[:self.config(cut)["end_record_offset"] - 100])
        for exe in (damaged, corrupt, locked, cut):
            with self.subTest(exe=exe.name):
                dest = self.work / exe.stem
                self.quiet(exe, FAILED, "-auto", winpath(dest))
                self.assertFalse((dest / "sample/sub/data.bin").exists())


if __name__ == "__main__":
    harness.main()
