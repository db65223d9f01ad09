"""The main dialog as a person meets it: the caption and intro texts, Help, About and
Browse, the password prompt's limit and the password kept between runs, a close command
during a run, and when the progress meter takes the status line's place."""

import os
import subprocess
import zipfile

import harness
import sfxcase
from harness import q, winpath
from sfxcase import TITLE

WM_LBUTTONDOWN, WM_SYSKEYDOWN, VK_F4 = 0x201, 0x104, 0x73
ALT_DOWN = 0x20000001     # lParam of a key pressed with Alt held (context code, bit 29)
INTRO = "To unzip all files in {} to the specified folder press the Unzip button."
HELP = ("To unzip all files in {} press the \"Unzip\" button. Files will be unzipped to the "
        "folder specified in the \"Unzip To Folder\" field. This folder will be created if it "
        "does not exist.\n\nYou can also unzip this file with a standard zip utility like "
        "Tarvik or PKUNZIP.")
ABOUT = "Tarvik Self-Extractor\n\nUnpacks the Zip archive that this program carries."
ABORT_QUESTION = (f"box {q(TITLE)}; text \"Abort unzip operation?\"; icon question; "
                  "buttons Yes No; default No")


def done(files):
    return f"{files} file(s) unzipped successfully"


class Texts(sfxcase.SfxTest):
    # File name, mksfx options, caption, the name the intro shows.
    CASES = [
        ("t.exe", (), f"{TITLE} - t.exe", "t.exe"),
        ("t.exe", ("--title",), "Setup", "t.exe"),
        ("t.exe", ("--title", "--caption", "My Setup"), "My Setup", "t.exe"),
        ("t.exe", ("--caption", "My Setup"), f"{TITLE} - t.exe", "t.exe"),
        ("a" * 20 + ".exe", (), f"{TITLE} - {'a' * 20}.exe", "a" * 20 + ".exe"),
        ("b" * 21 + ".exe", (), f"{TITLE} - {'b' * 21}.exe", "this self-extractor file"),
    ]

    def test_caption_and_intro(self):
        for name, options, caption, intro_name in self.CASES:
            with self.subTest(name=name, options=options):
                exe = self.make(name, *options)
                self.run_stub(exe, f"dialog; title {q(caption)}\n"
                                   f"expect IDC_INTRO text {q(INTRO.format(intro_name))}\n"
                                   "press Close")

    def test_help_and_about_are_plain_boxes_owned_by_the_dialog(self):
        exe = self.make("t.exe")
        dialog = q(sfxcase.main_dialog_title(exe))
        self.run_stub(exe, f"""
            dialog {dialog}; press Help
            box {q(TITLE)}; text {q(HELP.format('t.exe'))}; icon none; buttons OK
            owner {dialog}; press OK
            dialog {dialog}; press About
            box {q(TITLE)}; text {q(ABOUT)}; icon none; buttons OK
            owner {dialog}; press OK
            dialog {dialog}; press Close""")


class Browse(sfxcase.SfxTest):
    def test_chosen_folder_lands_in_the_field_and_cancel_keeps_it(self):
        exe = self.make("t.exe", "--dest", "C:\\before")
        dialog = q(sfxcase.main_dialog_title(exe))
        browse = (f"dialog {dialog}; press IDC_BROWSE\n"
                  "dialog \"Browse for Folder\"; owner " + dialog + "\n"
                  "expect 14146 text \"Unzip to Folder:\"\n")
        self.run_stub(exe, f"""
            {browse}press Cancel
            dialog {dialog}; expect IDC_FOLDER text "C:\\\\before"
            {browse}press OK
            dialog {dialog}; expect IDC_FOLDER text-like "C:\\\\users\\\\*\\\\Desktop"
            press Close""")


