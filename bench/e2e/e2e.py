#!/usr/bin/env python3
"""End-to-end extraction benchmark: the stub under Wine against 7za under Wine and unzip.

Two archives, made once under build/bench-e2e/data/ from files found on this machine
(fixed seed, sorted inputs, kept while complete):
  mixed-tree  about 100 MB in about 2800 files (2100 of them below 16 KiB) in folders three
              to five levels deep: text (headers, documentation, man pages), program binaries
              and libraries, already-compressed files and deterministic random bytes;
  one-file    the same bytes as one file (also zipped with zip -0 for the breakdown).
Each is zipped with Info-ZIP (zip -9) and wrapped into a self-extractor with mksfx.

Every tool unpacks every archive BENCH_RUNS times (default 5) into a fresh folder: our
stub unattended under Wine, 7za (npm package 7zip-bin, 32-bit) under the same Wine prefix
and server, and native unzip. The tools take turns within a round, in an order that
rotates from round to round, so that the machine's noise falls on all of them alike.
Every output is compared file by file (SHA-1) with what unzip unpacked from the same
archive (itself checked once against the source tree), so a broken extraction is never
timed as fast. Printed: medians of the wall time and of the CPU time (process plus Wine
server) and the ratios 7za/ours (above 1: we are faster).

Then where our time goes:
  - unit costs measured inside a small Win32 probe (wprobe.c) under the same Wine: process
    start, PeekMessageA, GetDriveTypeA, FindFirstFileA, creating a file, 2048-byte reads
    and writes, the CRC;
  - the stored one-file archive against the deflated one (the difference is decoding);
  - with perf, the CPU of the stub's process by function (the stub's functions named
    through a relink of its objects without -s, checked to give the same code);
  - the Wine server requests of each run, counted in the trace of a server started with
    -d1 for the purpose; the stub's looks at its message queue are its get_message
    requests, and their cost is that count times the probe's PeekMessageA.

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
import time
import zipfile
from pathlib import Path

ROOT = Path(__file__).resolve().parents[2]
WORK = ROOT / "build" / "bench-e2e"
DATA = WORK / "data"
OUT = WORK / "out"
PREFIX = WORK / "wineprefix"
HERE = Path(__file__).resolve().parent

STUB = ROOT / "build" / "win32" / "sfx.exe"
MKSFX = ROOT / "build" / "host" / "tools" / "mksfx" / "mksfx"
STUB_TREE = ROOT / "build" / "win32"
SEVENZA = WORK / "node_modules" / "7zip-bin" / "win" / "ia32" / "7za.exe"
PROBE_SOURCE = HERE / "wprobe.c"
PROBE = WORK / "wprobe.exe"

RUNS = int(os.environ.get("BENCH_RUNS", "5"))
KEEP_OUTPUT = os.environ.get("BENCH_KEEP_OUTPUT") == "1"

# Bumped whenever the data set's recipe changes, so that an old data set is rebuilt.
DATA_VERSION = "2"
SEED = 20240613
MB = 1000 * 1000
SMALL = 16 * 1024          # a "small" file is below this
BLOCK = 2048               # the stub reads and writes in blocks of this size


def log(text):
    print(text, flush=True)


def fail(text):
    print(f"e2e: {text}", file=sys.stderr, flush=True)
    sys.exit(1)


def run_captured(args, env=None, cwd=None, timeout=1800):
    """Runs args; returns (exit code, output). The output goes through a temporary file, not
    a pipe: a Wine server started by the command keeps the inherited pipe open forever."""
    with tempfile.TemporaryFile() as out:
        proc = subprocess.run(args, env=env, cwd=cwd, stdin=subprocess.DEVNULL, stdout=out,
                              stderr=subprocess.STDOUT, timeout=timeout)
        out.seek(0)
        return proc.returncode, out.read().decode("utf-8", "replace")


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


def ensure_probe():
    if PROBE.is_file() and PROBE.stat().st_mtime >= PROBE_SOURCE.stat().st_mtime:
        return
    WORK.mkdir(parents=True, exist_ok=True)
    run_quiet(["i686-w64-mingw32-gcc-win32", "-Os", "-march=i486", "-std=c11", "-Wall",
               "-Werror", "-o", str(PROBE), str(PROBE_SOURCE)])


def ensure_tools():
    for path, how in ((STUB, "./run build"), (MKSFX, "./run build")):
        if not path.is_file():
            fail(f"{path} is missing: run {how} first")
    for tool in ("wine", "wineserver", "zip", "unzip", "i686-w64-mingw32-gcc-win32", "cmake"):
        if not shutil.which(tool):
            fail(f"{tool} is not installed (./run build installs it)")
    ensure_7za()
    ensure_probe()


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

def wine_environ():
    env = dict(os.environ)
    env.pop("DISPLAY", None)
    env.pop("WAYLAND_DISPLAY", None)
    env["WINEPREFIX"] = str(PREFIX)
    env["WINEARCH"] = "win32"
    env["WINEDEBUG"] = "-all"
    env["WINEDLLOVERRIDES"] = "mscoree,mshtml,winemenubuilder.exe=d"
    env.setdefault("HOME", str(WORK))
    return env


PREFIX_MARKER = ".bench-e2e-prefix-complete"


def ensure_prefix(env):
    user_reg = PREFIX / "user.reg"
    if (PREFIX / PREFIX_MARKER).is_file() and user_reg.is_file():
        reg = user_reg.read_text(errors="replace")
        if '"Graphics"="null"' in reg and '"ShowCrashDialog"=dword:00000000' in reg:
            start_persistent_server(env)
            return
    log("creating the Wine prefix (once)")
    subprocess.run(["wineserver", "-k"], env=env, stdin=subprocess.DEVNULL,
                   stdout=subprocess.DEVNULL, stderr=subprocess.DEVNULL)
    shutil.rmtree(PREFIX, ignore_errors=True)
    PREFIX.mkdir(parents=True)
    run_quiet(["wineboot", "-i"], env=env, timeout=600)
    run_quiet(["wine", "reg", "add", "HKCU\\Software\\Wine\\Drivers", "/v", "Graphics",
               "/t", "REG_SZ", "/d", "null", "/f"], env=env)
    run_quiet(["wine", "reg", "add", "HKCU\\Software\\Wine\\WineDbg", "/v", "ShowCrashDialog",
               "/t", "REG_DWORD", "/d", "0", "/f"], env=env)
    run_quiet(["wineserver", "-w"], env=env)
    (PREFIX / PREFIX_MARKER).write_text("1\n")
    start_persistent_server(env)


def start_persistent_server(env):
    """wineserver -p; its exit code 2 means a server of this prefix runs already."""
    proc = subprocess.run(["wineserver", "-p"], env=env, stdin=subprocess.DEVNULL,
                          stdout=subprocess.DEVNULL, stderr=subprocess.DEVNULL)
    if proc.returncode not in (0, 2):
        fail(f"wineserver -p exited with {proc.returncode}")


def wineserver_pid():
    """The pid of the Wine server of our prefix (found through its environment)."""
    want = f"WINEPREFIX={PREFIX}".encode()
    for entry in os.listdir("/proc"):
        if not entry.isdigit():
            continue
        try:
            exe = os.readlink(f"/proc/{entry}/exe")
            if "wineserver" not in os.path.basename(exe):
                continue
            with open(f"/proc/{entry}/environ", "rb") as f:
                if want in f.read().split(b"\0"):
                    return int(entry)
        except OSError:
            continue
    return None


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


# ---------------------------------------------------------------------------- main

def main():
    started = time.perf_counter()
    log("e2e: load average at start %.2f %.2f %.2f (2 cores shared; Wine round trips suffer most)"
        % os.getloadavg())
    if RUNS < 1:
        fail("BENCH_RUNS must be at least 1")
    ensure_tools()
    DATA.mkdir(parents=True, exist_ok=True)
    build_mixed_tree()
    build_one_file()
    make_zip("mixed", DATA / "mixed.zip", 9)
    make_zip("onefile", DATA / "onefile.zip", 9)
    make_zip("onefile", DATA / "onefile-stored.zip", 0)

    sfx_dir = WORK / "sfx"
    sfx_dir.mkdir(parents=True, exist_ok=True)
    sfx = {}
    for archive in ("mixed", "onefile", "onefile-stored"):
        sfx[archive] = {"ours": sfx_dir / f"{archive}.exe"}
        make_sfx(DATA / f"{archive}.zip", sfx[archive]["ours"], STUB)
    shutil.rmtree(OUT, ignore_errors=True)

    env = wine_environ()
    ensure_prefix(env)
    server = wineserver_pid()
    try:
        # The prefix's own processes (services, device manager) start with the first
        # program and take a while to settle: not timed.
        for _ in range(2):
            probe(["noop"], env)
        probe(["drivetype", "Z:\\", "200"], env)

        manifests = {a: read_manifest(DATA / f"{a}.manifest") for a in ("mixed", "onefile")}
        tools = ["ours", "7za", "unzip"]
        results = {}
        for label, archive in (("mixed-tree", "mixed"), ("one-file", "onefile")):
            results[label] = bench_archive(label, archive, tools, sfx[archive], env, server)
            files = manifests[archive]
            print_table(f"{label} ({archive}.zip {(DATA / f'{archive}.zip').stat().st_size / MB:.1f} MB)",
                        results[label], sum(s for s, _ in files.values()) / MB, len(files))

        log("")
        for label in results:
            r = {tool: med(t.wall for t in runs) for tool, runs in results[label].items()}
            log(f"ratio {label}: {r['7za'] / r['ours']:.3f}")
            log(f"unzip/ours {label}: {r['unzip'] / r['ours']:.3f}")
            c = {tool: med(t.cpu for t in runs) for tool, runs in results[label].items()}
            log(f"cpu-ratio {label}: {c['7za'] / c['ours']:.3f}")

        breakdown(results, sfx, env, manifests)
    finally:
        for args in (["wineserver", "-k"], ["wineserver", "-w"]):
            run_captured(args, env=env)
        if not KEEP_OUTPUT:
            shutil.rmtree(OUT, ignore_errors=True)
    log(f"\ne2e: done in {time.perf_counter() - started:.0f} s; load average at end"
        " %.2f %.2f %.2f" % os.getloadavg())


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
                           sfx["onefile-stored"], env, wineserver_pid(), tree_name="onefile",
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


if __name__ == "__main__":
    main()
