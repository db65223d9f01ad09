"""Self-tests of the Wine test driver against the sample program (tests/driver/sample.cpp).

The scenario tests trust the driver's transcript and its verdict, so these check both
ways: what it reads (titles, texts, icons, buttons, controls) is exact, what it presses
reaches the program, and every way a program can go wrong (hang, crash, an extra or
missing window, a wrong exit code) is a failure within the time limit, never a stuck run.
"""

import time

import harness
from harness import q

SAMPLE = harness.SAMPLE
# Sample exit codes: the id of the last button pressed.
IDOK, IDCANCEL, IDABORT, IDRETRY, IDIGNORE, IDYES, IDNO = 1, 2, 3, 4, 5, 6, 7

# The sample dialog as the driver shows it when it opens.
SAMPLE_DIALOG = [
    'dialog "Sample Dialog"',
    '  control 100 Static "&Name:"',
    '  control 101 Edit "" focus',
    '  control 102 Button "&Remember me" autocheckbox unchecked',
    '  control 103 Button "&Ask..." push',
    '  control 104 Button "Disabled" disabled push',
    '  control 105 Static ""',
    '  control 106 Static "hidden" hidden',
    '  control 1 Button "OK" default',
    '  control 2 Button "Cancel" push',
]


def run_sample(*steps, script="", **kwargs):
    return harness.run_driver(SAMPLE, [str(s) for s in steps], script, **kwargs)


class ReadsMessageBoxes(harness.ScenarioTest):
    # One row per box: sample type, sample icon, title, text; then what the driver must
    # read: icon, buttons left to right, default button.
    BOXES = [
        ("ok", "none", "Plain", "one line", "none", ["OK"], "OK"),
        ("okcancel", "error", "Error box", "first\\nsecond", "error", ["OK", "Cancel"], "OK"),
        ("yesno", "question", "Question", "sure?", "question", ["Yes", "No"], "Yes"),
        ("yesnocancel", "warning", "Warn", "a \"quoted\" c:\\path", "warning",
         ["Yes", "No", "Cancel"], "Yes"),
        ("retrycancel", "info", "Info", "retry?", "info", ["Retry", "Cancel"], "Retry"),
        ("abortretryignore", "none", "Three", "x", "none", ["Abort", "Retry", "Ignore"], "Abort"),
    ]

    def test_title_text_icon_and_buttons_are_read_exactly(self):
        steps, script = [], []
        for kind, icon, title, text, _, buttons, _ in self.BOXES:
            steps += ["box", kind, icon, title, text]
            script.append(f"box {q(title)}; press {q(buttons[-1])}")
        result = run_sample(*steps, script="\n".join(script))
        self.assertPassed(result)
        self.assertEqual(len(result.boxes), len(self.BOXES))
        for row, box in zip(self.BOXES, result.boxes):
            _, _, title, text, icon, buttons, default = row
            with self.subTest(title=title):
                self.assertEqual(box.title, title)
                self.assertEqual(box.text, text.replace("\\n", "\n"))
                self.assertEqual(box.icon, icon)
                self.assertEqual(box.buttons, buttons)
                self.assertEqual(box.default, default)

    def test_transcript_lines_are_exact(self):
        result = run_sample("box", "okcancel", "error", "Tarvik", 'No "folder"\\nC:\\x',
                            script="box; press Cancel")
        self.assertPassed(result)
        self.assertEqual(result.lines, [
            'box "Tarvik"',
            '  text "No \\"folder\\"\\nC:\\\\x"',
            "  icon error",
            '  buttons "OK" "Cancel"',
            '  default "OK"',
            '> press "Cancel"',
            "exit 2",
        ])

    def test_non_ascii_text_comes_out_as_utf8(self):
        result = run_sample("box", "ok", "info", "Café", "naïve", script="box Caf?; press OK")
        self.assertPassed(result)
        self.assertEqual((result.boxes[0].title, result.boxes[0].text), ("Café", "naïve"))

    def test_script_checks_pass_when_they_hold(self):
        two_lines = q("line 1\nline 2")
        result = run_sample("box", "yesno", "warning", "Check", "line 1\\nline 2", script=f"""
            box "Che*"
            title "Check"
            text {two_lines}
            text-like "line 1*"
            icon warning
            buttons Yes No
            default Yes
            press No
            wait-exit {IDNO}
        """)
        self.assertPassed(result)

    def test_each_failing_check_fails_the_run(self):
        checks = ['title "Other"', 'text "line"', 'text-like "x*"', "icon error",
                  "buttons Yes", "buttons No Yes", "default No"]
        for check in checks:
            with self.subTest(check=check):
                result = run_sample("box", "yesno", "warning", "Check", "line 1",
                                    script=f"box; {check}; press Yes")
                self.assertEqual(result.driver_rc, 1, result.transcript)
                self.assertTrue(result.failure.startswith("line 1: "), result.failure)
                self.assertTrue(result.killed)
                self.assertEqual(result.actions, [])


