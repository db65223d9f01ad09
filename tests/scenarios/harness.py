"""Scenario-test harness: builds self-extractors with mksfx and runs programs under Wine
through the test driver (tests/driver/driver.cpp), whose transcript it parses.

A scenario test is a unittest file tests/scenarios/test_*.py:

    import harness
    from harness import q

    class NoFolder(harness.ScenarioTest):
        def test_empty_folder_is_refused(self):
            self.write("a.txt", "x")
            exe = harness.make_sfx(self.work / "a.exe", ["a.txt"], cwd=self.work)
            result = harness.run_driver(exe, script=f'''
                dialog "Tarvik Self-Extractor - *"
                set IDC_FOLDER ""
                press Unzip
                box "Tarvik Self-Extractor"
                text {q("No folder specified.")}
                press OK
                dialog; press Close
                wait-exit 2''')
            self.assertPassed(result)

    if __name__ == "__main__":
        harness.main()

The API:
  wine_env()                 environment for Wine commands; creates the prefix if needed
  wine_reg(*args)            runs "wine reg ARGS" in the prefix
  winpath(path)              Linux path -> Wine path ("Z:\\...")
  unixpath(path)             Wine path ("Z:\\..." or "C:\\...") -> Linux path
  q(text)                    a text quoted for a driver script
  CONTROL_IDS                the stub's control ids by name, from src/core/dialogs.txt;
                             run_driver turns the names (IDC_FOLDER, IDOK ...) in a script
                             into the numbers the driver takes
  generated_locale(name, charset)  Unix environment of a locale made with localedef
  make_sfx(out, inputs, *mksfx_args, zip=None, cwd=None)   runs mksfx, returns OUT
  run_driver(exe, args=(), script="", cwd=None, env_extra=None, timeout=10, cmdline=None,
             unix_env=None)  runs exe under the driver, returns a Result: the transcript
                             lines, the windows met (parsed), the exit code, the verdict
  ScenarioTest               unittest.TestCase with a fresh work folder per test (self.work),
                             self.write(name, data) and self.assertPassed(result)
  Display()                  a real screen (Xvfb and Wine's X11 driver, in a prefix of its
                             own) for pictures; pass it as run_driver(..., display=...)
  read_bmp(path), write_png(path, rows)   the driver's captures as rows of (r, g, b)

Settings come from the environment, which CTest sets (see CMakeLists.txt); the defaults
suit a checkout built with ./run:
  TARVIK_WIN32_BUILD   build/win32 (sfx.exe, tests/driver/driver.exe and sample.exe)
  TARVIK_MKSFX         build/host/tools/mksfx/mksfx
  TARVIK_WINEPREFIX    build/host/wineprefix
  TARVIK_TEST_WORK     build/host/tests/scenarios/work (one folder per test)
"""

import fcntl
import os
import re
import struct
import shutil
import signal
import subprocess
import sys
import tempfile
import time
import unittest
import zlib
from dataclasses import dataclass, field
from pathlib import Path

ROOT = Path(__file__).resolve().parents[2]
sys.path.insert(0, str(ROOT / "tests" / "wine"))
import wine_env as _wine_env  # noqa: E402

WIN32_BUILD = Path(os.environ.get("TARVIK_WIN32_BUILD", ROOT / "build" / "win32"))
MKSFX = Path(os.environ.get("TARVIK_MKSFX", ROOT / "build" / "host" / "tools" / "mksfx" / "mksfx"))
WINEPREFIX = Path(os.environ.get("TARVIK_WINEPREFIX", ROOT / "build" / "host" / "wineprefix"))
WORK_ROOT = Path(os.environ.get("TARVIK_TEST_WORK",
                                ROOT / "build" / "host" / "tests" / "scenarios" / "work"))
STUB = WIN32_BUILD / "sfx.exe"
DRIVER = WIN32_BUILD / "tests" / "driver" / "driver.exe"
SAMPLE = WIN32_BUILD / "tests" / "driver" / "sample.exe"

# Beyond the driver's own limits (one per step), a driver run gets this much extra time
# before the harness kills it: Wine's start and a loaded machine.
DRIVER_SLACK_S = 30


# --- Wine -------------------------------------------------------------------------------

_env_cache = None


