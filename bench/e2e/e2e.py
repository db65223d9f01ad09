#!/usr/bin/env python3
"""End-to-end extraction benchmark: the stub under Wine against 7za under Wine and unzip.

Two archives, made once under build/bench-e2e/data/ from files found on this machine
(fixed seed, sorted inputs, kept while complete):
  mixed-tree  about 100 MB in about 2800 files (2100 of them below 16 KiB) in folders three
              to five levels deep: text (headers, documentation, man pages), program binaries
              and libraries, already-compressed files and deterministic random bytes;
  one-file    the same bytes as one file.
Each is zipped with Info-ZIP (zip -9) and wrapped into a self-extractor with mksfx.

Every tool unpacks every archive BENCH_RUNS times (default 5) into a fresh folder: our
stub unattended under Wine, 7za (npm package 7zip-bin, 32-bit) under the same Wine prefix
and server, and native unzip. The Wine prefix is the tests' (tests/wine/wine_env.py), made
once under build/bench-e2e/wineprefix, with its persistent server for the run. The tools
take turns within a round, in an order that rotates from round to round, so that the
machine's noise falls on all of them alike. Every output is compared file by file (SHA-1)
with what unzip unpacked from the same archive (itself checked once against the source
tree), so a broken extraction is never timed as fast. Printed: medians of the wall time
and of the CPU time (process plus Wine server) and the ratios 7za/ours (above 1: we are
faster), `ratio mixed-tree:` and `ratio one-file:`.

Where our time goes (unit costs, CPU profile, Wine server requests) is measured on demand
by bench/e2e/breakdown.py, which runs this benchmark first.

Usage: e2e.py  (environment: BENCH_RUNS=N, BENCH_KEEP_OUTPUT=1 keeps the last outputs)
"""

import gzip
import hashlib
import os
import random
import re
import resource
import shutil
import statistics
import subprocess
import sys
import tempfile
import threading
import time
from pathlib import Path

ROOT = Path(__file__).resolve().parents[2]
sys.path.insert(0, str(ROOT / "tests" / "wine"))
import wine_env  # noqa: E402

WORK = ROOT / "build" / "bench-e2e"
DATA = WORK / "data"
OUT = WORK / "out"
PREFIX = WORK / "wineprefix"

STUB = ROOT / "build" / "win32" / "sfx.exe"
MKSFX = ROOT / "build" / "host" / "tools" / "mksfx" / "mksfx"
SEVENZA = WORK / "node_modules" / "7zip-bin" / "win" / "ia32" / "7za.exe"

RUNS = int(os.environ.get("BENCH_RUNS", "5"))
KEEP_OUTPUT = os.environ.get("BENCH_KEEP_OUTPUT") == "1"

# Bumped whenever the data set's recipe changes, so that an old data set is rebuilt.
DATA_VERSION = "2"
SEED = 20240613
MB = 1000 * 1000
SMALL = 16 * 1024          # a "small" file is below this
BLOCK = 65536              # the stub reads and writes entry data in blocks of this size


def log(text):
    print(text, flush=True)


def fail(text):
    print(f"e2e: {text}", file=sys.stderr, flush=True)
    sys.exit(1)


def run_captured(args, env=None, cwd=None, timeout=1800):
    """Runs args; returns (exit code, output). The output goes through a temporary file, not
    a pipe: a Wine server started by the command keeps the inherited pipe open forever.
    The wait blocks: a wait with a timeout polls in steps of up to 50 ms, which made every
    timed run up to 50 ms longer. A command still running after `timeout` is killed."""
    with tempfile.TemporaryFile() as out:
        proc = subprocess.Popen(args, env=env, cwd=cwd, stdin=subprocess.DEVNULL, stdout=out,
                                stderr=subprocess.STDOUT)
        timer = threading.Timer(timeout, proc.kill)
        timer.start()
        try:
            code = proc.wait()
        finally:
            timer.cancel()
        out.seek(0)
        return code, out.read().decode("utf-8", "replace")


def run_quiet(args, env=None, cwd=None, timeout=1800):
    code, output = run_captured(args, env, cwd, timeout)
    if code != 0:
        fail(f"{' '.join(map(str, args))} exited with {code}:\n" + output[-4000:])
    return output


# ---------------------------------------------------------------------------- tools