class PressesButtons(harness.ScenarioTest):
    # Box type, the button pressed, the id the program gets back.
    PRESSES = [
        ("ok", "OK", IDOK), ("okcancel", "Cancel", IDCANCEL), ("yesno", "Yes", IDYES),
        ("yesno", "No", IDNO), ("yesnocancel", "Cancel", IDCANCEL),
        ("retrycancel", "Retry", IDRETRY), ("abortretryignore", "Abort", IDABORT),
        ("abortretryignore", "Ignore", IDIGNORE),
    ]

    def test_each_button_reaches_the_program(self):
        for kind, label, code in self.PRESSES:
            with self.subTest(kind=kind, label=label):
                result = run_sample("box", kind, "none", "T", "x",
                                    script=f"box; press {label}; wait-exit {code}")
                self.assertPassed(result)
                self.assertEqual(result.exit_code, code)

    def test_press_by_id_and_mnemonic(self):
        result = run_sample("box", "yesno", "none", "T", "x", script=f"box; press {IDNO}")
        self.assertPassed(result)
        self.assertEqual(result.exit_code, IDNO)
        result = run_sample("box", "yesno", "none", "T", "x", script='box; press "&Yes"')
        self.assertPassed(result)
        self.assertEqual(result.exit_code, IDYES)

    def test_boxes_in_sequence(self):
        result = run_sample("box", "ok", "none", "First", "1", "box", "yesno", "none", "Second",
                            "2", script="box First; press OK\nbox Second; press No\nwait-exit 7")
        self.assertPassed(result)
        self.assertEqual([b.title for b in result.boxes], ["First", "Second"])

    def test_missing_button_fails(self):
        result = run_sample("box", "ok", "none", "T", "x", script="box; press Cancel")
        self.assertEqual(result.driver_rc, 1)
        self.assertIn('no control "Cancel"', result.failure)
        self.assertTrue(result.killed)


