#!/usr/bin/env python3
"""Where the end-to-end benchmark's time goes, on demand: run by hand, not by ./run bench.

    python3 bench/e2e/breakdown.py      (after ./run build; BENCH_RUNS=N as for e2e.py)

Runs the benchmark of e2e.py first (same data, prefix and tables, ratios included), then:
  - unit costs measured inside a small Win32 probe (wprobe.c, built here with MinGW) under
    the same Wine: process start, PeekMessageA, GetDriveTypeA, FindFirstFileA, creating a
    file, reads and writes of a block, the CRC;
  - the one-file archive stored (zip -0) against deflated (the difference is decoding);
  - with perf, when installed, the CPU of the stub's process by function (the stub's
    functions named through a relink of its objects without -s, checked to give the same
    code);
  - the Wine server requests of each run, counted in the trace of a server started with
    -d1 for the purpose. The stub looks at its message queue with PeekMessageA, one
    get_message request each: the cost of those looks is their count times the probe's
    PeekMessageA, measured from outside the product.
and prints the "where the time goes" tables that add these parts up to each total.
"""

import re
import shutil
import subprocess
import time
import zipfile

from e2e import (BLOCK, DATA, MB, OUT, ROOT, RUNS, SEVENZA, STUB, WORK, Timed, bench_archive,
                 benchmark, fail, fresh_dir, log, manifests, med, print_table, run_captured,
                 run_quiet, session, wine_server_pid, winpath)

HERE = ROOT / "bench" / "e2e"
STUB_TREE = ROOT / "build" / "win32"
PROBE_SOURCE = HERE / "wprobe.c"
PROBE = WORK / "wprobe.exe"


def ensure_probe():
    if PROBE.is_file() and PROBE.stat().st_mtime >= PROBE_SOURCE.stat().st_mtime:
        return
    WORK.mkdir(parents=True, exist_ok=True)
    run_quiet(["i686-w64-mingw32-gcc-win32", "-Os", "-march=i486", "-std=c11", "-Wall",
               "-Werror", "-o", str(PROBE), str(PROBE_SOURCE)])


def parse_probe(output):
    for line in output.splitlines():
        if line.startswith("wprobe "):
            return {k: float(v) for k, v in re.findall(r"(\w+)=([0-9.]+)\b", line) if k != "check"}
    fail(f"wprobe printed no result:\n{output}")


def probe(args, env, server_pid=None):
    timed = Timed(["wine", str(PROBE)] + args, env, server_pid)
    if timed.code != 0:
        fail(f"wprobe {' '.join(args)} exited with {timed.code}:\n{timed.output}")
    return timed


def probe_value(args, env, key, runs):
    return med(parse_probe(probe(args, env).output)[key] for _ in range(runs))


# ---------------------------------------------------------------------------- profiles

def stub_symbols():
    """[(address, name)] of the stub's functions, from a relink of its objects without -s;
    None when that fails or the code differs from the stub's."""
    tree = STUB_TREE / "src"
    link = tree / "CMakeFiles" / "sfx.dir" / "link.txt"
    if not link.is_file():
        return None
    command = [line for line in link.read_text().splitlines() if " -o " in line and "sfx.exe" in line]
    if len(command) != 1:
        return None
    syms = WORK / "sfx-symbols.exe"
    line = command[0].replace(" -s ", " ")
    line = re.sub(r"-o \S*sfx\.exe", f"-o {syms}", line)
    line = re.sub(r"-Wl,-Map,\S+", f"-Wl,-Map,{WORK / 'sfx-symbols.map'}", line)
    line = re.sub(r"-Wl,--out-implib,\S+", f"-Wl,--out-implib,{WORK / 'sfx-symbols.a'}", line)
    code, _ = run_captured(["sh", "-c", line], cwd=tree)
    if code != 0 or not syms.is_file():
        return None
    texts = []
    for exe in (syms, STUB):
        text = WORK / "text.bin"
        code, _ = run_captured(["i686-w64-mingw32-objcopy", "-O", "binary", "-j", ".text", str(exe), str(text)])
        if code != 0:
            return None
        texts.append(text.read_bytes())
        text.unlink()
    if texts[0] != texts[1]:
        return None
    code, out = run_captured(["sh", "-c", f"i686-w64-mingw32-nm -n {syms} | i686-w64-mingw32-c++filt"])
    if code != 0:
        return None
    result = []
    for line in out.splitlines():
        parts = line.split(" ", 2)
        if len(parts) == 3 and parts[1] in ("t", "T") and not parts[2].startswith("."):
            name = re.sub(r"\(.*", "", parts[2])
            result.append((int(parts[0], 16), name))
    return result or None


