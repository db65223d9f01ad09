#!/usr/bin/env python3
"""Builder benchmark: time and archive size of mksfx against `zip -r -9` and 7-Zip's best
deflate (`7zz a -tzip -mx9`) on the same files, and mksfx's peak memory on inputs of
growing size.

The corpus (about 100 MB: text in many files of many sizes, source-like lines, tables of
numbers, a few incompressible files and some large ones) is generated from a fixed seed
under build/bench-mksfx/corpus, once. Prints
  ratio build-speed: X   zip -9 time over mksfx time (best of BENCH_RUNS runs each)
  ratio size: X          zip -9 archive bytes over mksfx's archive bytes
and, as information, 7-Zip's size and time, every level's size and time, and peak memory."""
import os
import random
import resource
import shutil
import struct
import subprocess
import sys
import time

ROOT = os.path.abspath(os.path.join(os.path.dirname(__file__), "..", ".."))
sys.path.insert(0, os.path.join(ROOT, "tests", "pylib"))
import sfxfile as sf  # noqa: E402

WORK = os.path.join(ROOT, "build", "bench-mksfx")
CORPUS = os.path.join(WORK, "corpus")
MKSFX = os.path.join(ROOT, "build", "host", "tools", "mksfx", "mksfx")
RUNS = int(os.environ.get("BENCH_RUNS", "3"))
CORPUS_VERSION = "2"


def zipf_words(r, count):
    vocabulary = ["".join(r.choice("etaoinshrdlucmfwypvbgkjqxz") for _ in range(r.randint(1, 11)))
                  for _ in range(count)]
    weights = [1.0 / (i + 1) for i in range(count)]
    return vocabulary, weights


def prose(r, size, vocabulary, weights):
    out, length = [], 0
    while length < size:
        words = r.choices(vocabulary, weights, k=r.randint(5, 18))
        line = " ".join(words).capitalize() + ".\n"
        out.append(line)
        length += len(line)
    return "".join(out).encode()[:size]


def source(r, size, vocabulary, weights):
    out, length, depth = [], 0, 0
    while length < size:
        names = r.choices(vocabulary[:400], weights[:400], k=3)
        kind = r.random()
        if kind < 0.2:
            line = "%sif (%s_%s > %d) {\n" % ("    " * depth, names[0], names[1], r.randint(0, 99))
            depth = min(depth + 1, 6)
        elif kind < 0.35 and depth:
            depth -= 1
            line = "    " * depth + "}\n"
        else:
            line = "%s%s = %s(%s, %d);\n" % ("    " * depth, names[0], names[1], names[2],
                                             r.randint(0, 4096))
        out.append(line)
        length += len(line)
    return "".join(out).encode()[:size]


def table(r, size):
    out = bytearray()
    value = 1000
    while len(out) < size:
        value += r.randint(-20, 25)
        out += struct.pack("<iHh", value, r.randint(0, 300), r.randint(-5, 5))
    return bytes(out[:size])


