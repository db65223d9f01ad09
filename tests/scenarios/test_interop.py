"""Archives made by other tools, wrapped with mksfx --zip and unpacked under Wine, give
exactly what Info-ZIP unzip makes of the same archive natively: the same files, bytes
and modification times."""

import os
import subprocess
import time
import zipfile

import harness
import sfxcase
from harness import q, winpath
from test_extract import UTC, tree_listing

os.environ["TZ"] = "UTC"
time.tzset()


class OtherTools(sfxcase.SfxTest):
    def make_source(self):
        root = self.work / "src"
        files = {
            "top.txt": b"top level text\n" * 100,
            "empty.txt": b"",
            "sub/inner.bin": os.urandom(70000),
            "sub/deeper/leaf.txt": b"leaf " * 5000,
            "name with blanks.txt": b"blanks",
        }
        for i, (name, data) in enumerate(files.items()):
            path = self.write(f"src/{name}", data)
            os.utime(path, (sfxcase.SAMPLE_TIME + 2 * i,) * 2)
        return root

    def zip_with_info_zip(self, name, *options, pipe=False):
        archive = self.work / name
        if pipe:
            # Written to a pipe: data descriptors, and local headers without sizes or CRC.
            with open(archive, "wb") as out:
                producer = subprocess.Popen(["zip", "-q", "-r", *options, "-", "src"],
                                            cwd=self.work, stdout=subprocess.PIPE)
                subprocess.run(["cat"], stdin=producer.stdout, stdout=out, check=True)
                self.assertEqual(producer.wait(), 0)
        else:
            subprocess.run(["zip", "-q", "-r", *options, str(archive), "src"], cwd=self.work,
                           check=True)
        return archive

    def zip_with_python(self, name, compression):
        archive = self.work / name
        with zipfile.ZipFile(archive, "w", compression) as z:
            for path in sorted((self.work / "src").rglob("*")):
                z.write(path, path.relative_to(self.work).as_posix())
        return archive

    def unpack_both_ways(self, archive, password=None):
        """Unpacks the archive natively with unzip and, wrapped, under Wine; returns both
        listings."""
        native = self.work / f"native-{archive.stem}"
        args = ["unzip", "-q", "-o"] + (["-P", password] if password else [])
        subprocess.run(args + [str(archive), "-d", str(native)], check=True)
        exe = harness.make_sfx(self.work / f"{archive.stem}.exe", [], zip=archive)
        dest = self.work / f"wine-{archive.stem}"
        script = "wait-exit 0"
        if password:
            script = (f"dialog {q(sfxcase.TITLE + ' - Password')}\ntype IDC_PASSWORD {q(password)}\n"
                      "press OK\nwait-exit 0")
        self.run_stub(exe, script, "-auto", winpath(dest), env_extra=UTC, timeout=60)
        return tree_listing(native), tree_listing(dest)

    def test_info_zip_archives(self):
        self.make_source()
        cases = {
            "stored": ("-0",),
            "deflated": ("-9",),
            "fast": ("-1",),
            "encrypted": ("-P", "pw"),
            "no-folder-entries": ("-D",),
        }
        for name, options in cases.items():
            with self.subTest(name=name):
                archive = self.zip_with_info_zip(f"{name}.zip", *options)
                native, wine = self.unpack_both_ways(archive, "pw" if "-P" in options else None)
                self.assertEqual(native, wine)
                self.assertIn("src/sub/deeper/leaf.txt", wine)

    def test_info_zip_written_to_a_pipe(self):
        self.make_source()
        for name, options, password in (("piped", (), None), ("piped-nodirs", ("-D",), None),
                                        ("piped-encrypted", ("-P", "pw"), "pw")):
            with self.subTest(name=name):
                archive = self.zip_with_info_zip(f"{name}.zip", *options, pipe=True)
                native, wine = self.unpack_both_ways(archive, password)
                self.assertEqual(native, wine)
                self.assertIn("src/top.txt", wine)

    def test_python_zipfile_archives(self):
        self.make_source()
        for name, compression in (("py-stored", zipfile.ZIP_STORED),
                                  ("py-deflated", zipfile.ZIP_DEFLATED)):
            with self.subTest(name=name):
                native, wine = self.unpack_both_ways(self.zip_with_python(f"{name}.zip", compression))
                self.assertEqual(native, wine)
                self.assertIn("src/name with blanks.txt", wine)


if __name__ == "__main__":
    harness.main()
