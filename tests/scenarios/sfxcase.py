"""Helpers of the self-extractor scenario tests: making a self-extractor from a small
folder, patching its bytes, and the texts and window shapes the stub shows."""

import os
import struct
import sys
from pathlib import Path

import harness
from harness import q

sys.path.insert(0, str(harness.ROOT / "tests" / "pylib"))
import sfxfile  # noqa: E402

TITLE = "Tarvik Self-Extractor"
HEADER_CORRUPT = ("Tarvik Self-Extractor header corrupt.  Possible cause:  "
                  "bad disk or file transfer error")
DAMAGED = ("Zip file is damaged, truncated, or has been changed since it was created.   "
           "If you downloaded this file, try downloading again.")
INCOMPLETE = ("This is an incomplete self-extractor;\n"
              "please re-create the file and try again.")


def bad_label(disk):
    """The question when the drive holds no disk of the set, or another one."""
    return ("The disk in the drive appears to be\nmissing or has an incorrect label.\n"
            f"Insert disk number {disk}.")
# An even second: ZIP entries keep modification times to two seconds.
SAMPLE_TIME = 1600000000


def _align(value, alignment):
    return (value + alignment - 1) // alignment * alignment


def wrap_archive(out, archive, flags=0, header=b"\0" * 5, stub=None):
    """Writes OUT: the stub with the archive bytes appended as they are, in a section of
    their own after the header block (five empty texts unless given), the configuration
    record filled in and the stub CRC written. Laid out as mksfx lays out a self-extractor,
    but without looking at the archive, which may be anything an attacker makes. The
    end-record offset points at the last end-of-central-directory signature, if any."""
    image = bytearray(Path(stub or harness.STUB).read_bytes())
    pe = sfxfile.Pe(bytes(image))
    image_end = _align(pe.size_of_headers, pe.section_alignment)
    for section in pe.sections:
        image_end = max(image_end, section["va"] + max(section["vsize"], section["raw_size"]))
    raw = bytes(header) + bytes(archive)
    va = _align(image_end, pe.section_alignment)
    raw_ptr = _align(len(image), pe.file_alignment)
    header_size = sfxfile.PE_SECTION_HEADER_SIZE
    entry = pe.section_table + header_size * len(pe.sections)
    image[entry:entry + header_size] = struct.pack("<8sIIII12xI", b"_tarvik_", len(raw), va,
                                                   _align(len(raw), pe.file_alignment),
                                                   raw_ptr, 0x42000040)
    struct.pack_into("<H", image, pe.nsections_offset, len(pe.sections) + 1)
    struct.pack_into("<I", image, pe.size_of_image_offset,
                     _align(va + len(raw), pe.section_alignment))
    image[len(image):] = bytes(raw_ptr - len(image)) + raw
    image += bytes(_align(len(raw), pe.file_alignment) - len(raw))

    zip_data = raw_ptr + len(header)
    end = bytes(archive).rfind(sfxfile.SIG_END)
    config = sfxfile.config(bytes(image))["offset"]
    for field, value in (("zip_data_offset", zip_data), ("header_block_offset", raw_ptr),
                         ("end_record_offset", zip_data + end if end >= 0 else 0),
                         ("total_size", len(archive)), ("flags", flags),
                         ("complete", sfxfile.CONFIG_COMPLETE),
                         ("expected_entry_point", pe.entry_point)):
        sfxfile.pack_config_field(image, config, field, value)
    sfxfile.pack_config_field(image, config, "stub_crc",
                              sfxfile.stub_crc(bytes(image), flags, zip_data))
    out = Path(out)
    out.parent.mkdir(parents=True, exist_ok=True)
    out.write_bytes(bytes(image))
    return out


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

    def make_refusing(self, name, password, wrong, *args, **kwargs):
        """Builds like make() with --password PASSWORD, again while WRONG passes the
        one-byte check of an encrypted entry. Each build draws new random encryption
        headers, and a wrong key passes that check once in 256 builds."""
        for _ in range(16):
            exe = self.make(name, "--password", password, *args, **kwargs)
            if not passes_password_check(exe, password, wrong):
                return exe
        self.fail(f"{wrong!r} passed the password check of 16 builds in a row")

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
        """Writes an SfxConfig field (without fixing the stub CRC)."""
        at, fmt = sfxfile.CONFIG_OFFSETS[field]
        self.patch(exe, self.config(exe)["offset"] + at, struct.pack(fmt, value))

    def run_stub(self, exe, script, *args, **kwargs):
        result = harness.run_driver(exe, list(args), script, **kwargs)
        self.assertPassed(result)
        return result


def passes_password_check(exe, password, wrong):
    """True when WRONG decrypts the last header byte of some encrypted entry of EXE as
    PASSWORD does: the stub would take it and fail later on the CRC."""
    data = Path(exe).read_bytes()
    entries, _, _ = sfxfile.walk(data, sfxfile.config(data)["zip_data_offset"])
    for e in entries:
        if e["flags"] & sfxfile.FLAG_ENCRYPTED:
            header = e["data"][:sfxfile.ENCRYPTION_HEADER_SIZE]
            if (sfxfile.zip_decrypt(password.encode("latin-1"), header)[11]
                    == sfxfile.zip_decrypt(wrong.encode("latin-1"), header)[11]):
                return True
    return False
