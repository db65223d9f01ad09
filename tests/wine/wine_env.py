#!/usr/bin/env python3
"""The Wine prefix that the scenario tests run in.

One 32-bit prefix per build tree, created once and reused while it is complete:
  - WINEARCH=win32, WINEDEBUG=-all, DISPLAY unset;
  - Wine's null display driver (HKCU\\Software\\Wine\\Drivers Graphics=null), so dialogs and
    message boxes exist, are enumerable and answer messages without any X server;
  - no crash dialog (HKCU\\Software\\Wine\\WineDbg ShowCrashDialog=0), or a crash would wait
    for a click forever.
The server is made persistent for the run ("wineserver -p"), which brings a program's start
from about half a second down to a few tens of milliseconds, and is stopped at the end.

Used as a module by the harness and bench/e2e, and as a command by the CTest fixtures:
  wine_env.py setup PREFIX     create or reuse the prefix, start the persistent server
  wine_env.py cleanup PREFIX   stop the server of the prefix and wait until it is gone
"""

import fcntl
import os
import shutil
import subprocess
import sys
import tempfile
import time
from pathlib import Path

# Written last by a successful set-up; a prefix without it is rebuilt from scratch.
MARKER = ".tarvik-prefix-complete"
# Bumped whenever the set-up below changes, so that old prefixes are rebuilt.
MARKER_VERSION = "1"
# Creating a prefix takes 5-10 s on an idle machine; allow for a loaded CI machine.
SETUP_TIMEOUT_S = 300

USER_KEYS = [
    ("HKCU\\Software\\Wine\\Drivers", "Graphics", "REG_SZ", "null"),
    ("HKCU\\Software\\Wine\\WineDbg", "ShowCrashDialog", "REG_DWORD", "0"),
]


def wine_environ(prefix, base=None):
    """The environment every Wine command of the tests runs with."""
    env = dict(os.environ if base is None else base)
    env.pop("DISPLAY", None)
    env.pop("WAYLAND_DISPLAY", None)
    env["WINEPREFIX"] = str(Path(prefix).resolve())
    env["WINEARCH"] = "win32"
    env["WINEDEBUG"] = "-all"
    # No Mono or Gecko installers and no desktop menu entries while the prefix is built.
    env["WINEDLLOVERRIDES"] = "mscoree,mshtml,winemenubuilder.exe=d"
    # Wine wants a home; a CI container may have none set.
    env.setdefault("HOME", str(Path(prefix).resolve().parent))
    return env


def _run(args, env, timeout=SETUP_TIMEOUT_S):
    # Output to a file, not a pipe: Wine's own background processes started by this
    # command inherit it and may outlive the command.
    with tempfile.TemporaryFile() as out:
        proc = subprocess.run(args, env=env, stdin=subprocess.DEVNULL, stdout=out,
                              stderr=subprocess.STDOUT, timeout=timeout)
        if proc.returncode != 0:
            out.seek(0)
            text = out.read().decode("utf-8", "replace")
            raise RuntimeError(f"{' '.join(args)} exited with {proc.returncode}:\n{text}")


def _marker_text():
    return f"{MARKER_VERSION}\n"


def _complete(prefix):
    """A prefix is reused only when its set-up finished and its registry holds our keys."""
    marker = prefix / MARKER
    user_reg = prefix / "user.reg"
    if not marker.is_file() or marker.read_text() != _marker_text():
        return False
    if not (prefix / "system.reg").is_file() or not user_reg.is_file():
        return False
    if not (prefix / "drive_c" / "windows" / "system32").is_dir():
        return False
    reg = user_reg.read_text(errors="replace")
    return '"Graphics"="null"' in reg and '"ShowCrashDialog"=dword:00000000' in reg


def _create(prefix, env):
    if prefix.exists():
        shutil.rmtree(prefix)
    prefix.mkdir(parents=True)
    _run(["wineboot", "-i"], env)
    for key, name, kind, value in USER_KEYS:
        _run(["wine", "reg", "add", key, "/v", name, "/t", kind, "/d", value, "/f"], env)
    # Let the server exit by itself: it writes the registry to disk on the way out, so
    # the check in _complete() sees what was set.
    _run(["wineserver", "-w"], env)
    (prefix / MARKER).write_text(_marker_text())