def wine_env():
    """The environment for Wine commands. Creates the prefix (or reuses a complete one) and
    starts its persistent server on first use; under CTest the fixture has done that."""
    global _env_cache
    if _env_cache is None:
        _env_cache = _wine_env.setup(WINEPREFIX)
    return dict(_env_cache)


def wine_reg(*args):
    """Runs "wine reg ARGS" in the scenarios' prefix (its result is not looked at)."""
    subprocess.run(["wine", "reg", *args], env=wine_env(), stdin=subprocess.DEVNULL,
                   stdout=subprocess.DEVNULL, stderr=subprocess.DEVNULL, timeout=60)


def winpath(path):
    """A Linux path as Wine sees it through drive Z:, e.g. Z:\\work\\a.exe."""
    return "Z:" + str(Path(path).absolute()).replace("/", "\\")


def unixpath(path):
    """A Wine path of drive Z: or C: (or any drive of the prefix) as a Linux path."""
    m = re.match(r"^([A-Za-z]):(.*)$", path)
    if not m:
        raise ValueError(f"not a Wine path: {path}")
    rest = m.group(2).replace("\\", "/").lstrip("/")
    drive = m.group(1).lower()
    if drive == "z":
        return Path("/") / rest
    return Path(os.path.realpath(WINEPREFIX / "dosdevices" / f"{drive}:")) / rest


def _control_ids():
    ids = {}
    for line in (ROOT / "src" / "core" / "dialogs.txt").read_text().splitlines():
        words = line.split()
        if len(words) > 2 and words[0] == "control":
            ids[words[1]] = int(words[2])
    return ids


CONTROL_IDS = _control_ids()


def with_control_ids(script):
    """The script with each control name outside quoted texts replaced by its number."""
    return re.sub(r'"(?:\\.|[^"\\])*"|\b(?:IDC_[A-Z_]+|IDOK|IDCANCEL)\b',
                  lambda m: m[0] if m[0].startswith('"') else str(CONTROL_IDS[m[0]]), script)


def q(text):
    """Quotes a text for a driver script (the same escapes as the transcript uses)."""
    out = ['"']
    for ch in text:
        if ch == "\\":
            out.append("\\\\")
        elif ch == '"':
            out.append('\\"')
        elif ch == "\n":
            out.append("\\n")
        elif ch == "\r":
            out.append("\\r")
        elif ch == "\t":
            out.append("\\t")
        elif ord(ch) < 0x20 or ord(ch) == 0x7F:
            out.append(f"\\x{ord(ch):02x}")
        else:
            out.append(ch)
    out.append('"')
    return "".join(out)


def generated_locale(name="en_US", charset="UTF-8"):
    """The Unix environment of a locale generated with localedef under the work root (once;
    a clean machine has only C.UTF-8 installed): {"LOCPATH": ..., "LC_ALL": ...}. Some
    programs treat C.UTF-8 as no locale at all."""
    root = WORK_ROOT / ".locales"
    full = f"{name}.{charset}"
    if not (root / full / "LC_CTYPE").is_file():
        root.mkdir(parents=True, exist_ok=True)
        staging = Path(tempfile.mkdtemp(dir=root))
        # Exit code 1 means warnings only.
        proc = subprocess.run(["localedef", "-i", name, "-f", charset, str(staging / full)],
                              stdin=subprocess.DEVNULL, capture_output=True, timeout=120)
        if proc.returncode > 1 or not (staging / full / "LC_CTYPE").is_file():
            raise AssertionError(f"localedef {full} failed ({proc.returncode}):\n"
                                 + proc.stderr.decode(errors="replace"))
        try:
            (staging / full).rename(root / full)
        except OSError:
            pass   # made by a test running alongside
        shutil.rmtree(staging, ignore_errors=True)
    return {"LOCPATH": str(root), "LC_ALL": full}


# --- building self-extractors -----------------------------------------------------------

