#!/usr/bin/env python3
"""Tests of cohort_table.py: python3 -m unittest discover -s workflow/scripts"""

import os
import random
import subprocess
import sys
import tempfile
import unittest

HERE = os.path.dirname(os.path.abspath(__file__))
sys.path.insert(0, HERE)
import cohort_table  # noqa: E402

SCRIPT = os.path.join(HERE, "cohort_table.py")


def run(tables, names=None):
    """Runs the script on {name: bytes} tables; returns (status, output bytes
    or None, standard error)."""
    with tempfile.TemporaryDirectory() as d:
        args = [sys.executable, SCRIPT, os.path.join(d, "out.tsv")]
        for i, (name, text) in enumerate(tables.items()):
            path = os.path.join(d, f"t{i}.txt")
            with open(path, "wb") as f:
                f.write(text)
            args += [name if names is None else names[i], path]
        p = subprocess.run(args, capture_output=True)
        out = os.path.join(d, "out.tsv")
        if not os.path.exists(out):
            return p.returncode, None, p.stderr.decode()
        with open(out, "rb") as f:
            return p.returncode, f.read(), p.stderr.decode()


class Merge(unittest.TestCase):
    # (what, {sample: its chr_index_SNP.txt}, expected cohort table)
    CASES = [
        ("one sample is its table with a header",
         {"A": b"chr1_5\tA,G\nchr1_40\tT,C\n"},
         b"site\tA\nchr1_5\tA,G\nchr1_40\tT,C\n"),
        ("a shared site gets each sample's own list, absent is a dot",
         {"A": b"chr1_5\tA,G\nchr2_9\tC,T\n", "B": b"chr1_5\tG,A,T\n", "C": b"chr2_1\tA,C\n"},
         b"site\tA\tB\tC\nchr1_5\tA,G\tG,A,T\t.\nchr2_1\t.\t.\tA,C\nchr2_9\tC,T\t.\t.\n"),
        ("positions numerically, chromosome names in byte order (chr10 before chr2)",
         {"A": b"chr10_7\tA,C\nchr2_100\tG,T\n", "B": b"chr10_30\tT,A\nchr2_9\tC,G\n"},
         b"site\tA\tB\nchr10_7\tA,C\t.\nchr10_30\t.\tT,A\nchr2_9\t.\tC,G\nchr2_100\tG,T\t.\n"),
        ("upper case before lower case, bytes above 0x7f last",
         {"A": b"Chr_1\tA,C\nchr_1\tA,G\n\xc3\xa9_1\tT,C\n", "B": b"X_3\tG,T\n"},
         b"site\tA\tB\nChr_1\tA,C\t.\nX_3\t.\tG,T\nchr_1\tA,G\t.\n\xc3\xa9_1\tT,C\t.\n"),
        ("a name holding '_' splits at the last one; the empty name and _0 first",
         {"A": b"_0\tA,C\nchr_un_2\tA,C\nchr_un_10\tG,T\n", "B": b"_0\tT,G\nchr_1\tC,A\n"},
         b"site\tA\tB\n_0\tA,C\tT,G\nchr_1\t.\tC,A\nchr_un_2\tA,C\t.\nchr_un_10\tG,T\t.\n"),
        ("negative positions sort before positive ones",
         {"A": b"chr1_-5\tA,C\nchr1_3\tA,G\n", "B": b"chr1_-20\tT,C\n"},
         b"site\tA\tB\nchr1_-20\t.\tT,C\nchr1_-5\tA,C\t.\nchr1_3\tA,G\t.\n"),
        ("alleles pass as bytes: commas inside, an empty list, a long list",
         {"A": b"c_1\tAC,A,\nc_2\t\n", "B": b"c_2\t" + b",".join(b"A" * k for k in range(1, 200)) + b"\n"},
         b"site\tA\tB\nc_1\tAC,A,\t.\nc_2\t\t" + b",".join(b"A" * k for k in range(1, 200)) + b"\n"),
        ("empty tables give the header alone",
         {"A": b"", "B": b""},
         b"site\tA\tB\n"),
    ]

    def test_cases(self):
        for what, tables, want in self.CASES:
            with self.subTest(what):
                status, out, err = run(tables)
                self.assertEqual((status, err), (0, ""))
                self.assertEqual(out, want)

    def test_random_cohorts_match_a_dictionary_model(self):
        rng = random.Random(14)
        chroms = [b"chr1", b"chr10", b"chr2", b"chrX", b"chr_un", b"Chr1", b""]
        for _ in range(30):
            n = rng.randint(1, 6)
            tables, cells = {}, {}
            for s in range(n):
                sites = {(rng.choice(chroms), rng.randint(-3, 60)) for _ in range(rng.randint(0, 40))}
                rows = []
                for chrom, pos in sorted(sites):
                    alleles = b",".join(rng.choice([b"A", b"C", b"G", b"T", b"AT"])
                                        for _ in range(rng.randint(1, 4)))
                    rows.append(b"%s_%d\t%s\n" % (chrom, pos, alleles))
                    cells.setdefault((chrom, pos), {})[s] = alleles
                tables[f"S{s}"] = b"".join(rows)
            want = b"site\t" + b"\t".join(k.encode() for k in tables) + b"\n"
            for chrom, pos in sorted(cells):
                row = [cells[chrom, pos].get(s, b".") for s in range(n)]
                want += b"%s_%d\t%s\n" % (chrom, pos, b"\t".join(row))
            status, out, err = run(tables)
            self.assertEqual((status, err), (0, ""))
            self.assertEqual(out, want)


