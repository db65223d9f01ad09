#!/usr/bin/env python3
"""Pictures of what the user sees, for the README: the main dialog at rest, the password
prompt and the progress meter in the middle of a run. Each is taken from a real screen
(Xvfb, Wine's X11 driver) by the test driver and written as a PNG file.

    screenshots.py OUT_FOLDER     (./run screenshots writes them into docs/)
"""

import shutil
import sys
import tempfile
import zipfile
from pathlib import Path

sys.path.insert(0, str(Path(__file__).resolve().parents[1] / "scenarios"))
import harness  # noqa: E402
from harness import q, winpath  # noqa: E402

WM_LBUTTONDOWN = 0x201


def make_sample(work):
    """A small setup-like folder, and an archive large enough for a run to be watched."""
    files = {"Sample App/readme.txt": b"Sample App\r\n", "Sample App/app.dat": bytes(300000)}
    for name, data in files.items():
        (work / name).parent.mkdir(parents=True, exist_ok=True)
        (work / name).write_bytes(data)
    big = work / "setup-data.zip"
    with zipfile.ZipFile(big, "w", zipfile.ZIP_DEFLATED) as z:
        z.writestr("Sample App/readme.txt", files["Sample App/readme.txt"])
        # Stored noise makes the archive large (the meter shows at once), zeros make the
        # run long.
        z.writestr("Sample App/noise.bin", bytes(i * 7919 % 256 for i in range(600000)),
                   compress_type=zipfile.ZIP_STORED)
        with z.open("Sample App/media/intro-video.dat", "w") as entry:
            for _ in range(512):
                entry.write(bytes(1 << 20))
    return big


def capture(display, exe, script, out, name):
    bmp = out.parent / f".{name}.bmp"
    result = harness.run_driver(exe, script=script.replace("CAPTURE", q(winpath(bmp))),
                                display=display, timeout=30)
    if not result.passed:
        raise SystemExit(f"{name}: {result.failure}\n{result.transcript}")
    harness.write_png(out, harness.read_bmp(bmp))
    bmp.unlink()
    print(f"wrote {out}")


def main(argv):
    if len(argv) != 2:
        sys.stderr.write(__doc__)
        return 2
    docs = Path(argv[1]).resolve()
    docs.mkdir(parents=True, exist_ok=True)
    harness.WORK_ROOT.mkdir(parents=True, exist_ok=True)
    work = Path(tempfile.mkdtemp(prefix="screens-", dir=harness.WORK_ROOT))
    try:
        big = make_sample(work)
        dest = "C:\\Program Files\\Sample App"
        plain = harness.make_sfx(work / "setup.exe", ["Sample App"], "--dest", dest, cwd=work)
        locked = harness.make_sfx(work / "secret.exe", ["Sample App"], "--dest", dest,
                                  "--password", "sesame", cwd=work)
        large = harness.make_sfx(work / "setup-data.exe", [], zip=big)
        # The run of the third picture goes to the display prefix's drive C:.
        unpacked = harness.DISPLAY_PREFIX / "drive_c" / "Program Files" / "Sample App"
        with harness.Display() as display:
            capture(display, plain, "dialog; sleep 300; capture CAPTURE; press Close",
                    docs / "main-dialog.png", "main-dialog")
            capture(display, locked, f"""
                dialog; set IDC_FOLDER {q(winpath(work / 'out'))}; press Unzip
                dialog "Tarvik Self-Extractor - Password"; type IDC_PASSWORD "sesame"
                sleep 300; capture CAPTURE; press Cancel
                dialog; press Close""", docs / "password-prompt.png", "password-prompt")
            capture(display, large, f"""
                dialog; set IDC_FOLDER {q(dest)}; press Unzip
                wait-until IDC_METER visible; sleep 1500; capture CAPTURE
                post IDC_FOLDER {WM_LBUTTONDOWN} 1 0
                box; press Yes
                wait-exit 2""", docs / "meter-mid-run.png", "meter-mid-run")
            shutil.rmtree(unpacked, ignore_errors=True)
    finally:
        shutil.rmtree(work, ignore_errors=True)
    return 0


if __name__ == "__main__":
    sys.exit(main(sys.argv))