def make_sfx(out, inputs, *mksfx_args, zip=None, stub=None, cwd=None, check=True):
    """Runs mksfx -o OUT --stub STUB MKSFX_ARGS... (INPUTS... | --zip ZIP).

    inputs: files and folders to store. mksfx names each entry by its path as given, so
    pass cwd (the folder mksfx runs in) and relative inputs to get short names:
    make_sfx(out, ["a.txt", "sub"], cwd=self.work / "in").
    zip: an existing archive to wrap instead. stub: another stub (default the built one).
    Returns the output path; raises AssertionError with mksfx's messages when it fails,
    unless check is false: then returns the CompletedProcess."""
    out = Path(out).absolute()
    out.parent.mkdir(parents=True, exist_ok=True)
    args = [str(MKSFX), "-o", str(out), "--stub", str(Path(stub or STUB).absolute())]
    args += [str(a) for a in mksfx_args]
    if zip is not None:
        args += ["--zip", str(zip)]
    args += [str(i) for i in inputs]
    proc = subprocess.run(args, stdin=subprocess.DEVNULL, capture_output=True, timeout=60,
                          cwd=cwd)
    if not check:
        return proc
    if proc.returncode != 0:
        raise AssertionError(f"mksfx failed ({proc.returncode}): {' '.join(args)}\n"
                             + proc.stderr.decode(errors="replace"))
    return out


# --- the transcript ---------------------------------------------------------------------

@dataclass
class Control:
    id: int
    cls: str
    text: str
    flags: list  # e.g. ["hidden", "autocheckbox", "checked", "focus"]

    @property
    def visible(self):
        return "hidden" not in self.flags

    @property
    def enabled(self):
        return "disabled" not in self.flags

    @property
    def checked(self):
        return "checked" in self.flags


@dataclass
class Window:
    kind: str          # "box" or "dialog"
    title: str
    text: str = ""     # message boxes
    icon: str = ""     # message boxes: error question warning info none other
    buttons: list = field(default_factory=list)
    default: str = ""
    cls: str = "#32770"
    controls: list = field(default_factory=list)  # dialogs: Control records in order
    disabled: bool = False
    responding: bool = True

    def control(self, id):
        for c in self.controls:
            if c.id == id:
                return c
        raise KeyError(f"no control {id} in {self.title!r}")


@dataclass
class Result:
    lines: list            # the transcript, one line per item
    windows: list          # Window records in the order the driver met them
    open_windows: list     # windows still open when a step failed
    actions: list          # the action lines without "> "
    exit_code: object      # the program's exit code, None if it was killed
    killed: bool
    failure: object        # the driver's FAIL text, None when the script passed
    driver_rc: int         # 0 passed, 1 a step failed, 2 usage or start error
    stderr: str            # the driver's and the program's standard error
    seconds: float         # wall time of the driver run

    @property
    def transcript_lines(self):
        return self.lines

    @property
    def passed(self):
        return self.driver_rc == 0

    @property
    def boxes(self):
        return [w for w in self.windows if w.kind == "box"]

    @property
    def transcript(self):
        return "\n".join(self.lines)


_TOKEN = re.compile(r'"((?:[^"\\]|\\.)*)"|(\S+)')
_ESCAPES = {"\\": "\\", '"': '"', "n": "\n", "r": "\r", "t": "\t"}


def _unquote(body):
    # The driver escapes only ASCII (\xNN stands for a control character).
    out, i = [], 0
    while i < len(body):
        if body[i] == "\\":
            if body[i + 1] == "x":
                out.append(chr(int(body[i + 2:i + 4], 16)))
                i += 4
                continue
            out.append(_ESCAPES[body[i + 1]])
            i += 2
        else:
            out.append(body[i])
            i += 1
    return "".join(out)


def tokens(line):
    """Splits a transcript or script line into words, unquoting quoted ones."""
    return [_unquote(m.group(1)) if m.group(1) is not None else m.group(2)
            for m in _TOKEN.finditer(line)]


def parse_transcript(lines):
    """Turns transcript lines into (windows, open_windows, actions, exit, killed, failure)."""
    windows, open_windows, actions = [], [], []
    exit_code, killed, failure = None, False, None
    target = windows
    current = None
    for line in lines:
        if line.startswith("  ") and current is not None:
            words = tokens(line)
            key = words[0]
            if key == "text":
                current.text = words[1]
            elif key == "icon":
                current.icon = words[1]
            elif key == "buttons":
                current.buttons = words[1:]
            elif key == "default":
                current.default = words[1]
            elif key == "class":
                current.cls = words[1]
            elif key == "control":
                current.controls.append(Control(int(words[1]), words[2], words[3], words[4:]))
            elif key == "disabled":
                current.disabled = True
            elif line.strip() == "not responding":
                current.responding = False
            continue
        current = None
        words = tokens(line)
        if not words:
            continue
        if words[0] in ("box", "dialog"):
            current = Window(words[0], words[1])
            target.append(current)
        elif line.startswith("> "):
            actions.append(line[2:])
        elif words[0] == "exit":
            exit_code = int(words[1], 0)
        elif words[0] == "killed":
            killed = True
        elif words[0] == "FAIL":
            failure = line[len("FAIL "):]
            target = open_windows
    return windows, open_windows, actions, exit_code, killed, failure


