"""Run Tarvik: the archiver's registered open command is started on the program's own
file. A small recording program of the tests stands in for the archiver and writes the
command line it was started with to a file."""

import shutil
import time

import harness
import sfxcase
from harness import q, winpath
from sfxcase import TITLE

KEY = "HKCR\\tarvik"
COMMAND_KEY = KEY + "\\shell\\open\\command"
RECORDER = harness.WIN32_BUILD / "tests" / "driver" / "recorder.exe"
NOT_FOUND = ("Tarvik not found on your system.\n\nTarvik is an award-winning Windows archive "
             "utility that brings the convenience of Windows to the use of Zip files.  Tarvik "
             "features built-in ZIP and UNZIP and an easy to use drag-and-drop interface.  "
             "Fully functional evaluation versions of Tarvik are available from the Tarvik "
             "web site: https://www.tarvik.example/")
SPANNED, SPAN_EXE = sfxcase.sfxfile.SFX_SPANNED, sfxcase.sfxfile.SFX_SPAN_EXE


def register(command):
    """Registers the open command (None: the archiver's key is removed)."""
    harness.wine_reg("delete", KEY, "/f")
    if command is not None:
        harness.wine_reg("add", COMMAND_KEY, "/ve", "/t", "REG_SZ", "/d", command, "/f")


class RunTarvik(sfxcase.SfxTest):
    def tearDown(self):
        register(None)

    def archiver(self, folder):
        """A copy of the recorder as folder/tarvik.exe; returns its Wine path."""
        path = self.work / folder / "tarvik.exe"
        path.parent.mkdir(parents=True, exist_ok=True)
        shutil.copy(RECORDER, path)
        return winpath(path)

    def press_run(self, exe, started, flags=0, held=()):
        """Presses Run Tarvik, holding the keys given. When started, the program must end
        and the recorded command line is returned; otherwise the not-found box must come
        and the dialog stay open."""
        record = self.work / "record.txt"
        record.unlink(missing_ok=True)
        opening = f"dialog {q(sfxcase.main_dialog_title(exe))}"
        if flags & SPANNED:   # no labelled disk: go on with the file at hand, twice
            opening = (f"box; text {q(sfxcase.bad_label(1))}; press Ignore\n" * 2) + opening
        holding = "".join(f"hold {key}\n" for key in held)
        releasing = "".join(f"release {key}\n" for key in held)
        # The dialog ends without a run either way: the user's cancel, exit code 2.
        then = "wait-exit 2" if started else f"""
            box {q(TITLE)}; text {q(NOT_FOUND)}; icon none; buttons OK
            owner {q(sfxcase.main_dialog_title(exe))}; press OK
            dialog
            {releasing}
            expect IDOK enabled; press Close; wait-exit 2"""
        self.run_stub(exe, f"{opening}\n{holding}press \"Run Tarvik\"\n{then}",
                      env_extra={"TARVIK_RECORD": winpath(record)})
        if not started:
            self.assertFalse(record.exists())
            return None
        # The archiver runs on after the program has ended.
        for _ in range(100):
            if record.is_file() and record.stat().st_size:
                return record.read_text()
            time.sleep(0.1)
        self.fail("the archiver did not record its command line")

    # Case, the archiver's folder, the registered command (ARCHIVER stands for the
    # archiver's path), the command line started (OWN stands for the own path) or None for
    # the not-found box.
    LONG_FOLDER = "bin/" + "long folder name " * 7
    CASES = [
        ("placeholders after a plain path", "bin", 'ARCHIVER "%1" /open', 'ARCHIVER "OWN"'),
        ("quoted path with blanks", "Program Files/Tarvik", '"ARCHIVER" "%1"', '"ARCHIVER" "OWN"'),
        ("quoted path, nothing after it", "Program Files/Tarvik", '"ARCHIVER"', '"ARCHIVER" "OWN"'),
        ("no blank at all", "bin", "ARCHIVER", 'ARCHIVER "OWN"'),
        ("longer than one path", LONG_FOLDER, '"ARCHIVER" "%1"', '"ARCHIVER" "OWN"'),
        ("empty value", "bin", "", None),
        ("nothing registered", "bin", None, None),
        ("program that cannot be started", "bin", 'ARCHIVER.missing.exe "%1"', None),
    ]

    def test_registered_commands(self):
        exe = self.make("t.exe")
        for name, folder, command, started in self.CASES:
            with self.subTest(name):
                archiver = self.archiver(folder)
                register(None if command is None else command.replace("ARCHIVER", archiver))
                line = self.press_run(exe, started is not None)
                if started is not None:
                    self.assertEqual(line, started.replace("ARCHIVER", archiver)
                                     .replace("OWN", winpath(exe)))
                    if folder == self.LONG_FOLDER:
                        self.assertGreater(len(line), 261)

    def test_shift_held_counts_as_not_installed(self):
        exe = self.make("t.exe")
        register(self.archiver("bin"))
        self.press_run(exe, False, held=["shift"])
        # Released again, the same press starts it.
        self.assertTrue(self.press_run(exe, True).endswith(f'"{winpath(exe)}"'))

    def test_spanned_sets_with_zip_volumes_pass_the_zip_name(self):
        archiver = self.archiver("bin")
        register(f'{archiver} "%1"')
        for flags, own_ending in ((SPANNED, "t.zip"), (SPANNED | SPAN_EXE, "t.exe")):
            with self.subTest(flags=hex(flags)):
                exe = self.make("t.exe", "--flags", f"{flags:x}")
                line = self.press_run(exe, True, flags=flags)
                self.assertEqual(line, f'{archiver} "{winpath(exe)[:-5]}{own_ending}"')


if __name__ == "__main__":
    harness.main()