def symbol_of(address, symbols):
    name = None
    for at, sym in symbols:
        if at > address:
            break
        name = sym
    return name or hex(address)


PERF_HZ = 4000
# Stub functions gathered under one heading in the profile.
PROFILE_GROUPS = [
    ("inflate", re.compile(r"symbols|copy_match|window_to_sink|next_input_byte|need|drop|"
                           r"build_decode|decode|inflate|stored|dynamic|fixed")),
    ("crc32", re.compile(r"crc32")),
    ("memcpy", re.compile(r"memcpy|memmove|copy_bytes")),
]


def perf_profile(args, env, symbols):
    """CPU of one run by where it was spent: {group: seconds}, [(seconds, entry)], from
    perf's cpu-clock samples at PERF_HZ; None when perf is missing or fails here."""
    if not shutil.which("perf"):
        return None
    data = WORK / "perf.data"
    code, _ = run_captured(["perf", "record", "-q", "-e", "cpu-clock", "-F", str(PERF_HZ), "-o", str(data),
                            "--"] + args, env=env, timeout=900)
    if code != 0:
        return None
    code, report = run_captured(["perf", "report", "-i", str(data), "--stdio", "-n", "--sort", "dso,sym"])
    data.unlink(missing_ok=True)
    if code != 0:
        return None
    groups, entries = {}, {}
    for line in report.splitlines():
        m = re.match(r"\s*[0-9.]+%\s+(\d+)\s+(.+?)\s+\[([.k])\]\s+(.*)$", line)
        if not m:
            continue
        seconds, dso, sym = int(m.group(1)) / PERF_HZ, m.group(2).strip(), m.group(4).strip()
        if dso.startswith("[JIT]"):
            # Code in an anonymous mapping: the stub's image (Wine reads a 512-aligned
            # image into memory instead of mapping the file).
            name = sym
            if symbols and sym.startswith("0x"):
                name = symbol_of(int(sym, 16), symbols)
            group = next((g for g, rx in PROFILE_GROUPS if rx.search(name)), "stub, other")
            entry = f"stub:{name}"
        elif dso.startswith("[kernel"):
            group, entry = "kernel", f"kernel:{sym}"
        else:
            group, entry = "Wine and libc", f"{dso}:{sym}"
        groups[group] = groups.get(group, 0.0) + seconds
        entries[entry] = entries.get(entry, 0.0) + seconds
    return groups, sorted(((v, k) for k, v in entries.items()), reverse=True)


REQUEST = re.compile(r"^[0-9a-f]{4,}: ([a-z_0-9]+)\(")


def count_requests(trace, offset):
    counts = {}
    with open(trace, "rb") as f:
        f.seek(offset)
        for raw in f:
            line = raw.decode("utf-8", "replace")
            m = REQUEST.match(line)
            if m and ") = " not in line:
                counts[m.group(1)] = counts.get(m.group(1), 0) + 1
    return counts


