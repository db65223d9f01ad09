#!/usr/bin/env python3
"""packres over the product's messages.txt and dialogs.txt and over broken copies of them:
the ids it generates, each refusal's text, and no partial or temporary file left behind.

Run by CTest with PACKRES (the tool) and SOURCE (src/core) in the environment."""
import os
import re
import shutil
import subprocess
import tempfile
import unittest

PACKRES = os.environ.get("PACKRES", "")
SOURCE = os.environ.get("SOURCE", "")
OUTPUTS = ["data.cpp", "message_ids.h", "control_ids.h"]


def read(name):
    with open(os.path.join(SOURCE, name)) as f:
        return f.read()


class PackresTest(unittest.TestCase):
    def run_packres(self, messages, dialogs, outputs=OUTPUTS):
        self.dir = tempfile.mkdtemp(prefix="packres-")
        self.addCleanup(shutil.rmtree, self.dir)
        for name, text in (("m.txt", messages), ("d.txt", dialogs)):
            with open(os.path.join(self.dir, name), "w") as f:
                f.write(text)
        return subprocess.run([PACKRES, "m.txt", "d.txt", *outputs], cwd=self.dir,
                              capture_output=True, text=True)

    def test_ids_come_from_the_names(self):
        messages, dialogs = read("messages.txt"), read("dialogs.txt")
        r = self.run_packres(messages, dialogs)
        self.assertEqual((r.returncode, r.stderr), (0, ""))
        self.assertEqual(sorted(os.listdir(self.dir)), sorted(OUTPUTS + ["d.txt", "m.txt"]))
        with open(os.path.join(self.dir, "message_ids.h")) as f:
            header = f.read()
        named = re.findall(r"^(\d+) +(MSG_\w+)", messages, re.M)
        self.assertEqual(re.findall(r"(MSG_\w+) = (\d+),", header), [(n, i) for i, n in named])
        count = len(re.findall(r"^\d+ ", messages, re.M))
        self.assertIn(f"RES_MAIN_DIALOG = {count},", header)
        self.assertIn(f"CATALOG_ENTRIES = {count + 1} ", header)
        with open(os.path.join(self.dir, "control_ids.h")) as f:
            controls = dict(re.findall(r"(IDC_\w+) = (\d+),", f.read()))
        self.assertEqual(controls, dict(re.findall(r"^control (IDC_\w+) (\d+) ", dialogs, re.M)))
        self.assertEqual(controls["IDC_FOLDER"], "106")

    def test_formatted_lengths(self):
        # Each entry's own characters and conversions, as the buffers' checks take them.
        messages = read("messages.txt")
        r = self.run_packres(messages, read("dialogs.txt"))
        self.assertEqual((r.returncode, r.stderr), (0, ""))
        with open(os.path.join(self.dir, "message_ids.h")) as f:
            rows = re.findall(r"^    \{(\d+), (\d+), (\d+), (\d+)\},$", f.read(), re.M)
        texts = [bytes(t, "ascii").decode("unicode_escape")
                 for t in re.findall(r'^\d+ +\S+ +"(.*)"$', messages, re.M)]
        self.assertEqual(len(rows), len(texts))
        for text, row in zip(texts, rows):
            conversions = re.findall(r"%(?:%|s|d|lx|08lx)", text)
            kinds = [conversions.count(k) for k in ("%s", "%d")]
            kinds.append(conversions.count("%lx") + conversions.count("%08lx"))
            own = len(text) - sum(len(c) for c in conversions) + conversions.count("%%")
            self.assertEqual([int(x) for x in row], [own] + kinds, text)
        self.assertIn(["80", "1", "0", "2"], [list(r) for r in rows])   # the bad CRC text

    def test_refusals(self):
        messages, dialogs = read("messages.txt"), read("dialogs.txt")
        line = {n: i + 1 for i, l in enumerate(messages.splitlines()) for n in re.findall(r"^(\d+) ", l)}
        dline = {}   # the first line of each control name
        for i, l in enumerate(dialogs.splitlines()):
            for n in re.findall(r"^control (\w+) ", l):
                dline.setdefault(n, i + 1)
        cases = [
            (messages.replace("\n1  MSG_INSERT_DISK ", "\n1  MSG_INCOMPLETE "), dialogs,
             f"m.txt:{line['1']}: the name must be - or a new MSG_ name"),
            (messages.replace("\n5  MSG_NO_PASSWORD ", "\n5  NO_PASSWORD "), dialogs,
             f"m.txt:{line['5']}: the name must be - or a new MSG_ name"),
            (re.sub(r"\n5 .*", "", messages), dialogs, "m.txt: entry 5 missing"),
            (messages.replace("\n5  MSG_NO_PASSWORD ", "\n1  MSG_NO_PASSWORD "), dialogs,
             f"m.txt:{line['5']}: bad or repeated entry number"),
            (messages.replace('"Setup"', '"' + "x" * 6000 + '"'), dialogs,
             "catalogue larger than the unpacking buffer allows"),
            (messages.replace('"%d file(s) unzipped successfully"', '"%u file(s)"'), dialogs,
             "m.txt: entry 21: a conversion other than %d, %s, %lx, %08lx or %%"),
            (messages, dialogs.replace("control IDOK 1 ", "control IDOK 3 "),
             f"d.txt:{dline['IDOK']}: IDOK is 1"),
            (messages, dialogs.replace("control IDC_FOLDER 106", "control FOLDER 106"),
             f"d.txt:{dline['IDC_FOLDER']}: control name FOLDER is not IDC_..."),
            (messages, dialogs.replace("control IDC_PASSWORD 402", "control IDC_FOLDER 402"),
             f"d.txt:{dline['IDC_PASSWORD']}: IDC_FOLDER has two ids"),
            (messages, dialogs.replace("control IDC_STATUS 109", "control IDC_STATUS x"),
             f"d.txt:{dline['IDC_STATUS']}: bad control id x"),
        ]
        for messages_text, dialogs_text, text in cases:
            with self.subTest(text):
                r = self.run_packres(messages_text, dialogs_text)
                self.assertEqual((r.returncode, r.stderr), (1, f"packres: {text}\n"))
                self.assertEqual(sorted(os.listdir(self.dir)), ["d.txt", "m.txt"])

    def test_an_output_that_cannot_be_replaced_leaves_no_temporary_file(self):
        r = self.run_packres(read("messages.txt"), read("dialogs.txt"),
                             ["data.cpp", "message_ids.h", "."])
        self.assertEqual((r.returncode, r.stderr), (1, "packres: cannot write .\n"))
        self.assertEqual(sorted(os.listdir(self.dir)), ["d.txt", "data.cpp", "m.txt", "message_ids.h"])


if __name__ == "__main__":
    unittest.main()