class Passwords(sfxcase.SfxTest):
    def test_a_long_password_is_cut_to_254_characters(self):
        password = "".join(chr(0x21 + i % 90) for i in range(300)).replace("\\", "/")
        self.write("in/secret.txt", "secret")
        for used, outcome in ((password[:254], "unpacks"), (password[:255], "refused")):
            with self.subTest(outcome):
                inputs = [self.work / "in/secret.txt"]
                exe = (self.make(f"{outcome}.exe", "--password", used, inputs=inputs)
                       if outcome == "unpacks" else
                       self.make_refusing(f"{outcome}.exe", used, password[:254],
                                          inputs=inputs))
                dest = self.work / f"out-{outcome}"
                end = (f"box; text {q(done(1))}; press OK\ndialog; press Close"
                       if outcome == "unpacks" else
                       f"box; text \"Incorrect password specified\"; press OK")
                self.run_stub(exe, f"""
                    dialog; set IDC_FOLDER {q(winpath(dest))}; press Unzip
                    dialog "{TITLE} - Password"; set IDC_PASSWORD {q(password)}; press OK
                    {end}
                    wait-exit {0 if outcome == "unpacks" else 1}""")
                self.assertEqual((dest / "in/secret.txt").exists(), outcome == "unpacks")

    def test_a_second_run_reuses_the_stored_password(self):
        # An encrypted entry first and a plain one last: after the first run no password
        # is marked as needed, so the second run does not ask and uses the stored one.
        archive = self.work / "mixed.zip"
        self.write("enc.txt", "encrypted entry")
        self.write("plain.txt", "plain entry")
        zip_add(self.work, archive, "enc.txt", password="pw")
        zip_add(self.work, archive, "plain.txt")
        exe = self.make("t.exe", "--flags", "100", "--overwrite", zip=archive, inputs=[])
        dest = self.work / "out"
        self.run_stub(exe, f"""
            dialog; set IDC_FOLDER {q(winpath(dest))}; press Unzip
            dialog "{TITLE} - Password"; set IDC_PASSWORD "pw"; press OK
            box; text {q(done(2))}; press OK
            dialog; press Unzip
            box; text {q(done(2))}; press OK
            dialog; press Close""")
        self.assertEqual((dest / "enc.txt").read_text(), "encrypted entry")


def zip_add(cwd, archive, name, password=None):
    """Adds a file to a ZIP archive with Info-ZIP's zip (traditional encryption with -P)."""
    args = ["zip", "-q"] + (["-P", password] if password else []) + [str(archive), name]
    subprocess.run(args, cwd=cwd, check=True, stdin=subprocess.DEVNULL)


class CloseDuringRun(sfxcase.SfxTest):
    SIZE = 8 << 20

    # How the close command is given, the answer, whether the run completes.
    CASES = [
        ("Alt+F4", f"post window {WM_SYSKEYDOWN} {VK_F4} {ALT_DOWN}", "Yes"),
        ("Alt+F4", f"post window {WM_SYSKEYDOWN} {VK_F4} {ALT_DOWN}", "No"),
        ("system menu", "close", "Yes"),
        ("system menu", "close", "No"),
    ]

    def test_close_asks_the_abort_question(self):
        data = self.write("big/blob.bin", os.urandom(1 << 20) * (self.SIZE >> 20))
        exe = self.make("t.exe", "--store", inputs=[data.parent])
        dialog = q(sfxcase.main_dialog_title(exe))
        for how, command, answer in self.CASES:
            with self.subTest(how=how, answer=answer):
                dest = self.work / f"out-{how[:3]}-{answer}"
                then = ("wait-exit 2" if answer == "Yes" else
                        f"box; text {q(done(1))}; owner {dialog}; press OK\n"
                        f"dialog {dialog}; expect IDOK enabled; press Close")
                self.run_stub(exe, f"""
                    dialog {dialog}; set IDC_FOLDER {q(winpath(dest))}; press Unzip
                    {command}
                    {ABORT_QUESTION}; owner {dialog}; press {answer}
                    {then}""", timeout=60)
                written = (dest / "big/blob.bin").stat().st_size
                if answer == "Yes":
                    self.assertLess(written, self.SIZE)
                else:
                    self.assertEqual(written, self.SIZE)