# --- running the driver -----------------------------------------------------------------

def _time_limit(script, timeout):
    """How long a whole driver run may take: every step at its limit, the end, and slack."""
    steps = sum(1 for line in script.splitlines() for part in line.split(";") if part.strip())
    return timeout * (steps + 2) + DRIVER_SLACK_S


def run_driver(exe, args=(), script="", cwd=None, env_extra=None, timeout=10, cmdline=None,
               unix_env=None, work=None, move_away=(), hold=(), display=None, drives=()):
    """Runs `exe` (a Linux path, or a Wine path such as C:\\windows\\notepad.exe) with
    `args` under the driver, answering its windows with `script`.

    cwd: the program's working folder (Linux path; default the exe's folder).
    env_extra: {NAME: value or None} changes to the program's environment, None removing a
      variable. The driver applies them when it starts the program, which is the only way
      under Wine for TEMP and TMP (Wine sets those from the prefix's registry for every
      program; the Unix environment does not reach them).
    timeout: the driver's time limit per step, in seconds.
    cmdline: the exact command line instead of exe and args (quoting tests).
    unix_env: {NAME: value} for the Unix environment of Wine itself, for what Wine reads
      from it at a program's start: LC_ALL (the ANSI code page), LOCPATH, TZ.
    work: folder for the script file (default: a folder of its own under the work root).
    move_away: files (Linux paths) the driver renames to NAME.moved once the program has
      been created, before it runs.
    hold: files (Linux paths) the driver keeps open for writing, sharing reading and
      writing, from before the program starts until the driver ends (created when missing,
      never truncated).
    display: a Display (entered) to run on a real screen instead of the null driver.
    drives: (LETTER, folder) pairs: the driver defines each drive as a removable disk
      whose root is the (Linux) folder before the program starts; its script can swap
      disks with "drive LETTER FOLDER".
    """
    for needed in (DRIVER, DRIVER.with_name("driver_probe.dll")):
        if not needed.is_file():
            raise AssertionError(f"{needed} is missing: build the win32 tree first")
    is_wine_path = re.match(r"^[A-Za-z]:\\", str(exe)) is not None
    exe_win = str(exe) if is_wine_path else winpath(exe)
    if cwd is None and not is_wine_path:
        cwd = Path(exe).parent
    # Not next to the program: a self-extractor's own folder is part of what tests check.
    work = Path(work) if work else WORK_ROOT / ".scripts"
    work.mkdir(parents=True, exist_ok=True)
    script_file = work / f".driver-script-{os.getpid()}-{time.monotonic_ns()}.txt"
    script_file.write_text(with_control_ids(script), encoding="utf-8")

    command = ["wine", str(DRIVER), "--script", winpath(script_file),
               "--timeout", f"{timeout:g}"]
    if cwd is not None:
        command += ["--cwd", winpath(cwd)]
    for name, value in (env_extra or {}).items():
        command += ["--unset", name] if value is None else ["--env", f"{name}={value}"]
    for path in move_away:
        command += ["--move-away", winpath(path)]
    for path in hold:
        command += ["--hold", winpath(path)]
    for letter, folder in drives:
        command += ["--drive", f"{letter}={Path(folder).absolute()}"]
    if cmdline is not None:
        command += ["--cmdline", cmdline]
    else:
        command += ["--", exe_win] + [str(a) for a in args]

    limit = _time_limit(script, timeout)
    start = time.monotonic()
    # Output goes to files, not pipes: Wine starts its own long-lived processes (services,
    # the desktop) from whichever program needs them first, and they inherit its standard
    # handles, so a pipe would never reach its end.
    hung = False
    with tempfile.TemporaryFile() as out_file, tempfile.TemporaryFile() as err_file:
        env = display.env() if display else wine_env()
        env.update(unix_env or {})
        # A session of its own, so that the last resort below reaches the wine launcher
        # too. (The program the driver started is not a Unix child of it; should the
        # driver ever be killed, the fixture's cleanup ends that program with the server.)
        proc = subprocess.Popen(command, env=env, stdin=subprocess.DEVNULL,
                                stdout=out_file, stderr=err_file, start_new_session=True)
        try:
            proc.wait(timeout=limit)
        except subprocess.TimeoutExpired:
            hung = True
            os.killpg(proc.pid, signal.SIGKILL)
            proc.wait()
        finally:
            script_file.unlink(missing_ok=True)
        out_file.seek(0)
        err_file.seek(0)
        out, err = out_file.read(), err_file.read()
    if hung:
        raise AssertionError(f"the driver itself hung for {limit} s:\n"
                             + out.decode("utf-8", "replace"))
    seconds = time.monotonic() - start
    lines = out.decode("utf-8", "replace").splitlines()
    windows, open_windows, actions, exit_code, killed, failure = parse_transcript(lines)
    return Result(lines, windows, open_windows, actions, exit_code, killed, failure,
                  proc.returncode, err.decode("utf-8", "replace"), seconds)