def ensure_7za():
    if SEVENZA.is_file():
        return
    if not shutil.which("npm"):
        log("installing npm")
        run_quiet(["apt-get", "update", "-qq"])
        run_quiet(["apt-get", "install", "-y", "-qq", "--no-install-recommends", "npm"])
    log("installing 7zip-bin into build/bench-e2e")
    WORK.mkdir(parents=True, exist_ok=True)
    run_quiet(["npm", "install", "--prefix", str(WORK), "--no-audit", "--no-fund", "7zip-bin"])
    if not SEVENZA.is_file():
        fail(f"npm installed 7zip-bin but {SEVENZA} is missing")


def ensure_tools():
    for path, how in ((STUB, "./run build"), (MKSFX, "./run build")):
        if not path.is_file():
            fail(f"{path} is missing: run {how} first")
    for tool in ("wine", "wineserver", "zip", "unzip"):
        if not shutil.which(tool):
            fail(f"{tool} is not installed (./run build installs it)")
    ensure_7za()

# ---------------------------------------------------------------------------- data

def regular_files(roots, suffixes=None, exclude_suffixes=()):
    """(path, size) of the regular files under roots, sorted by path."""
    found = []
    for root in roots:
        for dirpath, dirnames, filenames in os.walk(root):
            dirnames.sort()
            for name in sorted(filenames):
                if suffixes is not None and not name.endswith(suffixes):
                    continue
                if name.endswith(exclude_suffixes):
                    continue
                path = os.path.join(dirpath, name)
                try:
                    st = os.lstat(path)
                except OSError:
                    continue
                if not os.path.isfile(path) or os.path.islink(path):
                    continue
                if not os.access(path, os.R_OK):
                    continue
                found.append((path, st.st_size))
    found.sort()
    return found


def pick(rng, pool, budget=None, count=None):
    """Shuffles pool with rng and takes files until count files or budget bytes."""
    pool = list(pool)
    rng.shuffle(pool)
    chosen, total = [], 0
    for path, size in pool:
        if count is not None and len(chosen) >= count:
            break
        if budget is not None and total >= budget:
            break
        chosen.append(path)
        total += size
    return chosen


def safe_name(path):
    base = os.path.basename(path)
    if base.endswith(".gz") and "/man/" in path:
        base = base[:-3]                      # man pages are stored decompressed
    # Windows drops trailing dots and blanks from names: none may end a name.
    return re.sub(r"[^A-Za-z0-9._-]", "_", base)[:40].rstrip(". ") or "file"


def plan_mixed_tree():
    """The (relative name, source, kind) list of the mixed tree: fixed seed, sorted inputs."""
    rng = random.Random(SEED)
    text_roots = ["/usr/include", "/usr/share/doc"]
    texts = regular_files(text_roots, exclude_suffixes=(".gz", ".xz", ".bz2", ".png", ".jpg", ".gif", ".pdf"))
    text_small = [(p, s) for p, s in texts if 200 <= s < SMALL]
    text_large = [(p, s) for p, s in texts if SMALL <= s < 3 * MB]
    man = [(p, s * 3) for p, s in regular_files(["/usr/share/man"], suffixes=(".gz",)) if s > 4096]
    bins = regular_files(["/usr/bin"]) + regular_files(["/usr/lib/x86_64-linux-gnu"], suffixes=(".so",))
    bin_small = [(p, s) for p, s in bins if 1024 <= s < SMALL]
    bin_large = [(p, s) for p, s in bins if SMALL <= s < 6 * MB]
    packed = regular_files(["/usr/share", "/var/cache/apt/archives"],
                           suffixes=(".gz", ".xz", ".deb", ".png", ".jpg", ".jpeg"))
    packed = [(p, s) for p, s in packed if "/usr/share/man/" not in p]
    packed_small = [(p, s) for p, s in packed if 1024 <= s < SMALL]
    packed_large = [(p, s) for p, s in packed if SMALL <= s < 4 * MB]

    plan = []   # (kind, source) in a fixed order
    plan += [("text", p) for p in pick(rng, text_small, count=1800)]
    plan += [("text", p) for p in pick(rng, text_large, budget=18 * MB)]
    plan += [("man", p) for p in pick(rng, man, budget=8 * MB)]
    plan += [("bin", p) for p in pick(rng, bin_small, count=100)]
    plan += [("bin", p) for p in pick(rng, bin_large, budget=32 * MB)]
    plan += [("packed", p) for p in pick(rng, packed_small, count=100)]
    plan += [("packed", p) for p in pick(rng, packed_large, budget=22 * MB)]
    sizes = [rng.randrange(100, SMALL) for _ in range(40)] + [rng.randrange(MB, 3 * MB) for _ in range(4)]
    plan += [("random", size) for size in sizes]

    entries = []
    for index, (kind, source) in enumerate(plan):
        # Nested folders three to five levels deep, spread by index.
        parts = [kind, f"d{index % 7}", f"e{(index // 7) % 5}"]
        if index % 3 == 0:
            parts.append(f"f{(index // 35) % 4}")
        if index % 11 == 0:
            parts.append("deep")
        if kind == "random":
            name = f"{index:05d}_random.bin"
        else:
            name = f"{index:05d}_{safe_name(source)}"
        entries.append(("/".join(parts + [name]), source, kind))
    return entries, rng


