"""The icon and version details that mksfx writes, as Windows reads them under Wine:
GetFileVersionInfoA and VerQueryValueA for the version, ExtractIconA for the icon (see
tests/driver/resinfo.cpp); the self-extractor still unpacks."""

import subprocess
import sys

import harness
import sfxcase
from harness import winpath

sys.path.insert(0, str(harness.ROOT / "tests" / "pylib"))
import icons  # noqa: E402

RESINFO = harness.WIN32_BUILD / "tests" / "driver" / "resinfo.exe"


class Details(sfxcase.SfxTest):
    def resinfo(self, exe):
        """resinfo's "key=value" lines, the texts in the ANSI code page (1252 here)."""
        r = subprocess.run(["wine", str(RESINFO), winpath(exe)], env=harness.wine_env(),
                           capture_output=True, timeout=120)
        self.assertEqual(r.returncode, 0, r.stderr.decode(errors="replace")[-2000:])
        return dict(line.split("=", 1) for line in r.stdout.decode("cp1252").splitlines())

    def test_version_and_icon(self):
        icon = self.write("app.ico", icons.ico([(16, icons.bitmap_image(16, (0, 0, 255))),
                                                (32, icons.bitmap_image(32, (0, 160, 64))),
                                                (256, icons.png_image(256, (255, 0, 0)))]))
        details = {"ProductName": "Demo Suite \u00e9dition", "CompanyName": "Acme",
                   "FileDescription": "Demo Setup", "FileVersion": "1.2.3.4",
                   "ProductVersion": "1.2", "LegalCopyright": "\u00a9 2026 Acme",
                   "OriginalFilename": "setup.exe"}
        args = ["--icon", icon]
        for key, value in details.items():
            args += ["--version-info", f"{key}={value}"]
        exe = self.make("setup.exe", *args)
        expected = dict(details, translation="040904b0")
        expected.update({"fixed.file": "1.2.3.4", "fixed.product": "1.2.0.0", "icons": "1",
                         # the 32-pixel image, the size of a system icon
                         "icon": "32x32", "icon.pixel": "00a040"})
        self.assertEqual(self.resinfo(exe), expected)
        dest = self.work / "out"
        self.run_stub(exe, "wait-exit 0", "-auto", winpath(dest))
        self.assertEqual((dest / "sample" / "readme.txt").read_bytes(),
                         (self.sample() / "readme.txt").read_bytes())

    def test_none_by_default(self):
        self.assertEqual(self.resinfo(self.make("plain.exe")),
                         {"version": "none", "icons": "0", "icon": "none"})


if __name__ == "__main__":
    harness.main()