class DrivesDialogs(harness.ScenarioTest):
    def test_dialog_transcript_lists_every_control(self):
        result = run_sample("dialog", script="dialog; press Cancel; wait-exit 2")
        self.assertPassed(result)
        self.assertEqual(result.lines, SAMPLE_DIALOG + ['> press "Cancel"', "exit 2"])
        name = result.windows[0].control(101)
        self.assertEqual((name.cls, name.text, name.visible, name.enabled), ("Edit", "", True, True))
        self.assertFalse(result.windows[0].control(106).visible)
        self.assertFalse(result.windows[0].control(104).enabled)

    def test_typed_text_and_ticked_box_reach_the_program(self):
        result = run_sample("dialog", script="""
            dialog "Sample Dialog"
            set 101 "hello world"
            press 102
            expect 101 text "hello world"
            expect 102 checked
            press OK
            box "Sample result"
            text "name=hello world\\nremember=1\\nasked="
            icon info
            press OK
            wait-exit 1
        """)
        self.assertPassed(result)

    def test_texts_with_quotes_and_backslashes(self):
        text = 'say "hi" C:\\dir\\'
        result = run_sample("dialog", script=f"dialog; set 101 {q(text)}; "
                                             f"expect 101 text {q(text)}; press OK; box; press OK")
        self.assertPassed(result)
        self.assertEqual(result.boxes[0].text, f"name={text}\nremember=0\nasked=")

    def test_typing_keeps_to_the_edit_limit(self):
        letters = "abcdefghijklmnopqrstuvwxyz"
        result = run_sample("dialog", script=f"""
            dialog; type 101 {q(letters)}; expect 101 text {q(letters[:20])}
            set 101 "x"; type 101 "new"; expect 101 text "new"
            press OK
            box; text "name=new\\nremember=0\\nasked="; press OK
        """)
        self.assertPassed(result)

    def test_owned_box_from_a_dialog_button(self):
        # "Ask..." opens a box owned by the dialog: the press must not block the driver,
        # the dialog is disabled meanwhile, and the answer shows in the dialog afterwards.
        result = run_sample("dialog", script="""
            dialog; press "Ask..."
            box Sample; text "Really?"; icon question; press No
            dialog; expect 105 text "no"
            press OK
            box "Sample result"; text "name=\\nremember=0\\nasked=no"; press OK
            wait-exit 1
        """)
        self.assertPassed(result)
        self.assertEqual(result.windows[2].control(105).text, "no")

    def test_close_and_command(self):
        cases = [("close", IDCANCEL), ("command 2", IDCANCEL),
                 ("command 1\nbox; press OK", IDOK)]
        for action, code in cases:
            with self.subTest(action=action):
                result = run_sample("dialog", script=f"dialog\n{action}\nwait-exit {code}")
                self.assertPassed(result)

    def test_send_prints_the_result(self):
        # EM_GETLIMITTEXT (0xD5) of the name field.
        result = run_sample("dialog", script="dialog; send 101 0xD5; close")
        self.assertPassed(result)
        self.assertIn("  result 20", result.lines)

    def test_disabled_or_hidden_controls_cannot_be_used(self):
        for action in ["press 104", "press Disabled", 'set 106 "x"']:
            with self.subTest(action=action):
                result = run_sample("dialog", script=f"dialog; {action}")
                self.assertEqual(result.driver_rc, 1, result.transcript)
                self.assertRegex(result.failure, "is (disabled|hidden)")
                self.assertTrue(result.killed)

    def test_control_checks(self):
        good = ["expect 101 focus", "expect 104 disabled", "expect 106 hidden",
                "expect 1 default", "expect 999 absent", "expect 105 present",
                'expect 100 text-like "*Name*"']
        result = run_sample("dialog", script="dialog\n" + "\n".join(good) + "\nclose")
        self.assertPassed(result)
        for bad in ["expect 2 default", "expect 102 checked", "expect 999 present",
                    'expect 101 text "x"']:
            with self.subTest(check=bad):
                result = run_sample("dialog", script=f"dialog; {bad}; close")
                self.assertEqual(result.driver_rc, 1, result.transcript)
                self.assertEqual(len(result.open_windows), 1)

    def test_owner_and_wait_until(self):
        # The dialog has no owner; the box behind "Ask..." is owned by it, and once the box
        # is answered the dialog shows the answer.
        result = run_sample("dialog", script="""
            dialog; owner ""; wait-until 105 text ""
            press "Ask..."
            box Sample; owner "Sample*"; press No
            dialog; wait-until 105 text "no"; close""")
        self.assertPassed(result)
        for bad, reason in [('dialog; owner "Sample*"', "owner"),
                            ('dialog; press "Ask..."\nbox Sample; owner "Other"', "owner"),
                            ('dialog; wait-until 105 text "never"', "within 1 s")]:
            with self.subTest(check=bad):
                result = run_sample("dialog", script=bad, timeout=1)
                self.assertEqual(result.driver_rc, 1, result.transcript)
                self.assertIn(reason, result.failure)

    def test_dialog_that_closes_itself_needs_no_answer(self):
        result = run_sample("auto-dialog", "exit", 3, script="wait-exit 3")
        self.assertPassed(result)


