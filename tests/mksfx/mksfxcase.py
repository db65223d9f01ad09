"""What the mksfx tests share: the program and the stub under test, named by MKSFX and
SFX_STUB in the environment, a fresh temporary folder for each test with a src/ folder
for the inputs, and running mksfx there."""
import os
import shutil
import subprocess
import sys
import tempfile
import unittest

sys.path.insert(0, os.path.join(os.path.dirname(os.path.abspath(__file__)), "..", "pylib"))

MKSFX = os.path.abspath(os.environ.get("MKSFX", ""))
STUB = os.path.abspath(os.environ.get("SFX_STUB", ""))
# Far beyond any build of the tests (a few seconds): a deadlocked mksfx fails its test
# instead of holding up the whole run.
MKSFX_TIMEOUT_S = 300


def check_environment():
    """For setUpModule: both files must exist (an unset variable names the current folder)."""
    for path, what in ((MKSFX, "MKSFX, the mksfx program"), (STUB, "SFX_STUB, the stub")):
        if not os.path.isfile(path):
            raise RuntimeError("%s not found: %r" % (what, path))


class MksfxTestCase(unittest.TestCase):
    maxDiff = None

    def setUp(self):
        self.tmp = tempfile.mkdtemp(prefix="mksfx-test-")
        self.addCleanup(shutil.rmtree, self.tmp)
        self.src = os.path.join(self.tmp, "src")
        os.mkdir(self.src)

    def run_mksfx(self, *args, cwd=None, program=MKSFX):
        """Runs mksfx in src/ (or cwd). Its messages name files as the file system holds
        them, which is not always UTF-8."""
        return subprocess.run([program, *args], cwd=cwd or self.src, capture_output=True,
                              encoding="utf-8", errors="surrogateescape",
                              stdin=subprocess.DEVNULL, timeout=MKSFX_TIMEOUT_S)