class Errors(unittest.TestCase):
    # (what, tables, words of the message); the output is never written.
    CASES = [
        ("line without a tab", {"A": b"chr1_5\tA,C\nchr1_6 A,C\n"}, "t0.txt:2: no tab"),
        ("site without a position", {"A": b"chr1\tA,C\n"}, "t0.txt:1: site b'chr1' is not"),
        ("position not a decimal", {"A": b"chr1_5x\tA,C\n"}, "t0.txt:1: site b'chr1_5x' is not"),
        ("positions out of order", {"A": b"chr1_5\tA\n", "B": b"chr1_40\tA\nchr1_5\tC\n"},
         "t1.txt:2: site b'chr1_5' out of order"),
        ("chromosomes out of order", {"A": b"chr2_1\tA\nchr10_1\tA\n"}, "t0.txt:2: site b'chr10_1' out of order"),
        ("site repeated", {"A": b"chr1_5\tA\nchr1_5\tC\n"}, "t0.txt:2: site b'chr1_5' repeated"),
    ]

    def test_cases(self):
        for what, tables, words in self.CASES:
            with self.subTest(what):
                status, out, err = run(tables)
                self.assertEqual(status, 1)
                self.assertIsNone(out)
                self.assertIn("cohort_table.py: ", err)
                self.assertIn(words, err)

    def test_a_sample_named_twice(self):
        status, out, err = run({"A": b"", "B": b""}, names=["A", "A"])
        self.assertEqual((status, out), (1, None))
        self.assertIn("named twice", err)

    def test_a_missing_table(self):
        with tempfile.TemporaryDirectory() as d:
            out = os.path.join(d, "out.tsv")
            p = subprocess.run([sys.executable, SCRIPT, out, "A", os.path.join(d, "none.txt")],
                               capture_output=True, text=True)
            self.assertEqual(p.returncode, 1)
            self.assertIn("none.txt: No such file or directory", p.stderr)
            self.assertEqual(os.listdir(d), [])

    def test_site_key(self):
        for site, key in [(b"chr1_40", (b"chr1", 40)), (b"a_b_-3", (b"a_b", -3)),
                          (b"_0", (b"", 0)), (b"x_+7", (b"x", 7)), (b"x_", None), (b"x", None)]:
            self.assertEqual(cohort_table.site_key(site), key, site)


if __name__ == "__main__":
    unittest.main()
