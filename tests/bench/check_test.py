#!/usr/bin/env python3
"""bench/check: which rows meet their targets and which miss them."""
import importlib.machinery
import io
import os
import sys
import types
import unittest
from contextlib import redirect_stderr

HERE = os.path.dirname(os.path.abspath(__file__))
PATH = os.environ.get("KUMORI_BENCH_CHECK", os.path.join(HERE, "..", "..", "bench", "check"))
loader = importlib.machinery.SourceFileLoader("bench_check", PATH)
check = types.ModuleType("bench_check")
check.__file__ = PATH
loader.exec_module(check)

# (value, target, meets)
ROWS = [
    ("412.3 us", "< 1000 us", True),
    ("1000.0 us", "< 1000 us", False),
    ("1.25 x", "<= 1.25 x", True),
    ("1.26 x", "<= 1.25 x", False),
    ("4.9 x", "<= 10 x (5 linear, 25 quadratic)", True),
    ("12.5 x", "<= 10 x (5 linear, 25 quadratic)", False),
    ("12345", ">= 10 000", True),
    ("9999", ">= 10 000", False),
    ("?", ">= 10 000", False),
    ("0", "0", True),
    ("3", "0", False),
    ("connect 0, read 4, write 0, timeout 0", "0", False),
    (" play 0, charge 0, album 0, story 0", "0 each", True),
    (" play 0, charge 12, album 0, story 0", "0 each", False),
    # The first number with the target's unit: the median before the min.
    ("median 1.10 x, min 1.05 x of 40 paired blocks", "<= 1.25 x", True),
    ("median 1.30 x, min 1.05 x of 40 paired blocks", "<= 1.25 x", False),
    # min / median: the number carrying the unit is the median.
    ("4.1 / 12.0 ms", "<= 10 ms", False),
    ("4.1 / 8.0 ms", "<= 10 ms", True),
    ("11.2 / 13.0 ms", "<= 16.7 ms (a 60 Hz frame)", True),
    # A ratio target beside an absolute value is left to the ratio's own row.
    ("35.2 ms", "<= 1.25 x bare", True),
    ("not run: core_bench missing", "", True),
    ("3.2 ms", "-", True),
    ("page failed", "none", False),
    ("none", "none", True),
]


class CheckRow(unittest.TestCase):
    def test_rows(self):
        for value, target, meets in ROWS:
            with self.subTest(value=value, target=target):
                self.assertEqual(check.check_row(value, target) is None, meets)

    def test_a_target_that_is_no_comparison_misses(self):
        self.assertIsNotNone(check.check_row("3 ms", "fast"))


class Table(unittest.TestCase):
    def run_table(self, text):
        path = os.path.join(os.environ.get("TMPDIR", "/tmp"), f"bench-check-{os.getpid()}.md")
        with open(path, "w", encoding="utf-8") as f:
            f.write(text)
        try:
            err = io.StringIO()
            with redirect_stderr(err):
                status = check.main(["check", path])
            return status, err.getvalue()
        finally:
            os.remove(path)

    def test_one_missed_row_fails_the_table(self):
        status, err = self.run_table(
            "| benchmark | result | target |\n|---|---|---|\n"
            "| core frame | 412.3 us | < 1000 us |\n"
            "| frame: ours / bare | 1.40 x | <= 1.25 x |\n"
            "| frame: bare SDL | 3.0 ms | - |\n")
        self.assertEqual(status, 1)
        self.assertIn("frame: ours / bare", err)
        self.assertIn("3 rows, 1 missed", err)

    def test_a_table_meeting_every_target_passes(self):
        status, _ = self.run_table("| benchmark | result | target |\n|---|---|---|\n| core frame | 412.3 us | < 1000 us |\n")
        self.assertEqual(status, 0)


if __name__ == "__main__":
    unittest.main(argv=sys.argv[:1])