class MeterShows(sfxcase.SfxTest):
    def sized(self, name, end_record_offset, *options):
        """A self-extractor of pad.bin (stored, sized so that the end-of-central-directory
        record lies at end_record_offset) and a.txt after it. The archive ends the file,
        whose size is a multiple of 512: the wrapped archive's comment fills what the end
        record leaves of its last 512 bytes."""
        comment = b"c" * (-(end_record_offset + sfxcase.sfxfile.END_RECORD_SIZE) % 512)
        archive = self.work / "sized.zip"
        size = 0x70000
        for _ in range(2):
            with zipfile.ZipFile(archive, "w", zipfile.ZIP_STORED) as z:
                z.writestr("pad.bin", bytes(i * 31 % 251 for i in range(size)))
                z.writestr("a.txt", "a")
                z.comment = comment
            exe = self.make(name, *options, inputs=[], zip=archive)
            size += end_record_offset - self.config(exe)["end_record_offset"]
        self.assertEqual(self.config(exe)["end_record_offset"], end_record_offset)
        return exe

    def run_with_question(self, exe, at_question, after, opening="dialog", started="", files=2):
        """Unzips into a folder where a.txt exists; at the overwrite question (the run
        waits there) the dialog must show at_question, after the run after. opening and
        started: what comes before the dialog, and after the press of Unzip."""
        dest = self.work / f"out-{exe.stem}"
        self.write(f"out-{exe.stem}/a.txt", "old")
        question = f"File {winpath(dest)}\\a.txt already exists.  Overwrite file?"
        return self.run_stub(exe, f"""
            {opening}; set IDC_FOLDER {q(winpath(dest))}; press Unzip
            {started}
            box; text {q(question)}
            sleep 700
            look {q(sfxcase.main_dialog_title(exe))}
            {at_question}
            box; press Yes
            box; text {q(done(files))}; press OK
            dialog; {after}; press Close""")

    def test_at_once_for_large_archives(self):
        exe = self.sized("large.exe", 0x80000)
        # The status line gets the result but stays hidden once the meter has shown.
        self.run_with_question(exe, "expect IDC_METER visible; expect IDC_STATUS hidden",
                               f"expect IDC_METER hidden; expect IDC_STATUS hidden; expect IDC_STATUS text {q(done(2))}")

    def test_at_once_for_spanned_sets(self):
        # Volumes named .EXE: the program's own file is the set's first volume.
        exe = self.make("spanned.exe", "--flags", f"{sfxcase.sfxfile.SFX_SPANNED | sfxcase.sfxfile.SFX_SPAN_EXE:x}",
                        inputs=[self.write("a.txt", "a")])
        # No labelled disk: each time the set's first disk is asked for, the file at
        # hand is taken (twice at the start, once when the run begins).
        ignore = f"box; text {q(sfxcase.bad_label(1))}; press Ignore\n"
        self.run_with_question(exe, "expect IDC_METER visible; expect IDC_STATUS hidden",
                               "expect IDC_METER hidden; expect IDC_STATUS hidden",
                               opening=ignore * 2 + "dialog", started=ignore, files=1)

    def test_small_archives_wait_for_the_timer_and_fast_runs_keep_the_status_line(self):
        # The timer fires while the question is open and is passed over; the run then
        # finishes before a third has not been written.
        exe = self.sized("small.exe", 0x7FFFF)
        self.run_with_question(exe, "expect IDC_METER hidden; expect IDC_STATUS visible",
                               f"expect IDC_METER hidden; expect IDC_STATUS visible; expect IDC_STATUS text {q(done(2))}")

    def test_a_slow_run_shows_the_meter_after_half_a_second(self):
        # A long run of a small archive (448 MiB of zeros pack into about 450 KiB, which
        # unpack in about a second and a half with the dialog: the meter shows for about a
        # second before the run ends). The total size is raised so that less
        # than a third is written whenever the timer comes; the run is aborted once the
        # meter shows.
        archive = self.work / "zeros.zip"
        with zipfile.ZipFile(archive, "w", zipfile.ZIP_DEFLATED) as z:
            with z.open("zeros.bin", "w") as entry:
                for _ in range(448):
                    entry.write(bytes(1 << 20))
        exe = self.make("t.exe", "--no-crc", zip=archive, inputs=[])
        self.assertLess(self.config(exe)["end_record_offset"], 0x80000)
        self.set_config(exe, "total_size", 0xFFFFFFFF)
        dest = self.work / "out"
        try:
            self.run_stub(exe, f"""
                dialog; set IDC_FOLDER {q(winpath(dest))}; press Unzip
                expect IDC_STATUS visible
                wait-until IDC_METER visible; expect IDC_STATUS hidden
                post IDC_FOLDER {WM_LBUTTONDOWN} 1 0
                {ABORT_QUESTION}; press Yes
                wait-exit 2""", timeout=30)
        finally:
            (dest / "zeros.bin").unlink(missing_ok=True)


if __name__ == "__main__":
    harness.main()