# --- a real screen ----------------------------------------------------------------------

DISPLAY_PREFIX = WINEPREFIX.with_name(WINEPREFIX.name + "-x11")
DISPLAY_MARKER = ".tarvik-x11-prefix-complete"
# Bumped whenever DISPLAY_KEYS change, so that older display prefixes are made again.
DISPLAY_MARKER_VERSION = "4\n"
DISPLAY_KEYS = [
    ("HKCU\\Software\\Wine\\Drivers", "Graphics", "REG_SZ", "x11"),
    # Without a window manager, unmanaged windows close at once instead of after ~2 s.
    ("HKCU\\Software\\Wine\\X11 Driver", "Managed", "REG_SZ", "N"),
    ("HKCU\\Software\\Wine\\WineDbg", "ShowCrashDialog", "REG_DWORD", "0"),
]
SCREEN = "1024x768x24"
# The fonts the display prefix sees: DejaVu alone, whatever else the machine has. The
# meter asks for "MS Sans Serif" in the Shift-JIS character set, and Wine answers with a
# font of that set when one is installed: a CJK font without Latin letters (such as the
# Droid fallback font that comes with ImageMagick) draws the meter text as boxes. Wine
# also keeps every font it was once shown in the prefix's registry, so the prefix is
# made with this configuration from the start.
DISPLAY_FONTS = "/usr/share/fonts/truetype/dejavu"


def _display_fontconfig():
    """A fontconfig file naming DISPLAY_FONTS only, with its cache in the work root."""
    path = WORK_ROOT / ".display-fonts.conf"
    # The system's rules come along (without them "MS Sans Serif" matches no family and
    # falls to whichever DejaVu face comes first, the math face with its tall lines, and
    # the dialogs grow three times as high); its folders do not.
    text = ('<?xml version="1.0"?>\n<!DOCTYPE fontconfig SYSTEM "fonts.dtd">\n'
            f"<fontconfig><dir>{DISPLAY_FONTS}</dir>"
            '<include ignore_missing="yes">/etc/fonts/conf.d</include>'
            f"<cachedir>{WORK_ROOT / '.display-fonts-cache'}</cachedir></fontconfig>\n")
    if not path.is_file() or path.read_text() != text:
        path.parent.mkdir(parents=True, exist_ok=True)
        path.write_text(text)
    return path