class FailsInTime(harness.ScenarioTest):
    def assertFailedWithin(self, result, seconds, reason):
        self.assertEqual(result.driver_rc, 1, result.transcript)
        self.assertIn(reason, result.failure)
        self.assertLess(result.seconds, seconds, result.transcript)

    def test_a_program_that_never_ends_is_killed(self):
        result = run_sample("hang", timeout=1)
        self.assertFailedWithin(result, 8, "the program did not end within 1 s")
        self.assertTrue(result.killed)
        self.assertIsNone(result.exit_code)

    def test_an_awaited_window_that_never_comes(self):
        result = run_sample("hang", script="box", timeout=1)
        self.assertFailedWithin(result, 8, 'no message box "*" within 1 s')
        self.assertTrue(result.killed)

    def test_a_window_that_stops_answering_does_not_block_the_driver(self):
        result = run_sample("hang-window", script="dialog Hanging", timeout=1)
        self.assertFailedWithin(result, 12, "did not take its messages")
        self.assertTrue(result.killed)
        self.assertEqual([w.title for w in result.open_windows], ["Hanging"])
        self.assertEqual(result.open_windows[0].cls, "SampleHang")

    def test_a_crash_ends_the_run_with_the_exception_code(self):
        result = run_sample("crash", script="wait-exit")
        self.assertPassed(result)
        self.assertEqual(result.exit_code, 0xC0000005)
        self.assertEqual(result.lines, ["exit 0xc0000005"])  # the crash report is not in it
        self.assertLess(result.seconds, 15)

    def test_a_crash_while_a_box_is_awaited(self):
        result = run_sample("crash", script="box", timeout=2)
        self.assertFailedWithin(result, 15, "the program ended while a message box")
        self.assertEqual(result.exit_code, 0xC0000005)

    def test_an_unexpected_extra_box(self):
        result = run_sample("box", "ok", "none", "A", "a", "box", "ok", "error", "B", "b",
                            script="box A; press OK")
        self.assertFailedWithin(result, 8, "unexpected message box")
        self.assertEqual([(w.title, w.icon) for w in result.open_windows], [("B", "error")])
        self.assertTrue(result.killed)

    def test_a_box_with_another_title(self):
        result = run_sample("box", "ok", "none", "A", "a", script="box B; press OK")
        self.assertFailedWithin(result, 8, 'unexpected message box while a message box "B"')

    def test_a_box_where_a_dialog_is_awaited(self):
        result = run_sample("box", "ok", "none", "A", "a", script="dialog")
        self.assertFailedWithin(result, 8, "unexpected message box while a dialog")

    def test_the_program_ends_too_early(self):
        result = run_sample("exit", 4, script="box; press OK")
        self.assertFailedWithin(result, 8, "the program ended while a message box")
        self.assertEqual(result.exit_code, 4)
        self.assertFalse(result.killed)

    def test_a_wrong_exit_code(self):
        result = run_sample("exit", 4, script="wait-exit 5")
        self.assertFailedWithin(result, 8, "exit code 4, expected 5")

    def test_commands_after_the_end(self):
        result = run_sample("exit", 0, script="wait-exit 0\nbox")
        self.assertEqual(result.driver_rc, 1)
        self.assertIn("the program has ended", result.failure)