def server_requests(runs, env):
    """Counts the Wine server requests of each run in runs, given as (label, function from
    an output folder to the command, units, unit name), in the trace of a server started
    with -d1 for the purpose. Returns [(label, units, unit name, {request: count})]. The
    usual server is stopped first and is not restarted."""
    for args in (["wineserver", "-k"], ["wineserver", "-w"]):
        run_captured(args, env=env)
    trace = WORK / "server-trace.txt"
    with open(trace, "wb") as f:
        server = subprocess.Popen(["wineserver", "-f", "-p", "-d1"], env=env, stdin=subprocess.DEVNULL,
                                  stdout=subprocess.DEVNULL, stderr=f)
    results = []
    try:
        time.sleep(1)
        for _ in range(2):
            probe(["noop"], env)
        probe(["drivetype", "Z:\\", "20"], env)
        for label, make_args, units, unit in runs:
            out_dir = fresh_dir("trace")
            offset = trace.stat().st_size
            timed = Timed(make_args(out_dir), env, None)
            time.sleep(0.2)     # let the server write out the last lines
            if timed.code != 0:
                fail(f"traced run {label} exited with {timed.code}:\n{timed.output[-2000:]}")
            results.append((label, units, unit, count_requests(trace, offset)))
            shutil.rmtree(out_dir, ignore_errors=True)
    finally:
        run_captured(["wineserver", "-k"], env=env)
        try:
            server.wait(timeout=60)
        except subprocess.TimeoutExpired:
            server.kill()
        trace.unlink(missing_ok=True)
    return results