def write_entry(target, source, kind, rng):
    target.parent.mkdir(parents=True, exist_ok=True)
    if kind == "random":
        target.write_bytes(rng.randbytes(source))
    elif kind == "man":
        with gzip.open(source, "rb") as f:
            target.write_bytes(f.read())
    else:
        shutil.copyfile(source, target)


def file_digest(path):
    h = hashlib.sha1()
    with open(path, "rb") as f:
        while True:
            chunk = f.read(1 << 20)
            if not chunk:
                break
            h.update(chunk)
    return h.hexdigest()


def listing(tree, digests=True):
    """{relative name: (size, sha1 or None)} of the regular files under tree."""
    result = {}
    for dirpath, dirnames, filenames in os.walk(tree):
        for name in filenames:
            path = os.path.join(dirpath, name)
            rel = os.path.relpath(path, tree).replace(os.sep, "/")
            result[rel] = (os.path.getsize(path), file_digest(path) if digests else None)
    return result


def write_manifest(path, files):
    with open(path, "w") as f:
        for rel in sorted(files):
            size, digest = files[rel]
            f.write(f"{digest} {size} {rel}\n")


def read_manifest(path):
    files = {}
    with open(path) as f:
        for line in f:
            digest, size, rel = line.rstrip("\n").split(" ", 2)
            files[rel] = (int(size), digest)
    return files


def complete(name):
    marker = DATA / f"{name}.complete"
    tree = DATA / name
    manifest = DATA / f"{name}.manifest"
    if not (marker.is_file() and marker.read_text() == DATA_VERSION + "\n"):
        return False
    if not (tree.is_dir() and manifest.is_file()):
        return False
    expected = read_manifest(manifest)
    found = listing(tree, digests=False)
    return {k: v[0] for k, v in expected.items()} == {k: v[0] for k, v in found.items()}


def build_mixed_tree():
    name = "mixed"
    if complete(name):
        return
    log("building the mixed tree (once)")
    for stale in (DATA / f"{name}.complete", DATA / f"{name}.zip"):
        stale.unlink(missing_ok=True)
    tmp = DATA / f"{name}.tmp"
    shutil.rmtree(tmp, ignore_errors=True)
    shutil.rmtree(DATA / name, ignore_errors=True)
    entries, rng = plan_mixed_tree()
    for rel, source, kind in entries:
        write_entry(tmp / rel, source, kind, rng)
    tmp.rename(DATA / name)
    write_manifest(DATA / f"{name}.manifest", listing(DATA / name))
    (DATA / f"{name}.complete").write_text(DATA_VERSION + "\n")


def build_one_file():
    """The mixed tree's files concatenated, in sorted order, into one file."""
    name = "onefile"
    if complete(name):
        return
    log("building the one-file tree (once)")
    for stale in (DATA / f"{name}.complete", DATA / f"{name}.zip", DATA / f"{name}-stored.zip"):
        stale.unlink(missing_ok=True)
    shutil.rmtree(DATA / name, ignore_errors=True)
    tmp = DATA / f"{name}.tmp"
    shutil.rmtree(tmp, ignore_errors=True)
    tmp.mkdir(parents=True)
    with open(tmp / "onefile.bin", "wb") as out:
        for rel in sorted(read_manifest(DATA / "mixed.manifest")):
            with open(DATA / "mixed" / rel, "rb") as f:
                shutil.copyfileobj(f, out, 1 << 20)
    tmp.rename(DATA / name)
    write_manifest(DATA / f"{name}.manifest", listing(DATA / name))
    (DATA / f"{name}.complete").write_text(DATA_VERSION + "\n")


def make_zip(tree_name, zip_path, level):
    if zip_path.is_file():
        return
    tmp = zip_path.with_suffix(".zip.tmp")
    tmp.unlink(missing_ok=True)
    tree = DATA / tree_name
    top = sorted(os.listdir(tree))
    # zip picks its output format from the name: give it a .zip name, then rename.
    work = zip_path.parent / ("partial-" + zip_path.name)
    work.unlink(missing_ok=True)
    run_quiet(["zip", f"-{level}", "-r", "-q", str(work)] + top, cwd=tree)
    work.rename(zip_path)


