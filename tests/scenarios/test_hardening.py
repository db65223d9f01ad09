"""What today's Windows asks of the self-extractor, under Wine: a file signed with a
standard Authenticode signer starts and unpacks while a changed covered byte is still
refused; no DLL planted beside the program is loaded, unattended or through Browse; and
the image runs when it is loaded somewhere else than its preferred base."""

import shutil
import sys

import harness
import sfxcase
from harness import q, winpath
from sfxcase import HEADER_CORRUPT, TITLE, error_box

sys.path.insert(0, str(harness.ROOT / "tests" / "pylib"))
import signing  # noqa: E402

MARKER_DLL = harness.WIN32_BUILD / "tests" / "driver" / "marker.dll"
# What Wine 8 loads at run time, after the four static imports, while the stub unpacks
# and browses (seen with WINEDEBUG=+loaddll), and the shell's usual companions on
# Windows. A copy of the marker DLL under each name goes beside the program.
PLANTED = ["shcore", "shlwapi", "ole32", "oleaut32", "combase", "rpcrt4", "sechost",
           "uxtheme", "version", "imm32", "msvcrt", "ucrtbase", "actxprxy", "zlib1",
           "shell32", "comctl32", "comdlg32", "propsys", "profapi", "cryptbase",
           "windows.storage", "dwmapi", "wininet", "userenv", "netapi32", "setupapi"]


def done(files):
    return f"{files} file(s) unzipped successfully"


class Signed(sfxcase.SfxTest):
    def signed(self, *args):
        exe = self.make("t.exe", "--info", "some info", *args)
        certificate = signing.make_certificate(self.work / "cert")
        return signing.sign(exe, self.work / "signed.exe", certificate), certificate

    def test_a_signed_default_build_verifies_and_unpacks(self):
        exe, certificate = self.signed()
        verified = signing.verify(exe, certificate)
        self.assertEqual(verified.returncode, 0, verified.stdout + verified.stderr)
        self.assertIn("Signature verification: ok", verified.stdout)
        dest = self.work / "out"
        self.run_stub(exe, "wait-exit 0", "-auto", winpath(dest))
        for name in ("readme.txt", "sub/data.bin"):
            self.assertEqual((dest / "sample" / name).read_bytes(),
                             (self.sample() / name).read_bytes())

    def test_a_changed_covered_byte_of_a_signed_file_is_refused(self):
        signed, _ = self.signed()
        pe = self.pe(signed)
        config = self.config(signed)
        text = [s for s in pe.sections if s["name"].rstrip(b"\0") == b".text"][0]
        places = {
            "section table": pe.sections[0]["header_offset"] + 1,
            # The file alignment's padding after the code: covered, never run.
            "stub section": text["raw_ptr"] + text["raw_size"] - 1,
            "SfxConfig": config["offset"] + sfxcase.sfxfile.CONFIG_OFFSETS["reserved2"][0],
            "header block": config["zip_data_offset"] - 3,
        }
        for where, offset in places.items():
            with self.subTest(where=where):
                exe = self.work / f"{where.split()[0]}.exe"
                shutil.copy(signed, exe)
                self.flip(exe, offset)
                self.run_stub(exe, error_box(HEADER_CORRUPT) + "\nwait-exit 1", "-info")

    def test_the_whole_file_self_check_refuses_a_signed_file(self):
        # Who never signs may have the headers checked too; signing then breaks the file.
        exe, _ = self.signed("--crc-whole-file")
        self.run_stub(exe, error_box(HEADER_CORRUPT) + "\nwait-exit 1", "-info")


class PlantedDlls(sfxcase.SfxTest):
    def plant(self, folder):
        for name in PLANTED:
            shutil.copy(MARKER_DLL, folder / f"{name}.dll")

    def assertNoneLoaded(self, folder):
        self.assertEqual(sorted(p.name for p in folder.glob("*.loaded")), [])

    def test_a_program_that_loads_the_shell_by_name_loads_a_planted_dll(self):
        # The control: the hole, and that the marker shows it.
        folder = self.work / "control"
        folder.mkdir()
        shutil.copy(MARKER_DLL, folder / "shcore.dll")
        exe = shutil.copy(harness.SAMPLE, folder / "sample.exe")
        self.run_stub(exe, "wait-exit 0", "load", "Shell32.dll")
        self.assertEqual([p.name for p in folder.glob("*.loaded")], ["shcore.dll.loaded"])

    def test_no_dll_beside_the_program_is_loaded(self):
        folder = self.work / "downloads"
        folder.mkdir()
        self.plant(folder)
        exe = self.make("downloads/setup.exe")
        self.run_stub(exe, "wait-exit 0", "-auto", winpath(self.work / "out"))
        self.assertTrue((self.work / "out" / "sample" / "readme.txt").is_file())
        self.assertNoneLoaded(folder)
        dialog = q(sfxcase.main_dialog_title(exe))
        self.run_stub(exe, f"""
            dialog {dialog}; press IDC_BROWSE
            dialog "Browse for Folder"; owner {dialog}; press OK
            dialog {dialog}; press Close
            wait-exit 2""")
        self.assertNoneLoaded(folder)


class Relocated(sfxcase.SfxTest):
    # Far from the stub's own base: a missed relocation points into nothing.
    NEW_BASE = 0x30000000

    def test_the_stub_moved_to_another_base_runs_every_window(self):
        stub = self.work / "moved-stub.exe"
        stub.write_bytes(sfxcase.sfxfile.rebase(harness.STUB.read_bytes(), self.NEW_BASE))
        exe = self.make("t.exe", "--password", "pw", stub=stub)
        dest = self.work / "out"
        dialog = q(sfxcase.main_dialog_title(exe))
        result = self.run_stub(exe, f"""
            dialog {dialog}; press IDC_BROWSE
            dialog "Browse for Folder"; owner {dialog}; press Cancel
            dialog {dialog}; set IDC_FOLDER {q(winpath(dest))}; press Unzip
            dialog "{TITLE} - Password"; set IDC_PASSWORD "pw"; press OK
            box; text {q(done(2))}; press OK
            dialog {dialog}; press Close
            wait-exit 0""")
        self.assertPassed(result)
        self.assertEqual((dest / "sample/sub/data.bin").read_bytes(),
                         (self.sample() / "sub/data.bin").read_bytes())
        # An error box and the jump back out of the load sequence.
        self.flip(exe, self.config(exe)["zip_data_offset"] - 3)
        self.run_stub(exe, error_box(HEADER_CORRUPT) + "\nwait-exit 1")


if __name__ == "__main__":
    harness.main()
