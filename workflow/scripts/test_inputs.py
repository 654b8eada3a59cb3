#!/usr/bin/env python3
"""Tests of inputs.py: python3 -m unittest discover -s workflow/scripts"""

import gzip
import os
import shutil
import subprocess
import sys
import tempfile
import unittest

HERE = os.path.dirname(os.path.abspath(__file__))
sys.path.insert(0, HERE)
import inputs  # noqa: E402

REF = b">c1\n" + b"ACGT" * 2500 + b"\n>c2\n" + b"GATTACA" * 300 + b"\n"
RECORDS = 3000


def sam_text():
    lines = [b"@HD\tVN:1.6\tSO:coordinate\n", b"@SQ\tSN:c1\tLN:10000\n", b"@SQ\tSN:c2\tLN:2100\n"]
    for i in range(RECORDS):
        lines.append(b"r%d\t0\tc1\t%d\t60\t20M\t*\t0\t0\t%s\t%s\n"
                     % (i, 1 + i % 9000, REF[4 + i % 9000:24 + i % 9000], b"F" * 20))
    return b"".join(lines)


class Kinds(unittest.TestCase):
    """The kind and packing of each input, told by content as the tools tell
    it, and its sizes near the truth."""

    def setUp(self):
        self.d = tempfile.mkdtemp()
        self.addCleanup(shutil.rmtree, self.d)
        inputs.probe.cache_clear()
        inputs.fasta_records.cache_clear()

    def write(self, name, data):
        path = os.path.join(self.d, name)
        with open(path, "wb") as f:
            f.write(data)
        return path

    def samtools(self, *args):
        if not shutil.which("samtools"):
            self.skipTest("samtools is not installed")
        subprocess.run(["samtools", *args], check=True, cwd=self.d)

    def test_text_kinds(self):
        table = b"".join(b"r%d\tc1\t%d\t20M\n" % (i, i + 1) for i in range(RECORDS))
        cases = [
            # name, inflated bytes, packed, kind, packing
            ("table", table, False, "text", "plain"),
            ("table.bam", table, False, "text", "plain"),   # the name does not count
            ("table.gz", table, True, "text", "gzip"),
            ("sam", sam_text(), False, "sam", "plain"),
            ("sam.gz", sam_text(), True, "sam", "gzip"),
            ("hd-no-tab", b"@HD VN:1.6\n" + table, False, "text", "plain"),
            ("vcf", b"##fileformat=VCFv4.2\n" + table, False, "text", "plain"),
        ]
        for name, data, packed, kind, packing in cases:
            with self.subTest(name):
                info = inputs.probe(self.write(name, gzip.compress(data) if packed else data))
                self.assertEqual((info.kind, info.packing), (kind, packing))
                self.assertAlmostEqual(info.held / len(data), 1, delta=0.02)
                self.assertAlmostEqual(info.units / RECORDS, 1, delta=0.02)

    def test_binary_kinds(self):
        self.write("ref.fa", REF)
        self.write("r.sam", sam_text())
        self.samtools("view", "--no-PG", "-b", "-o", "r.bam", "r.sam")
        self.samtools("view", "--no-PG", "-C", "-T", "ref.fa", "-o", "r.cram", "r.sam")
        self.samtools("view", "--no-PG", "-h", "-O", "SAM.gz", "-o", "r.sam.bgz", "r.sam")
        os.rename(os.path.join(self.d, "r.cram"), os.path.join(self.d, "r.txt"))
        for name, kind, packing in [("r.bam", "bam", "bgzf"), ("r.txt", "cram", "plain"),
                                    ("r.sam.bgz", "sam", "bgzf")]:
            with self.subTest(name):
                info = inputs.probe(os.path.join(self.d, name))
                self.assertEqual((info.kind, info.packing), (kind, packing))
                if kind == "cram":
                    self.assertEqual(info.units, RECORDS)     # counted, not estimated
                else:
                    self.assertAlmostEqual(info.units / RECORDS, 1, delta=0.05)

    def test_cram_records_many_containers(self):
        self.write("ref.fa", REF)
        self.write("r.sam", sam_text())
        self.samtools("view", "--no-PG", "-C", "-T", "ref.fa", "--output-fmt-option",
                      "seqs_per_slice=100", "-o", "r.cram", "r.sam")
        self.assertEqual(inputs.cram_records(os.path.join(self.d, "r.cram")), RECORDS)
        self.assertIsNone(inputs.cram_records(self.write("cut.cram", b"CRAM\3\0" + b"\0" * 22)))

    def test_fasta_records(self):
        plain = self.write("ref.fa", REF)
        self.assertEqual(inputs.fasta_records(plain)[0], 2)
        self.assertGreaterEqual(inputs.fasta_records(plain)[1], 10000)
        self.assertLess(inputs.fasta_records(plain)[1], 10100)
        packed = self.write("ref.fa.gz", gzip.compress(REF))
        self.assertEqual(inputs.fasta_records(packed), inputs.fasta_records(plain))
        # A .fai newer than the FASTA file gives the exact figures.
        fai = self.write("ref.fa.fai", b"c1\t10000\t4\t10000\t10001\nc2\t2100\t0\t0\t0\nc3\t7\t0\t0\t0\n")
        os.utime(fai, (os.path.getmtime(plain) + 10,) * 2)
        inputs.fasta_records.cache_clear()
        self.assertEqual(inputs.fasta_records(plain), (3, 10000))


if __name__ == "__main__":
    unittest.main()
