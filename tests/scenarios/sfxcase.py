"""Helpers of the self-extractor scenario tests: making a self-extractor from a small
folder, patching its bytes, and the texts and window shapes the stub shows."""

import os
import struct
import sys
from pathlib import Path

import harness
from harness import q

sys.path.insert(0, str(harness.ROOT / "tests" / "mksfx"))
import sfxfile  # noqa: E402

TITLE = "Tarvik Self-Extractor"
HEADER_CORRUPT = ("Tarvik Self-Extractor header corrupt.  Possible cause:  "
                  "bad disk or file transfer error")
DAMAGED = ("Zip file is damaged, truncated, or has been changed since it was created.   "
           "If you downloaded this file, try downloading again.")
INCOMPLETE = ("This is an incomplete self-extractor;\n"
              "please re-create the file and try again.")
# An even second: ZIP entries keep modification times to two seconds.
SAMPLE_TIME = 1600000000


def error_box(text, title=TITLE):
    """Script lines expecting an error box with exactly this text, answered with OK."""
    return (f"box {q(title)}; text {q(text)}; icon error; buttons OK; press OK")


def main_dialog_title(exe):
    return f"{TITLE} - {Path(exe).name}"


class SfxTest(harness.ScenarioTest):
    """A scenario test with a small sample folder: self.sample() makes its files."""

    def sample(self):
        """A folder with a text file, a subfolder and a binary file; returns its path."""
        root = self.work / "sample"
        if not root.exists():
            for name, data in (("readme.txt", b"hello from the sample\r\n"),
                               ("sub/data.bin", bytes(range(256)) * 40)):
                path = self.write(f"sample/{name}", data)
                os.utime(path, (SAMPLE_TIME, SAMPLE_TIME))
        return root

    def make(self, name="t.exe", *args, inputs=None, **kwargs):
        """Builds work/NAME from the sample folder (or inputs), entries named relative to
        the work folder, as given to mksfx."""
        inputs = [self.sample()] if inputs is None else inputs
        here = os.getcwd()
        os.chdir(self.work)
        try:
            return harness.make_sfx(self.work / name,
                                    [Path(i).relative_to(self.work) for i in inputs],
                                    *args, **kwargs)
        finally:
            os.chdir(here)

    def patch(self, exe, offset, data):
        """Overwrites bytes of exe at offset (negative: from the end)."""
        blob = bytearray(Path(exe).read_bytes())
        if offset < 0:
            offset += len(blob)
        blob[offset:offset + len(data)] = data
        Path(exe).write_bytes(bytes(blob))

    def flip(self, exe, offset):
        """Changes one byte of exe."""
        blob = Path(exe).read_bytes()
        self.patch(exe, offset, bytes([blob[offset] ^ 0x20]))

    def truncate(self, exe, at):
        """Cuts exe at offset at. The loader refuses a file whose last section reaches far
        past its end, so the section's raw size is cut to match (a change the self-check
        sees, like the cut itself)."""
        last = self.pe(exe).sections[-1]
        self.patch(exe, last["header_offset"] + 16, struct.pack("<I", at - last["raw_ptr"]))
        Path(exe).write_bytes(Path(exe).read_bytes()[:at])

    def config(self, exe):
        return sfxfile.config(Path(exe).read_bytes())

    def pe(self, exe):
        return sfxfile.Pe(Path(exe).read_bytes())

    def set_config(self, exe, field, value):
        """Writes a 32-bit SfxConfig field (without fixing the stub CRC)."""
        offsets = {"stub_crc": 8, "zip_data_offset": 12, "header_block_offset": 16,
                   "end_record_offset": 20, "total_size": 24, "flags": 28,
                   "expected_entry_point": 54}
        self.patch(exe, self.config(exe)["offset"] + offsets[field], struct.pack("<I", value))

    def run_stub(self, exe, script, *args, **kwargs):
        result = harness.run_driver(exe, list(args), script, **kwargs)
        self.assertPassed(result)
        return result
