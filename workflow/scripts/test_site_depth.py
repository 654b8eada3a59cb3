#!/usr/bin/env python3
"""Tests of site_depth.py and cohort_tabix.py: python3 -m unittest discover -s workflow/scripts"""

import gzip
import os
import shutil
import subprocess
import sys
import tempfile
import unittest

HERE = os.path.dirname(os.path.abspath(__file__))
sys.path.insert(0, HERE)
import site_depth  # noqa: E402

SITES = [(b"c1", p) for p in (5, 10, 11, 14, 15, 19, 20, 21, 30)] + [(b"c2", 3), (b"c9", 4)]


class TableDepth(unittest.TestCase):
    """The depth from a table: M, =, X and D cover, N, I, S do not; each
    record counts once per site; chromosomes without sites are passed."""

    def depth(self, table, packing="plain"):
        with tempfile.TemporaryDirectory() as d:
            path = os.path.join(d, "t")
            with open(path, "wb") as f:
                f.write(gzip.compress(table) if packing != "plain" else table)
            return list(site_depth.table_depth(SITES, path, packing))

    def test_cigar_operations(self):
        cases = [
            # table, depth at c1:5 10 11 14 15 19 20 21 30, c2:3, c9:4
            (b"r\tc1\t10\t5M\n", [0, 1, 1, 1, 0, 0, 0, 0, 0, 0, 0]),
            (b"r\tc1\t10\t2M3N3M\n", [0, 1, 1, 0, 1, 0, 0, 0, 0, 0, 0]),    # 12-14 skipped
            (b"r\tc1\t10\t2M3D3M\n", [0, 1, 1, 1, 1, 0, 0, 0, 0, 0, 0]),    # 12-14 deleted
            (b"r\tc1\t10\t3S2M5I2=1X\n", [0, 1, 1, 1, 0, 0, 0, 0, 0, 0, 0]),  # 10-14
            (b"r\tc1\t19\t3M\nq\tc1\t20\t1M\nx\tc2\t1\t3M\n", [0, 0, 0, 0, 0, 1, 2, 1, 0, 1, 0]),
            (b"r\tc3\t1\t100M\nbad line\nr\tc1\tx\t5M\n", [0] * 11),
        ]
        for table, want in cases:
            with self.subTest(table=table):
                self.assertEqual(self.depth(table), want)
        self.assertEqual(self.depth(cases[1][0], "gzip"), cases[1][1])


class Tabix(unittest.TestCase):
    def setUp(self):
        if not (shutil.which("bgzip") and shutil.which("tabix")):
            self.skipTest("bgzip and tabix are not installed")
        self.d = tempfile.mkdtemp()
        self.addCleanup(shutil.rmtree, self.d)

    def write(self, name, text):
        path = os.path.join(self.d, name)
        with open(path, "w") as f:
            f.write(text)
        return path

    def run_tabix(self, sites, *depths):
        """depths: one table per sample S1, S2, ... (header added)."""
        args = [sys.executable, os.path.join(HERE, "cohort_tabix.py"), os.path.join(self.d, "c.tsv.gz"),
                self.write("sites", sites)]
        for i, d in enumerate(depths, 1):
            args.append(self.write(f"d{i}", f"S{i}\n" + d))
        return subprocess.run(args, capture_output=True, text=True)

    def test_table_and_region(self):
        p = self.run_tabix("site\tS1\tS2\nc1_5\tA,C\t.\nc1_20\t.\t.\nc1_x\t.\tG,T\nc2_7\t.\tG,T\n",
                           "3\n0\n0\n0\n", "1\n4\n2\n9\n")
        self.assertEqual(p.returncode, 0, p.stderr)
        self.assertIn("1 sites without a position", p.stderr)
        out = os.path.join(self.d, "c.tsv.gz")
        self.assertEqual(gzip.open(out, "rt").read(),
                         "#CHROM\tPOS\tS1\tS1:DP\tS2\tS2:DP\n"
                         "c1\t5\tA,C\t3\t.\t1\nc1\t20\t.\t0\t.\t4\nc2\t7\t.\t0\tG,T\t9\n")
        region = subprocess.run(["tabix", out, "c1:10-30"], capture_output=True, text=True).stdout
        self.assertEqual(region, "c1\t20\t.\t0\t.\t4\n")

    def test_disagreements_fail(self):
        cases = [
            ("site\tS1\nc1_5\tA,C\nc1_6\tA,G\n", "3\n"),          # a depth short
            ("site\tS1\nc1_5\tA,C\n", "3\n4\n"),                   # a depth over
            ("site\tS1\nc1_5\tA,C\n", "x\n"),                      # not a depth
            ("site\tS9\nc1_5\tA,C\n", "3\n"),                      # another sample
        ]
        for sites, depth in cases:
            with self.subTest(sites=sites, depth=depth):
                p = self.run_tabix(sites, depth)
                self.assertEqual(p.returncode, 1)
                self.assertTrue(p.stderr.startswith("cohort_tabix.py: "), p.stderr)
                self.assertEqual([f for f in os.listdir(self.d) if f.startswith("c.tsv")], [])


if __name__ == "__main__":
    unittest.main()