def blocks_written(files):
    return sum((size + BLOCK - 1) // BLOCK for size, _ in files.values())


def folder_lookups(out_dir, names):
    """Existence tests the stub makes for names unpacked into out_dir: one per folder on the
    entries' paths below the drive, once per run (it remembers the folders it has seen),
    and one per file (may it be overwritten?)."""
    base = winpath(out_dir)
    folders, files = set(), 0
    for name in names:
        path = base + "\\" + name.replace("/", "\\")
        parts = path.rstrip("\\").split("\\")
        last = len(parts) if name.endswith("/") else len(parts) - 1
        for depth in range(2, last + 1):   # "Z:" itself is never looked up
            folders.add("\\".join(parts[:depth]))
        files += 0 if name.endswith("/") else 1
    return len(folders) + files


def row(text, seconds, whole):
    log(f"    {text:<62} {seconds:7.3f} s {100 * seconds / whole:6.1f}%")


def unit_costs(env, size, files_n, folders_n, mixed):
    """Medians of the probe's measurements: {name: value}."""
    runs = max(RUNS, 3)
    c = {"start": med(probe(["noop"], env).wall for _ in range(max(RUNS, 5))),
         "peek": probe_value(["peek", "50000"], env, "us_per_call", runs),
         "drive": probe_value(["drivetype", "Z:\\", "500"], env, "us_per_call", runs)}
    deep_folder = winpath(DATA / "mixed" / sorted(mixed)[len(mixed) // 2]).rsplit("\\", 1)[0]
    c["find"] = probe_value(["find", deep_folder, "5000"], env, "us_per_call", runs)
    src = DATA / "onefile" / "onefile.bin"
    probe_dir = fresh_dir("probe")
    c["per_folder"] = max(1, round(files_n / max(1, folders_n)))
    samples = {k: [] for k in ("copy", "write", "write64", "crc", "file")}
    for i in range(runs):
        samples["copy"].append(parse_probe(probe(["copy", winpath(src), winpath(probe_dir / "c.bin"), str(BLOCK)],
                                                 env).output)["seconds"])
        (probe_dir / "c.bin").unlink()
        for key, block in (("write", BLOCK), ("write64", 65536)):
            samples[key].append(parse_probe(probe(["write", winpath(probe_dir / "w.bin"), str(size), str(block)],
                                                  env).output)["seconds"])
            (probe_dir / "w.bin").unlink()
        samples["crc"].append(parse_probe(probe(["crc", str(size)], env).output)["seconds"])
        samples["file"].append(parse_probe(probe(["files", winpath(probe_dir / f"f{i}"), str(files_n), "0",
                                                  str(c["per_folder"])], env).output)["us_per_file"])
    shutil.rmtree(probe_dir, ignore_errors=True)
    c.update({k: med(v) for k, v in samples.items()})
    return c


def breakdown(results, sfx, env, manifests):
    one, mixed = manifests["onefile"], manifests["mixed"]
    size = sum(s for s, _ in one.values())
    blocks = blocks_written(one)
    mixed_blocks = blocks_written(mixed)
    with zipfile.ZipFile(DATA / "mixed.zip") as z:
        names = z.namelist()
    folders_n = sum(1 for n in names if n.endswith("/"))
    files_n = len(names) - folders_n

    c = unit_costs(env, size, files_n, folders_n, mixed)
    # Stored against deflated: the difference in user CPU is the decoding.
    stored = bench_archive("one-file-stored", "onefile-stored", ["ours", "unzip"],
                           sfx["onefile-stored"], env, wine_server_pid(), tree_name="onefile",
                           zip_name="onefile-stored")
    symbols = stub_symbols()
    profiles = []
    for label, archive in (("one-file deflated", "onefile"), ("one-file stored", "onefile-stored"),
                           ("mixed-tree", "mixed")):
        out_dir = fresh_dir("perf")
        profile = perf_profile(["wine", str(sfx[archive]["ours"]), "-auto", winpath(out_dir)], env, symbols)
        shutil.rmtree(out_dir, ignore_errors=True)
        if profile is None:
            break
        profiles.append((label, profile))
    # Last: stops the usual server.
    traced = server_requests([
        ("ours one-file", lambda d: ["wine", str(sfx["onefile"]["ours"]), "-auto", winpath(d)], blocks, "block"),
        ("ours mixed-tree", lambda d: ["wine", str(sfx["mixed"]["ours"]), "-auto", winpath(d)],
         len(names), "entry"),
        ("7za mixed-tree", lambda d: ["wine", str(SEVENZA), "x", "-y", "-bd", f"-o{winpath(d)}",
                                      winpath(DATA / "mixed.zip")], len(names), "entry"),
    ], env)
    requests = {label: counts for label, _, _, counts in traced}

    log(f"\nwhere the time goes (totals: fastest of {RUNS} runs; unit costs and CPU: medians)")
    log("\n  unit costs under Wine, measured by wprobe (in-process timers, start excluded)")
    log(f"    process start (wall of wprobe noop)               {c['start'] * 1000:9.1f} ms")
    log(f"    PeekMessageA on an empty queue                    {c['peek']:9.1f} us")
    log(f"    GetDriveTypeA(\"Z:\\\\\")                            {c['drive']:9.1f} us")
    log(f"    FindFirstFileA+FindClose of a folder              {c['find']:9.1f} us")
    log(f"    create+date+close a file ({c['per_folder']} per folder)           {c['file']:9.1f} us")
    log(f"    {size / MB:.0f} MB read+written in {BLOCK}-byte calls          {c['copy']:9.3f} s"
        f"  ({c['copy'] * 1e6 / blocks:.1f} us per read+write pair)")
    log(f"    {size / MB:.0f} MB written in {BLOCK}-byte calls               {c['write']:9.3f} s"
        f"  ({c['write'] * 1e6 / blocks:.1f} us per call; in 65536-byte calls {c['write64']:.3f} s)")
    log(f"    CRC-32 of {size / MB:.0f} MB (byte table, -Os -march=i486)  {c['crc']:9.3f} s"
        f"  ({size / MB / c['crc']:.0f} MB/s)")

    print_table("one-file stored (zip -0)", stored, size / MB, len(one))

    # The models below add measured parts up to a total: each total is the fastest of its
    # runs, the one least disturbed by other work on the machine.
    w = lambda runs_: min(r.wall for r in runs_)
    cpu = lambda runs_: med(r.user + r.sys for r in runs_)
    one_r, mixed_r = results["one-file"], results["mixed-tree"]
    ours, sevenza, unzip_t = (w(one_r[t]) for t in ("ours", "7za", "unzip"))
    s_ours, s_unzip = w(stored["ours"]), w(stored["unzip"])
    user_d = med(r.user for r in one_r["ours"])
    user_s = med(r.user for r in stored["ours"])
    # A look at the message queue is one get_message request; every other request of
    # the one-file run belongs to the progress display or to the start and the end.
    polls = requests["ours one-file"].get("get_message", 0)
    others = sum(requests["ours one-file"].values()) - polls

    log(f"\n  one-file, our stub: {ours:.3f} s deflated, {s_ours:.3f} s stored")
    parts = [("process start", c["start"]),
             (f"{BLOCK}-byte reads and writes (probe copy)", c["copy"]),
             ("CRC-32 (probe)", c["crc"]),
             (f"decoding: user CPU deflated - stored ({user_d:.3f} - {user_s:.3f})", user_d - user_s),
             (f"looks at the message queue: {polls} x {c['peek']:.1f} us", polls * c["peek"] / 1e6),
             (f"other server requests (progress display): {others} x {c['peek']:.1f} us",
              others * c["peek"] / 1e6)]
    for text, seconds in parts:
        row(text, seconds, ours)
    row("rest: copies (memcpy), waiting for the CPU", ours - sum(s for _, s in parts), ours)
    log(f"    for comparison: native unzip {unzip_t:.3f} s deflated, {s_unzip:.3f} s stored;"
        f" 7za under Wine {sevenza:.3f} s deflated")

    m_ours = w(mixed_r["ours"])
    m_polls = requests["ours mixed-tree"].get("get_message", 0)
    lookups = folder_lookups(OUT / "ours-mixed-tree", names)
    log(f"\n  mixed-tree, our stub: {m_ours:.3f} s ({files_n} files, {folders_n} folder entries)")
    parts = [("the same bytes as one file (one-file)", ours),
             (f"GetDriveTypeA once per run: 1 x {c['drive']:.0f} us", c["drive"] / 1e6),
             (f"existence tests, each folder once and each file: {lookups} x {c['find']:.0f} us"
              " (a search's cost: an upper bound)", lookups * c["find"] / 1e6),
             (f"create+date+close: {files_n} x {c['file']:.0f} us", files_n * c["file"] / 1e6),
             (f"looks at the message queue beyond the one-file run's: {m_polls - polls} x {c['peek']:.1f} us",
              (m_polls - polls) * c["peek"] / 1e6)]
    for text, seconds in parts:
        row(text, seconds, m_ours)
    row("rest: waiting for the CPU (server round trips under load)", m_ours - sum(s for _, s in parts), m_ours)
    log(f"    CPU: 7za {cpu(mixed_r['7za']):.3f} s + server {med(r.server for r in mixed_r['7za']):.3f} s"
        f" in {w(mixed_r['7za']):.3f} s; ours {cpu(mixed_r['ours']):.3f} s"
        f" + server {med(r.server for r in mixed_r['ours']):.3f} s in {m_ours:.3f} s")

    for label, (groups, entries) in profiles:
        total = sum(groups.values())
        log(f"\n  CPU of the stub's process, {label}: {total:.3f} s (perf cpu-clock samples)")
        log("    " + ", ".join(f"{g} {s:.3f} s ({100 * s / total:.0f}%)"
                               for g, s in sorted(groups.items(), key=lambda x: -x[1]) if s >= 0.005))
        log("    top: " + ", ".join(f"{e} {s:.3f} s" for s, e in entries[:7]))
    if not profiles:
        log("\n  (perf is not available here: no CPU profile)")
    elif symbols is None:
        log("  (stub functions unnamed: the relink with symbols failed)")

    log("\n  Wine server requests per run (from a traced server)")
    for label, units, unit, counts in traced:
        total = sum(counts.values())
        top = sorted(counts.items(), key=lambda x: -x[1])[:6]
        log(f"    {label:<23} {total:7d} requests, {total / units:5.1f} per {unit}: "
            + ", ".join(f"{k} {v}" for k, v in top))


def measure(sfx, env):
    for _ in range(2):
        probe(["noop"], env)
    probe(["drivetype", "Z:\\", "200"], env)
    results = benchmark(sfx, env)
    breakdown(results, sfx, env, manifests())


def main():
    if not shutil.which("i686-w64-mingw32-gcc-win32"):
        fail("i686-w64-mingw32-gcc-win32 is not installed (./run build installs it)")
    ensure_probe()
    session("breakdown", ("mixed", "onefile", "onefile-stored"), measure)


if __name__ == "__main__":
    main()
