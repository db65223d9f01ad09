"""Start-up of the stub under Wine: the checks of its own file and the messages that end
it, the -info switch, the start-up message, and the exit code of each way start-up ends:
1 for a refused file, 2 for a declined message or a dialog closed without a run."""

import struct

import harness
import sfxcase
from harness import q
from sfxcase import DAMAGED, HEADER_CORRUPT, INCOMPLETE, TITLE, error_box


class FileChecks(sfxcase.SfxTest):
    def test_changed_bytes_in_front_of_the_zip_data_are_header_corrupt(self):
        # A byte of the info text (header block) and a byte of the DOS stub's message,
        # which the self-check covers when it covers the whole file.
        for where in ("header block", "stub image"):
            with self.subTest(where=where):
                exe = self.make(f"{where[:6]}.exe", "--info", "some info",
                                *(["--crc-whole-file"] if where == "stub image" else []))
                cfg = self.config(exe)
                offset = cfg["zip_data_offset"] - 3 if where == "header block" else 0x50
                self.flip(exe, offset)
                self.run_stub(exe, error_box(HEADER_CORRUPT) + "\nwait-exit 1")

    def test_stub_crc_zero_ignores_changes(self):
        exe = self.make("t.exe", "--no-crc", "--info", "some info")
        self.flip(exe, 0x50)
        self.patch(exe, self.config(exe)["zip_data_offset"] - 10, b"T")
        self.run_stub(exe, f"box; text {q('Tome info')}; press OK\nwait-exit 0", "-info")

    def test_file_cut_inside_the_header_block_is_header_corrupt(self):
        # What is left is read short by the self-check, or without a stub CRC by the
        # header block reader.
        for crc in ("with crc", "no crc"):
            with self.subTest(crc=crc):
                exe = self.make(f"{crc[:2]}.exe", "--info", "some info",
                                *(["--no-crc"] if crc == "no crc" else []))
                self.truncate(exe, self.config(exe)["zip_data_offset"] - 4)
                self.run_stub(exe, error_box(HEADER_CORRUPT) + "\nwait-exit 1")

    def test_own_file_that_cannot_be_opened_is_header_corrupt(self):
        # Renamed after the process was created: the path it knows itself by leads nowhere.
        exe = self.make("t.exe")
        self.run_stub(exe, error_box(HEADER_CORRUPT) + "\nwait-exit 1", move_away=[exe])

    def test_crc_after_headers_ignores_the_time_stamp_but_not_the_section_table(self):
        exe = self.make("t.exe", "--crc-after-headers", "--info", "info")
        pe = self.pe(exe)
        time_stamp = pe.lfanew + sfxcase.sfxfile.PE_TIME_DATE_STAMP_OFFSET
        self.patch(exe, time_stamp, struct.pack("<I", 0x12345678))
        self.run_stub(exe, f"box {q(TITLE)}; text {q('info')}; press OK\nwait-exit 0", "-info")
        # The name of the first section: read by nothing at run time, covered by the CRC.
        self.patch(exe, pe.sections[0]["header_offset"] + 1, b"T")
        self.run_stub(exe, error_box(HEADER_CORRUPT) + "\nwait-exit 1", "-info")

    def test_file_cut_inside_the_zip_data_is_damaged(self):
        exe = self.make("t.exe")
        cfg = self.config(exe)
        # A cut this close to the end still loads: the section table stays as it was.
        exe.write_bytes(exe.read_bytes()[:cfg["end_record_offset"] - 100])
        self.run_stub(exe, error_box(DAMAGED) + "\nwait-exit 1")

    def test_changed_entry_point_is_damaged_after_the_load_sequence(self):
        exe = self.make("t.exe", "--no-crc", "--info", "info")
        self.set_config(exe, "expected_entry_point", self.pe(exe).entry_point + 16)
        # Reported instead of the info text: the check comes first.
        self.run_stub(exe, error_box(DAMAGED) + "\nwait-exit 1", "-info")

    def test_incomplete_is_reported_after_every_earlier_check(self):
        exe = self.make("t.exe", "--incomplete", "--info", "info")
        self.run_stub(exe, error_box(INCOMPLETE) + "\nwait-exit 1")
        # -info comes before the complete field ...
        self.run_stub(exe, f"box; text {q('info')}; press OK\nwait-exit 0", "-info")
        # ... and so do the file checks.
        exe.write_bytes(exe.read_bytes()[:self.config(exe)["end_record_offset"] - 10])
        self.run_stub(exe, error_box(DAMAGED) + "\nwait-exit 1")


