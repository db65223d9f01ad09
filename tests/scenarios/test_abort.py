"""Leaving a run: a click on the dialog during a run raises the abort question; Yes ends
the run right after the block just written, No lets it go on. Every way out keeps exit
code 0, and the program keeps running soundly after each non-local exit."""

import os

import harness
import sfxcase
from harness import q, winpath
from sfxcase import TITLE

WM_LBUTTONDOWN = 0x201
# Long enough a run that the click, posted right after Unzip, lands while it goes on,
# even when a loaded machine holds the driver back for a few hundred milliseconds.
BIG = 64 * 1024 * 1024


class AbortQuestion(sfxcase.SfxTest):
    def big_sfx(self):
        data = self.write("big/blob.bin", os.urandom(1 << 20) * (BIG >> 20))
        return self.make("t.exe", "--store", inputs=[data.parent]), data

    def start_and_click(self, dest):
        return (f"dialog {q(sfxcase.main_dialog_title('t.exe'))}\n"
                f"set IDC_FOLDER {q(winpath(dest))}\npress Unzip\n"
                f"post IDC_FOLDER {WM_LBUTTONDOWN} 1 0\n"
                f"box {q(TITLE)}; text \"Abort unzip operation?\"; icon question; "
                "buttons Yes No; default No\n")

    def test_yes_stops_the_run_and_keeps_what_was_written(self):
        exe, data = self.big_sfx()
        dest = self.work / "out"
        self.run_stub(exe, self.start_and_click(dest) + "press Yes\nwait-exit 2", timeout=60)
        written = (dest / "big" / "blob.bin").stat().st_size
        self.assertLess(written, BIG)
        self.assertEqual(written % sfxcase.sfxfile.IO_BLOCK_SIZE, 0)
        with open(data, "rb") as f:
            self.assertEqual((dest / "big" / "blob.bin").read_bytes(), f.read(written))

    def test_no_lets_the_run_finish(self):
        exe, data = self.big_sfx()
        dest = self.work / "out"
        self.run_stub(exe, self.start_and_click(dest) + "press No\n"
                      "box; text \"1 file(s) unzipped successfully\"; press OK\n"
                      "dialog; press Close\nwait-exit 0", timeout=60)
        self.assertEqual((dest / "big" / "blob.bin").read_bytes(), data.read_bytes())


if __name__ == "__main__":
    harness.main()