def _server_process(prefix):
    """(pid, command line) of the server of `prefix` when one runs, else None. A server
    works in the prefix while it starts, then in a folder server-<device>-<inode>
    (hexadecimal) of the prefix."""
    prefix = str(Path(prefix).resolve())
    info = os.stat(prefix)
    suffix = f"/server-{info.st_dev:x}-{info.st_ino:x}"
    for pid in filter(str.isdigit, os.listdir("/proc")):
        try:
            cwd = os.readlink(f"/proc/{pid}/cwd")
            with open(f"/proc/{pid}/cmdline", "rb") as f:
                args = f.read().split(b"\0")
        except OSError:
            continue
        if (cwd.endswith(suffix) or cwd == prefix) and b"wineserver" in args[0]:
            return int(pid), [a.decode(errors="replace") for a in args if a]
    return None


def _running_server(prefix):
    """The command line of the server of `prefix` when one runs, else None."""
    found = _server_process(prefix)
    return found[1] if found else None


def server_pid(prefix):
    """The process id of the server of `prefix` when one runs, else None (benchmarks add
    the server's CPU time to a run's)."""
    found = _server_process(prefix)
    return found[0] if found else None


def _start_persistent_server(prefix, env):
    """Makes sure a persistent server runs for the prefix; true when it started one. The
    server lives on in the background, so it must not hold our output pipe (or CTest's)."""
    args = _running_server(prefix)
    # Debian's wrapper starts every server with -p0 (exit with the last program); ours
    # adds -p (stay until killed), and the last one counts.
    persistence = [a for a in (args or [])[1:] if a.startswith("-p")]
    if persistence and persistence[-1] == "-p":
        return False
    if args:
        # Started by an ordinary Wine command: it exits soon after its last program.
        try:
            subprocess.run(["wineserver", "-w"], env=env, stdin=subprocess.DEVNULL,
                           stdout=subprocess.DEVNULL, stderr=subprocess.DEVNULL, timeout=60)
        except subprocess.TimeoutExpired:
            return False  # still in use by someone; programs just start a little slower
    subprocess.run(["wineserver", "-p"], env=env, stdin=subprocess.DEVNULL,
                   stdout=subprocess.DEVNULL, stderr=subprocess.DEVNULL, timeout=60)
    if not _running_server(prefix):
        raise RuntimeError("cannot start a persistent wineserver")
    return True


def setup(prefix):
    """Creates the prefix unless a complete one exists, then starts the persistent server.

    Safe to call from several processes at once: the work is done under a lock file."""
    prefix = Path(prefix).resolve()
    prefix.parent.mkdir(parents=True, exist_ok=True)
    env = wine_environ(prefix)
    lock_path = prefix.parent / (prefix.name + ".lock")
    with open(lock_path, "w") as lock:
        fcntl.flock(lock, fcntl.LOCK_EX)
        if not _complete(prefix):
            # A server left over from a broken prefix must not keep the old files open.
            subprocess.run(["wineserver", "-k"], env=env, stdin=subprocess.DEVNULL,
                           stdout=subprocess.DEVNULL, stderr=subprocess.DEVNULL)
            _create(prefix, env)
            if not _complete(prefix):
                raise RuntimeError(f"Wine prefix {prefix} is incomplete after set-up")
        if _start_persistent_server(prefix, env):
            # Start Wine's services now, detached from any output, rather than in a test.
            _run(["wine", "cmd", "/c", "exit", "0"], env)
    return env


def cleanup(prefix):
    """Stops the prefix's server and waits for it; the prefix stays for the next run."""
    prefix = Path(prefix).resolve()
    if not prefix.is_dir():
        return
    env = wine_environ(prefix)
    subprocess.run(["wineserver", "-k"], env=env, stdin=subprocess.DEVNULL,
                   stdout=subprocess.DEVNULL, stderr=subprocess.DEVNULL, timeout=60)
    subprocess.run(["wineserver", "-w"], env=env, stdin=subprocess.DEVNULL,
                   stdout=subprocess.DEVNULL, stderr=subprocess.DEVNULL, timeout=60)


def main(argv):
    if len(argv) != 3 or argv[1] not in ("setup", "cleanup"):
        sys.stderr.write("usage: wine_env.py setup|cleanup PREFIX\n")
        return 2
    start = time.monotonic()
    if argv[1] == "setup":
        setup(argv[2])
    else:
        cleanup(argv[2])
    print(f"wine {argv[1]} of {argv[2]}: {time.monotonic() - start:.1f} s")
    return 0


if __name__ == "__main__":
    sys.exit(main(sys.argv))