class InfoSwitch(sfxcase.SfxTest):
    def test_info_text_is_shown_in_a_plain_box(self):
        for info in ("Made by the sample builder.\nVersion 2", ""):
            with self.subTest(info=info):
                exe = self.make("t.exe", "--info", info)
                result = self.run_stub(exe, "box; press OK\nwait-exit 0", "/x", "-info")
                box = result.boxes[0]
                self.assertEqual((box.title, box.text, box.icon, box.buttons),
                                 (TITLE, info, "none", ["OK"]))

    def test_info_only_as_a_word_of_its_own_and_not_in_capitals(self):
        exe = self.make("t.exe", "--info", "info")
        self.run_stub(exe, "box; text \"info\"; press OK\nwait-exit 0", "-auto", "C:\\x", "-info")
        # Inside a folder name or a longer word it is text: that folder is unpacked into.
        dest = self.work / "time-infozip"
        self.run_stub(exe, "wait-exit 0", "-auto", harness.winpath(dest))
        self.assertTrue((dest / "sample" / "readme.txt").is_file())
        for tail in ("x-infoy", "-INFO"):
            self.run_stub(exe, f"dialog {q(sfxcase.main_dialog_title(exe))}; press Close\n"
                               "wait-exit 2", tail)


class StartupMessage(sfxcase.SfxTest):
    # Flags, answer, whether the main dialog follows; the box's buttons.
    CASES = [
        ((), "OK", True, ["OK"]),
        (("--okcancel",), "OK", True, ["OK"]),
        (("--query",), "Yes", True, ["Yes", "No"]),
        (("--query",), "No", False, ["Yes", "No"]),
        (("--query", "--okcancel"), "OK", True, ["OK", "Cancel"]),
        (("--query", "--okcancel"), "Cancel", False, ["OK", "Cancel"]),
    ]

    def test_buttons_and_answers(self):
        for flags, answer, goes_on, buttons in self.CASES:
            with self.subTest(flags=flags, answer=answer):
                exe = self.make("t.exe", "--message", "Welcome!", *flags)
                then = (f"dialog {q(sfxcase.main_dialog_title(exe))}; press Close"
                        if goes_on else "")
                result = self.run_stub(exe, f"box {q(TITLE)}; press {answer}\n{then}\nwait-exit 2")
                box = result.boxes[0]
                self.assertEqual((box.text, box.icon, box.buttons), ("Welcome!", "none", buttons))

    def test_caption_titles_the_message_only_when_it_is_not_empty(self):
        exe = self.make("a.exe", "--message", "Hi", "--caption", "My Setup")
        self.run_stub(exe, 'box "My Setup"; press OK\ndialog; press Close\nwait-exit 2')
        exe = self.make("b.exe", "--message", "Hi", "--flags", "10")   # caption flag, no text
        self.run_stub(exe, f"box {q(TITLE)}; press OK\ndialog; press Close\nwait-exit 2")

    def test_declining_ends_even_an_unattended_start(self):
        exe = self.make("t.exe", "--message", "Go?", "--query", "--auto")
        self.run_stub(exe, "box; press No\nwait-exit 2", "-auto", "C:\\x")


class MainDialogAppears(sfxcase.SfxTest):
    def test_dialog_shows_file_name_folder_and_buttons(self):
        exe = self.make("t.exe", "--dest", "C:\\Program Files\\Sample")
        result = self.run_stub(exe, f"dialog {q(sfxcase.main_dialog_title(exe))}\n"
                                    "expect IDC_INTRO text \"To unzip all files in t.exe to the "
                                    "specified folder press the Unzip button.\"\n"
                                    "expect IDC_FOLDER text \"C:\\\\Program Files\\\\Sample\"\n"
                                    "expect IDC_METER hidden\nexpect IDC_RUN_AFTER hidden\n"
                                    "expect IDC_OVERWRITE unchecked\npress Close\nwait-exit 2")
        self.assertEqual(len(result.windows), 1)

    def test_folder_defaults(self):
        # A preset "." is the program's own folder; an empty one is TMP, without its final
        # backslash.
        exe = self.make("dot.exe", "--dest", ".")
        own = harness.winpath(exe.parent)
        self.run_stub(exe, f"dialog; expect IDC_FOLDER text {q(own)}; press Close\nwait-exit 2")
        exe = self.make("empty.exe")
        self.run_stub(exe, "dialog; expect IDC_FOLDER text \"C:\\\\some temp\"; press Close\nwait-exit 2",
                      env_extra={"TMP": "C:\\some temp\\"})

    def test_noauto_switch_keeps_the_dialog_open(self):
        exe = self.make("t.exe", "--auto", "--dest", "C:\\x")
        self.run_stub(exe, "dialog; expect IDC_FOLDER text \"C:\\\\x\"; expect IDOK enabled; press Close\n"
                           "wait-exit 2", "/NoAuto")


if __name__ == "__main__":
    harness.main()