class Display:
    """Xvfb and a Wine prefix of its own (DISPLAY_PREFIX) whose programs draw on it through
    Wine's X11 driver, so that pixels can be read back from the screen. A context manager;
    one user at a time per build tree (a lock file), because the prefix's one server talks
    to one X display. On the way out the server and Xvfb are stopped."""

    def __enter__(self):
        self._lock = open(DISPLAY_PREFIX.with_name(DISPLAY_PREFIX.name + ".lock"), "w")
        fcntl.flock(self._lock, fcntl.LOCK_EX)
        self._xvfb = None
        try:
            env = dict(_wine_env.wine_environ(DISPLAY_PREFIX),
                       FONTCONFIG_FILE=str(_display_fontconfig()))
            marker = DISPLAY_PREFIX / DISPLAY_MARKER
            if not marker.is_file() or marker.read_text() != DISPLAY_MARKER_VERSION:
                _wine_env._create(DISPLAY_PREFIX, env)
                for key, name, kind, value in DISPLAY_KEYS:
                    _wine_env._run(["wine", "reg", "add", key, "/v", name, "/t", kind,
                                    "/d", value, "/f"], env)
                _wine_env._run(["wineserver", "-w"], env)
                marker.write_text(DISPLAY_MARKER_VERSION)
            # Xvfb picks a free display number and writes it to the pipe.
            self._xvfb = subprocess.Popen(
                ["Xvfb", "-displayfd", "1", "-screen", "0", SCREEN, "-nolisten", "tcp"],
                stdin=subprocess.DEVNULL, stdout=subprocess.PIPE, stderr=subprocess.DEVNULL)
            number = self._xvfb.stdout.readline().strip()
            if not number:
                raise RuntimeError("Xvfb did not start")
            self._env = dict(env, DISPLAY=":" + number.decode())
            subprocess.run(["wineserver", "-p"], env=self._env, stdin=subprocess.DEVNULL,
                           stdout=subprocess.DEVNULL, stderr=subprocess.DEVNULL, timeout=60)
        except BaseException:
            self.__exit__(None, None, None)
            raise
        return self

    def env(self):
        return dict(self._env)

    def __exit__(self, *exc):
        if self._xvfb:
            _wine_env.cleanup(DISPLAY_PREFIX)
            self._xvfb.terminate()
            self._xvfb.wait()
        self._lock.close()
        return False


def read_bmp(path):
    """A 24-bit BMP (as the driver's capture writes it) as rows of (r, g, b), top first."""
    data = Path(path).read_bytes()
    offset, = struct.unpack_from("<I", data, 10)
    width, height, _, bits = struct.unpack_from("<iiHH", data, 18)
    if bits != 24:
        raise ValueError(f"{path}: {bits} bits per pixel")
    stride = (width * 3 + 3) & ~3
    rows = []
    for y in range(abs(height)):
        start = offset + (height - 1 - y if height > 0 else y) * stride
        line = data[start:start + 3 * width]
        rows.append([(line[i + 2], line[i + 1], line[i]) for i in range(0, 3 * width, 3)])
    return rows


def write_png(path, rows):
    """Writes rows of (r, g, b) as an 8-bit RGB PNG."""
    def chunk(kind, body):
        return (struct.pack(">I", len(body)) + kind + body
                + struct.pack(">I", zlib.crc32(kind + body)))
    raw = b"".join(b"\0" + bytes(c for pixel in row for c in pixel) for row in rows)
    header = struct.pack(">IIBBBBB", len(rows[0]), len(rows), 8, 2, 0, 0, 0)
    Path(path).write_bytes(b"\x89PNG\r\n\x1a\n" + chunk(b"IHDR", header)
                           + chunk(b"IDAT", zlib.compress(raw, 9)) + chunk(b"IEND", b""))


# --- unittest glue ----------------------------------------------------------------------

class ScenarioTest(unittest.TestCase):
    """A test case with a fresh work folder per test method: self.work."""

    def setUp(self):
        name = f"{type(self).__name__}.{self._testMethodName}"
        self.work = WORK_ROOT / Path(sys.argv[0]).stem / name
        if self.work.exists():
            shutil.rmtree(self.work)
        self.work.mkdir(parents=True)

    def write(self, name, data):
        """Writes a file under the work folder; returns its path."""
        path = self.work / name
        path.parent.mkdir(parents=True, exist_ok=True)
        if isinstance(data, str):
            data = data.encode("utf-8")
        path.write_bytes(data)
        return path

    def assertPassed(self, result):
        if not result.passed:
            self.fail(f"driver run failed ({result.driver_rc}): {result.failure}\n"
                      + result.transcript + "\n" + result.stderr[-2000:])


def main():
    """Runs the calling test file's tests; fails early when the win32 build is missing."""
    unittest.main(module="__main__", verbosity=2)
