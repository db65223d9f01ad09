"""The progress meter as it is drawn, read back from a real screen (Xvfb, Wine's X11
driver): the filled part in the highlight colour, the rest in the highlight-text colour,
and the "Unzipping" text over both in the other colour of each part."""

import harness
import sfxcase
from harness import q, winpath

MTR_SETRANGE, MTR_GETRANGE, MTR_SETPOS, MTR_GETPOS = 0x400, 0x401, 0x402, 0x403
COLOR_HIGHLIGHT, COLOR_HIGHLIGHTTEXT = 13, 14


def rgb(hex_text):
    return tuple(int(hex_text[i:i + 2], 16) for i in (0, 2, 4))


def blend_of(pixel, a, b, slack=3):
    """Whether pixel lies on the line from colour a to colour b (anti-aliased text)."""
    spans = [bb - aa for aa, bb in zip(a, b)]
    longest = max(range(3), key=lambda i: abs(spans[i]))
    t = (pixel[longest] - a[longest]) / spans[longest]
    return -0.01 <= t <= 1.01 and all(abs(p - (aa + t * s)) <= slack
                                      for p, aa, s in zip(pixel, a, spans))


def nearer(pixel, a, b):
    return sum((p - x) ** 2 for p, x in zip(pixel, a)) < sum((p - x) ** 2 for p, x in zip(pixel, b))


class MeterPixels(sfxcase.SfxTest):
    # Case name, messages sent to the meter (range, then position), the filled share.
    CASES = [
        ("position 0", [(MTR_SETRANGE, 100), (MTR_SETPOS, 0)], 0),
        ("position 50", [(MTR_SETRANGE, 100), (MTR_SETPOS, 50)], 50),
        ("position 100", [(MTR_SETRANGE, 100), (MTR_SETPOS, 100)], 100),
        ("range 0", [(MTR_SETPOS, 50), (MTR_SETRANGE, 0)], 0),
        ("range 200", [(MTR_SETRANGE, 200), (MTR_SETPOS, 50)], 25),
    ]

    @classmethod
    def setUpClass(cls):
        cls.display = harness.Display().__enter__()

    @classmethod
    def tearDownClass(cls):
        cls.display.__exit__(None, None, None)

    def test_filled_and_unfilled_parts_and_the_text_in_inverse_colours(self):
        exe = self.make("t.exe")
        # No entry has been started: the text is "Unzipping " and no name.
        script = [f"dialog {q(sfxcase.main_dialog_title(exe))}", "reveal IDC_METER",
                  f"syscolor {COLOR_HIGHLIGHT}", f"syscolor {COLOR_HIGHLIGHTTEXT}",
                  'meter-text "Unzipping "']
        for n, (_, messages, _) in enumerate(self.CASES):
            script += [f"send IDC_METER {m} {w}" for m, w in messages]
            # Painting ends before the send returns; the X server shows it a moment later.
            script += ["sleep 100", f"capture IDC_METER {q(winpath(self.work / f'{n}.bmp'))}"]
        result = harness.run_driver(exe, script="\n".join(script + ["press Close"]),
                                    display=self.display)
        self.assertPassed(result)
        colours = [line.split() for line in result.lines if line.startswith("  color ")]
        highlight, highlight_text = rgb(colours[0][2]), rgb(colours[1][2])
        # The height of "X", and the rows of ink of the text drawn at the top of a cell,
        # for the shares where the text lies wholly over one part: dark on light over the
        # unfilled part, light on dark over the filled one.
        metrics = next(line.split() for line in result.lines if line.startswith("  x-height"))
        x_height = int(metrics[1])
        ink_rows = {0: (int(metrics[3]), int(metrics[4])),
                    100: (int(metrics[6]), int(metrics[7]))}
        self.assertNotEqual(highlight, highlight_text)
        for n, (name, _, share) in enumerate(self.CASES):
            with self.subTest(name):
                rows = harness.read_bmp(self.work / f"{n}.bmp")
                width, height = len(rows[0]), len(rows)
                split = width * share // 100
                # Every pixel is one of the two colours or a blend of them: the control is
                # painted completely, with nothing of the dialog left showing through.
                strays = [(x, y) for y, row in enumerate(rows) for x, p in enumerate(row)
                          if not blend_of(p, highlight, highlight_text)]
                self.assertEqual(strays, [])
                # The bottom row holds no text: it shows the two parts exactly.
                expected = [highlight] * split + [highlight_text] * (width - split)
                self.assertEqual(rows[-1], expected)
                # Text pixels of each part have the other part's colour.
                ink_filled = [(x, y) for y, row in enumerate(rows)
                              for x, p in enumerate(row[:split])
                              if nearer(p, highlight_text, highlight)]
                ink_unfilled = [(x + split, y) for y, row in enumerate(rows)
                                for x, p in enumerate(row[split:])
                                if nearer(p, highlight, highlight_text)]
                if share == 50:
                    self.assertTrue(ink_filled and ink_unfilled)
                ink = ink_filled + ink_unfilled
                self.assertTrue(ink, "no text")
                # Centred across the whole control; the text cell starts a quarter of
                # the free height down (rounded toward minus infinity), not half of it.
                left, right = min(x for x, _ in ink), max(x for x, _ in ink)
                self.assertLessEqual(abs((left + right) / 2 - width / 2), 6)
                top = (height - x_height) >> 2
                if share in ink_rows:
                    self.assertEqual((min(y for _, y in ink), max(y for _, y in ink)),
                                     tuple(top + row for row in ink_rows[share]))

    def test_words_keep_their_low_16_bits(self):
        exe = self.make("t.exe")
        result = harness.run_driver(exe, script=f"""
            dialog {q(sfxcase.main_dialog_title(exe))}
            send IDC_METER {MTR_GETRANGE}; send IDC_METER {MTR_GETPOS}
            send IDC_METER {MTR_SETPOS} 0x10032; send IDC_METER {MTR_GETPOS}
            send IDC_METER {MTR_SETRANGE} 0xFFFF0007; send IDC_METER {MTR_GETRANGE}
            press Close""", display=self.display)
        self.assertPassed(result)
        results = [int(line.split()[1]) for line in result.lines if line.startswith("  result")]
        # At rest the meter keeps what it set itself when it was created (range 100,
        # position 50); then only the low 16 bits of each word are kept.
        self.assertEqual(results, [100, 50, 0, 50, 0, 7])


if __name__ == "__main__":
    harness.main()