def make_corpus():
    stamp = os.path.join(WORK, "corpus.version")
    if os.path.isfile(stamp) and open(stamp).read() == CORPUS_VERSION:
        return
    shutil.rmtree(CORPUS, ignore_errors=True)
    r = random.Random(20261213)
    vocabulary, weights = zipf_words(r, 20000)
    plan = []
    for i in range(600):   # many small files
        plan.append(("docs/part%02d/note%03d.txt" % (i // 60, i), "prose", int(r.paretovariate(1.2) * 4000)))
    for i in range(300):
        plan.append(("src/mod%02d/file%03d.c" % (i // 30, i), "source", int(r.paretovariate(1.3) * 6000)))
    for i in range(40):
        plan.append(("data/table%02d.bin" % i, "table", r.randint(100_000, 600_000)))
    for i in range(10):
        plan.append(("media/blob%02d.bin" % i, "random", r.randint(200_000, 1_200_000)))
    plan += [("big/book.txt", "prose", 26_000_000), ("big/tree.c", "source", 17_000_000),
             ("big/series.bin", "table", 12_000_000), ("big/image.raw", "random", 5_000_000)]
    for name, kind, size in plan:
        size = min(size, 2_000_000) if not name.startswith("big/") else size
        data = {"prose": lambda: prose(r, size, vocabulary, weights),
                "source": lambda: source(r, size, vocabulary, weights),
                "table": lambda: table(r, size),
                "random": lambda: r.randbytes(size)}[kind]()
        path = os.path.join(CORPUS, name)
        os.makedirs(os.path.dirname(path), exist_ok=True)
        with open(path, "wb") as f:
            f.write(data)
        os.utime(path, (1_700_000_000, 1_700_000_000))
    with open(stamp, "w") as f:
        f.write(CORPUS_VERSION)


def corpus_bytes():
    return sum(os.path.getsize(os.path.join(d, f)) for d, _, fs in os.walk(CORPUS) for f in fs)


def timed(args, out, runs=RUNS):
    """Best wall time of `runs` runs of args (in the corpus' parent), and the output size."""
    best = None
    for _ in range(runs):
        if os.path.exists(out):
            os.unlink(out)
        start = time.perf_counter()
        subprocess.run(args, cwd=WORK, check=True, stdout=subprocess.DEVNULL)
        elapsed = time.perf_counter() - start
        best = elapsed if best is None else min(best, elapsed)
    return best, os.path.getsize(out)


def zip_bytes_of_sfx(path):
    """Bytes of the ZIP archive inside a self-extractor: first local header to the end
    of the end record."""
    with open(path, "rb") as f:
        data = f.read()
    config = sf.config(data)
    end = sf.end_record(data, config["end_record_offset"])
    return end["offset"] + sf.END_RECORD_SIZE + end["comment_length"] - config["zip_data_offset"]


def peak_memory_kib(args):
    """Peak resident memory of one run, in KiB (GNU time)."""
    r = subprocess.run(["/usr/bin/time", "-f", "%M", *args], cwd=WORK, check=True,
                       stdout=subprocess.DEVNULL, stderr=subprocess.PIPE, text=True)
    return int(r.stderr.strip().splitlines()[-1])


def main():
    os.makedirs(WORK, exist_ok=True)
    make_corpus()
    total = corpus_bytes()
    print("mksfx benchmark: corpus of %d bytes, %d cores, best of %d runs" % (
        total, os.cpu_count(), RUNS))
    zip_out = os.path.join(WORK, "corpus.zip")
    sfx_out = os.path.join(WORK, "corpus.exe")
    cpu = {}
    for label, args, out in (("zip", ["zip", "-q", "-r", "-9", zip_out, "corpus"], zip_out),
                             ("mksfx", [MKSFX, "-o", sfx_out, "corpus"], sfx_out)):
        before = resource.getrusage(resource.RUSAGE_CHILDREN)
        result = timed(args, out)
        after = resource.getrusage(resource.RUSAGE_CHILDREN)
        cpu[label] = (after.ru_utime + after.ru_stime - before.ru_utime - before.ru_stime) / RUNS
        if label == "zip":
            zip_time, zip_size = result
        else:
            sfx_time, _ = result
    sfx_size = zip_bytes_of_sfx(sfx_out)
    print("zip -r -9        %7.2f s  %10d bytes" % (zip_time, zip_size))
    print("mksfx (default)  %7.2f s  %10d bytes of ZIP data" % (sfx_time, sfx_size))
    # The machine may be shared: CPU seconds show what each tool needs whatever the load.
    print("CPU seconds per run: zip -9 %.2f, mksfx %.2f on %d threads" % (
        cpu["zip"], cpu["mksfx"], os.cpu_count()))
    if shutil.which("7zz"):
        seven_out = os.path.join(WORK, "corpus7.zip")
        seven_time, seven_size = timed(["7zz", "a", "-bd", "-tzip", "-mx9", seven_out, "corpus"],
                                       seven_out, runs=1)
        print("7zz -tzip -mx9   %7.2f s  %10d bytes (ours %s)" % (
            seven_time, seven_size, "no larger" if sfx_size <= seven_size else "LARGER"))
    if "--levels" in sys.argv:
        for level in range(1, 13):
            t, _ = timed([MKSFX, "-o", sfx_out, "--level", str(level), "corpus"], sfx_out)
            print("mksfx --level %-2d %7.2f s  %10d bytes" % (level, t, zip_bytes_of_sfx(sfx_out)))
    # Memory stays flat: the whole corpus, and one file of four times its size.
    big = os.path.join(WORK, "large", "large.txt")
    if not os.path.isfile(big):
        os.makedirs(os.path.dirname(big), exist_ok=True)
        with open(big, "wb") as f:
            for name in sorted(os.listdir(os.path.join(CORPUS, "big")))[:3] * 10:
                with open(os.path.join(CORPUS, "big", name), "rb") as part:
                    shutil.copyfileobj(part, f)
    for label, inputs in (("corpus", "corpus"), ("one large file", "large")):
        size = sum(os.path.getsize(os.path.join(d, f)) for d, _, fs in os.walk(os.path.join(WORK, inputs))
                   for f in fs)
        kib = peak_memory_kib([MKSFX, "-o", sfx_out, "--level", "1", inputs])
        print("peak memory, %-15s %5d MB input: %6d KiB" % (label, size >> 20, kib))
    print("ratio build-speed: %.2f" % (zip_time / sfx_time))
    print("ratio size: %.4f" % (zip_size / sfx_size))


if __name__ == "__main__":
    main()
