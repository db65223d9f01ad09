"""Times a damaged self-extractor from its start to its message box (and out again)
against a trivial Win32 program doing the same, alternately, under one Wine server.
Prints the medians and `ratio startup: X` (the trivial program's time / ours)."""

import os
import statistics
import sys
import tempfile
from pathlib import Path

ROOT = Path(__file__).resolve().parents[1]
sys.path.insert(0, str(ROOT / "tests" / "scenarios"))
import harness  # noqa: E402

RUNS = int(os.environ.get("BENCH_RUNS", "15"))


def main():
    work = Path(tempfile.mkdtemp(prefix="startup-", dir=ROOT / "build"))
    (work / "a.txt").write_text("sample\n")
    exe = harness.make_sfx(work / "damaged.exe", [work / "a.txt"], "--info", "info")
    blob = bytearray(exe.read_bytes())
    blob[0x50] ^= 0x20   # a byte of the DOS stub's text: covered by the self-check
    exe.write_bytes(bytes(blob))
    ours, trivial = [], []
    for _ in range(RUNS):
        r = harness.run_driver(exe, script="box; press OK\nwait-exit 1", work=work)
        assert r.passed and "header corrupt" in r.boxes[0].text, r.transcript
        ours.append(r.seconds)
        r = harness.run_driver(harness.SAMPLE, ["box", "ok", "error", "Trivial", "text"],
                               script="box; press OK\nwait-exit", work=work)
        assert r.passed, r.transcript
        trivial.append(r.seconds)
    mine, peer = statistics.median(ours), statistics.median(trivial)
    print(f"startup damaged self-extractor to its box: median {mine * 1000:.0f} ms over {RUNS} runs")
    print(f"startup trivial Win32 program to its box:   median {peer * 1000:.0f} ms")
    print(f"ratio startup: {peer / mine:.2f}")


if __name__ == "__main__":
    main()