def make_sfx(zip_path, out, stub):
    run_quiet([str(MKSFX), "-o", str(out), "--stub", str(stub), "--zip", str(zip_path)])


# ---------------------------------------------------------------------------- Wine

def start_wine():
    """The environment of the benchmark's Wine prefix, created once (or reused while
    complete) by tests/wine, with its persistent server running."""
    return wine_env.setup(PREFIX)


def stop_wine():
    wine_env.cleanup(PREFIX)


def wine_server_pid():
    """The pid of the Wine server of our prefix, None when none runs."""
    return wine_env.server_pid(PREFIX)


def process_cpu_s(pid):
    if pid is None:
        return 0.0
    try:
        with open(f"/proc/{pid}/stat") as f:
            fields = f.read().rsplit(")", 1)[1].split()
        return (int(fields[11]) + int(fields[12])) / os.sysconf("SC_CLK_TCK")
    except OSError:
        return 0.0


def winpath(path):
    return "Z:" + str(Path(path).resolve()).replace("/", "\\")


# ---------------------------------------------------------------------------- runs

class Timed:
    """One timed command: wall seconds, user and system CPU of the child, server CPU."""

    def __init__(self, args, env, server_pid):
        before = resource.getrusage(resource.RUSAGE_CHILDREN)
        server_before = process_cpu_s(server_pid)
        start = time.perf_counter()
        self.code, self.output = run_captured(args, env, timeout=900)
        self.wall = time.perf_counter() - start
        after = resource.getrusage(resource.RUSAGE_CHILDREN)
        self.server = process_cpu_s(server_pid) - server_before
        self.user = after.ru_utime - before.ru_utime
        self.sys = after.ru_stime - before.ru_stime
        # All the CPU the run cost: much less sensitive than the wall time to other load.
        self.cpu = self.user + self.sys + self.server


def fresh_dir(name):
    path = OUT / name
    shutil.rmtree(path, ignore_errors=True)
    path.mkdir(parents=True)
    return path


REFERENCES = {}


def reference(archive, zip_path, tree_name):
    """{name: (size, sha1)} of what unzip unpacks from zip_path (untimed, made once and
    checked against the source tree)."""
    if archive not in REFERENCES:
        out_dir = fresh_dir(f"reference-{archive}")
        run_quiet(["unzip", "-q", "-o", str(zip_path), "-d", str(out_dir)])
        found = listing(out_dir)
        shutil.rmtree(out_dir, ignore_errors=True)
        if found != read_manifest(DATA / f"{tree_name}.manifest"):
            fail(f"unzip's output of {zip_path.name} differs from the source tree")
        REFERENCES[archive] = found
    return REFERENCES[archive]


def verify(out_dir, expected):
    found = listing(out_dir)
    if found != expected:
        missing = sorted(set(expected) - set(found))[:5]
        extra = sorted(set(found) - set(expected))[:5]
        differ = sorted(k for k in set(found) & set(expected) if found[k] != expected[k])[:5]
        return f"missing {missing} extra {extra} different {differ}"
    return None


def tool_commands(zip_path, sfx, out_dir):
    return {
        "ours": ["wine", str(sfx["ours"]), "-auto", winpath(out_dir)],
        "7za": ["wine", str(SEVENZA), "x", "-y", "-bd", f"-o{winpath(out_dir)}", winpath(zip_path)],
        "unzip": ["unzip", "-q", "-o", str(zip_path), "-d", str(out_dir)],
    }


def run_tool(tool, archive, command_of, env, server_pid, expected):
    out_dir = fresh_dir(f"{tool}-{archive}")
    timed = Timed(command_of(out_dir)[tool], env, server_pid)
    if timed.code != 0:
        fail(f"{tool} on {archive} exited with {timed.code}:\n{timed.output[-2000:]}")
    problem = verify(out_dir, expected)
    if problem:
        fail(f"{tool} on {archive}: the output differs from unzip's: {problem}")
    if not KEEP_OUTPUT:
        shutil.rmtree(out_dir, ignore_errors=True)
    return timed


def bench_archive(label, archive, tools, sfx, env, server_pid, tree_name=None, zip_name=None):
    """Runs every tool RUNS times, taking turns; returns {tool: [Timed]}, the i-th Timed of
    each tool from round i."""
    zip_path = DATA / f"{zip_name or archive}.zip"
    expected = reference(zip_name or archive, zip_path, tree_name or archive)

    def commands(out_dir):
        return tool_commands(zip_path, sfx, out_dir)

    results = {tool: [] for tool in tools}
    for round_index in range(RUNS):
        shift = round_index % len(tools)
        for tool in tools[shift:] + tools[:shift]:
            results[tool].append(run_tool(tool, label, commands, env, server_pid, expected))
    return results