class StartsPrograms(harness.ScenarioTest):
    def test_environment_changes_reach_the_program(self):
        result = run_sample("getenv", "TEMP", "getenv", "TMP", "getenv", "TARVIK_X",
                            env_extra={"TEMP": "C:\\elsewhere", "TMP": None, "TARVIK_X": "a b"},
                            script="box; press OK\nbox; press OK\nbox; press OK")
        self.assertPassed(result)
        self.assertEqual([b.text for b in result.boxes],
                         ["TEMP=C:\\elsewhere", "TMP unset", "TARVIK_X=a b"])

    def test_without_changes_temp_comes_from_the_prefix(self):
        result = run_sample("getenv", "TEMP", script="box; press OK")
        self.assertPassed(result)
        self.assertRegex(result.boxes[0].text, r"^TEMP=C:\\users\\[^\\]+\\Temp$")

    def test_working_folder(self):
        folder = self.work / "some folder"
        folder.mkdir()
        result = run_sample("cwd", cwd=folder, script="box; press OK")
        self.assertPassed(result)
        self.assertEqual(result.boxes[0].text.lower(), harness.winpath(folder).lower())

    def test_arguments_are_quoted_for_the_program(self):
        result = run_sample("cmdline", "plain", "with space", 'a"quote', "trail\\", "",
                            script="box; press OK")
        self.assertPassed(result)
        expected = (f'{harness.winpath(SAMPLE)} cmdline plain "with space" "a\\"quote" '
                    f'trail\\ ""')
        self.assertEqual(result.boxes[0].text, expected)

    def test_exact_command_line(self):
        line = f'"{harness.winpath(SAMPLE)}"  cmdline   /AUTO  "x y"'
        result = harness.run_driver(SAMPLE, cmdline=line, script="box; press OK")
        self.assertPassed(result)
        self.assertEqual(result.boxes[0].text, line)

    def test_bad_scripts_are_refused_before_the_start(self):
        for script, reason in [("box\nfrobnicate", "line 2: unknown command frobnicate"),
                               ("press", "line 1: wrong number of words for press"),
                               ('box "open', "line 1: unterminated quote"),
                               ('text "\\q"', "line 1: bad escape")]:
            with self.subTest(script=script):
                result = run_sample("exit", 0, script=script)
                self.assertEqual(result.driver_rc, 2)
                self.assertEqual(result.lines, [f"FAIL script {reason}"])

    def test_held_files_are_created_but_not_truncated(self):
        # What the held file refuses to others is shown by the self-extractor's scenarios.
        existing = self.work / "existing.txt"
        existing.write_bytes(b"contents")
        missing = self.work / "missing.txt"
        result = run_sample("exit", 0, script="", hold=[existing, missing])
        self.assertPassed(result)
        self.assertEqual(existing.read_bytes(), b"contents")
        self.assertEqual(missing.read_bytes(), b"")
        nowhere = self.work / "no folder" / "x.txt"
        result = run_sample("exit", 0, script="", hold=[nowhere])
        self.assertEqual(result.driver_rc, 2)
        self.assertTrue(result.failure.startswith(f"cannot hold {harness.winpath(nowhere)}"),
                        result.failure)

    def test_a_missing_program(self):
        result = harness.run_driver(self.work / "missing.exe", script="")
        self.assertEqual(result.driver_rc, 2)
        self.assertTrue(result.failure.startswith("cannot start"), result.failure)

    def test_transcripts_repeat_exactly(self):
        script = """
            dialog; set 101 "abc"; press 102; press "Ask..."
            box; press Yes
            dialog; press OK
            box; press OK
        """
        first = run_sample("dialog", script=script)
        second = run_sample("dialog", script=script)
        self.assertPassed(first)
        self.assertEqual(first.lines, second.lines)

    def test_one_run_is_quick(self):
        # With the persistent server a whole run (Wine start, driver, sample, one box)
        # takes a fraction of a second; this catches a slow poll or a lost server.
        start = time.monotonic()
        result = run_sample("box", "ok", "none", "T", "x", script="box; press OK")
        self.assertPassed(result)
        self.assertLess(time.monotonic() - start, 5)


class HarnessHelpers(harness.ScenarioTest):
    def test_script_quoting_round_trips(self):
        for text in ["", "plain", 'a "b" c', "C:\\x\\y\\", "tab\there\nnext\r", "\x01\x7f",
                     "Café ✓"]:
            with self.subTest(text=text):
                self.assertEqual(harness.tokens(f"set 106 {q(text)} bare"),
                                 ["set", "106", text, "bare"])

    def test_paths(self):
        self.assertEqual(harness.winpath("/tmp/a b/c.exe"), "Z:\\tmp\\a b\\c.exe")
        self.assertEqual(harness.unixpath("Z:\\tmp\\a b"), harness.Path("/tmp/a b"))
        harness.wine_env()
        windows = harness.unixpath("C:\\windows")
        self.assertEqual(windows.name, "windows")
        self.assertTrue((windows / "system32").is_dir())


if __name__ == "__main__":
    harness.main()