def med(values):
    return statistics.median(values)


def print_table(label, results, size_mb, files):
    log(f"\n{label}: {size_mb:.1f} MB in {files} files, median of {RUNS} runs")
    log(f"  {'tool':<12} {'wall s':>8} {'user s':>8} {'sys s':>8} {'server s':>9} {'cpu s':>8}   wall of each run")
    for tool, runs in results.items():
        log(f"  {tool:<12} {med(r.wall for r in runs):8.3f} {med(r.user for r in runs):8.3f} "
            f"{med(r.sys for r in runs):8.3f} {med(r.server for r in runs):9.3f} {med(r.cpu for r in runs):8.3f}   "
            + " ".join(f"{r.wall:.3f}" for r in runs))


# ---------------------------------------------------------------------------- main

def prepare(archives=("mixed", "onefile")):
    """Checks the tools, makes the data set and the archives (once) and the self-extractors
    of `archives`; returns {archive: {"ours": path}}."""
    if RUNS < 1:
        fail("BENCH_RUNS must be at least 1")
    ensure_tools()
    DATA.mkdir(parents=True, exist_ok=True)
    build_mixed_tree()
    build_one_file()
    for archive in archives:
        tree, level = ("onefile", 0) if archive == "onefile-stored" else (archive, 9)
        make_zip(tree, DATA / f"{archive}.zip", level)
    sfx_dir = WORK / "sfx"
    sfx_dir.mkdir(parents=True, exist_ok=True)
    sfx = {}
    for archive in archives:
        sfx[archive] = {"ours": sfx_dir / f"{archive}.exe"}
        make_sfx(DATA / f"{archive}.zip", sfx[archive]["ours"], STUB)
    shutil.rmtree(OUT, ignore_errors=True)
    return sfx


def manifests():
    return {a: read_manifest(DATA / f"{a}.manifest") for a in ("mixed", "onefile")}


def benchmark(sfx, env):
    """Every tool on both archives, the tables and the ratios; returns
    {label: {tool: [Timed]}}."""
    # The prefix's own processes (services, device manager) start with the first programs
    # and take a while to settle: one run of ours, not timed.
    expected = reference("onefile", DATA / "onefile.zip", "onefile")
    run_tool("ours", "warm-up", lambda d: tool_commands(DATA / "onefile.zip", sfx["onefile"], d),
             env, None, expected)
    server = wine_server_pid()
    files_of = manifests()
    tools = ["ours", "7za", "unzip"]
    results = {}
    for label, archive in (("mixed-tree", "mixed"), ("one-file", "onefile")):
        results[label] = bench_archive(label, archive, tools, sfx[archive], env, server)
        files = files_of[archive]
        print_table(f"{label} ({archive}.zip {(DATA / f'{archive}.zip').stat().st_size / MB:.1f} MB)",
                    results[label], sum(s for s, _ in files.values()) / MB, len(files))

    log("")
    for label in results:
        r = {tool: med(t.wall for t in runs) for tool, runs in results[label].items()}
        log(f"ratio {label}: {r['7za'] / r['ours']:.3f}")
        log(f"unzip/ours {label}: {r['unzip'] / r['ours']:.3f}")
        c = {tool: med(t.cpu for t in runs) for tool, runs in results[label].items()}
        log(f"cpu-ratio {label}: {c['7za'] / c['ours']:.3f}")
    return results


def log_load(name, when):
    log(f"{name}: load average at {when} %.2f %.2f %.2f (2 cores shared; Wine round trips"
        " suffer most)" % os.getloadavg())


def session(name, archives, measure):
    """Prepares `archives`, starts Wine and calls measure(sfx, env); stops Wine and clears
    the outputs whatever happens."""
    started = time.perf_counter()
    log_load(name, "start")
    sfx = prepare(archives)
    env = start_wine()
    try:
        measure(sfx, env)
    finally:
        stop_wine()
        if not KEEP_OUTPUT:
            shutil.rmtree(OUT, ignore_errors=True)
    log(f"\n{name}: done in {time.perf_counter() - started:.0f} s")
    log_load(name, "end")


def main():
    session("e2e", ("mixed", "onefile"), benchmark)


if __name__ == "__main__":
    main()
