#!/usr/bin/env python3
"""site_depth.py SITES OUTPUT ALIGNMENTS [--reference FASTA]

The read depth of one sample at every site of the cohort: SITES is the
cohort's site table (cohort_table.py's output: a header, then one line per
site, "<chromosome>_<position>" first); OUTPUT gets one line per site, in
the same order, the number of the sample's reads that cover it.

A read counts as varpin reads it: a primary mapped record (flags 0x4, 0x100
and 0x800 clear; duplicates and QC failures count) covering the site with
a matched or deleted base (M, =, X or D of its CIGAR; an N skip does not
cover). For a SAM, BAM or CRAM file that is `samtools depth -a -J -g 0x600
-G 0x800 -b SITES.bed` (CRAM decoded against --reference, never fetched
over the network); for an alignment table (read, chromosome, start, CIGAR;
plain or gzip) the same count is made here. A site without a decimal
position of at least 1 has depth 0. Python 3 standard library and samtools.
"""

import argparse
import bisect
import gzip
import os
import re
import subprocess
import sys
import tempfile
from array import array

sys.path.insert(0, os.path.dirname(os.path.abspath(__file__)))
import inputs  # noqa: E402

CIGAR_OP = re.compile(rb"([0-9]+)([MIDNSHP=X])")
POSITION = re.compile(rb"[0-9]+\Z")


def read_sites(path):
    """[(chromosome, position or 0)] of the site table, in its order."""
    sites = []
    with open(path, "rb") as f:
        next(f, None)
        for line in f:
            site = line.split(b"\t", 1)[0].rstrip(b"\n")
            chrom, _, pos = site.rpartition(b"_")
            sites.append((chrom, int(pos) if POSITION.match(pos) else 0))
    return sites


def table_depth(sites, path, packing):
    """Depth per site from an alignment table."""
    by_chrom = {}
    for chrom, pos in sites:
        if pos > 0:
            by_chrom.setdefault(chrom, set()).add(pos)
    positions = {c: array("q", sorted(p)) for c, p in by_chrom.items()}
    counts = {c: array("l", bytes(8 * len(p))) for c, p in positions.items()}
    with (gzip.open(path, "rb") if packing != "plain" else open(path, "rb")) as f:
        for line in f:
            fields = line.rstrip(b"\r\n").split(b"\t")
            if len(fields) < 4 or fields[1] not in positions or not fields[2].isdigit():
                continue
            at, ps, cs = int(fields[2]), positions[fields[1]], counts[fields[1]]
            for n, op in CIGAR_OP.findall(fields[3]):
                n = int(n)
                if op in b"M=XD":
                    i = bisect.bisect_left(ps, at)
                    while i < len(ps) and ps[i] < at + n:
                        cs[i] += 1
                        i += 1
                if op in b"M=XDN":
                    at += n
    for chrom, pos in sites:
        if pos > 0 and chrom in positions:
            yield counts[chrom][bisect.bisect_left(positions[chrom], pos)]
        else:
            yield 0


def samtools_depth(sites, path, reference, tmp):
    """Depth per site from samtools depth on a SAM, BAM or CRAM file."""
    bed = os.path.join(tmp, "sites.bed")
    with open(bed, "wb") as f:
        f.writelines(b"%s\t%d\t%d\n" % (c, p - 1, p) for c, p in sites if p > 0)
    cmd = ["samtools", "depth", "-a", "-J", "-g", "0x600", "-G", "0x800", "-b", bed]
    if reference:
        cmd += ["--reference", reference]
    env = dict(os.environ, REF_PATH=os.path.join(tmp, "no-ref-path", "%s"))
    env.pop("REF_CACHE", None)
    depth = subprocess.Popen(cmd + [path], stdout=subprocess.PIPE, env=env)
    order = subprocess.Popen(["sort", "-t", "\t", "-k1,1", "-k2,2n", "-S", "64M", "-T", tmp],
                             stdin=depth.stdout, stdout=subprocess.PIPE,
                             env=dict(os.environ, LC_ALL="C"))
    depth.stdout.close()
    got = (l.rstrip(b"\n").split(b"\t") for l in order.stdout)
    row = next(got, None)
    for chrom, pos in sites:
        # Both in byte order of the chromosome, then by position.
        while row is not None and (row[0], int(row[1])) < (chrom, pos):
            row = next(got, None)
        yield int(row[2]) if row is not None and (row[0], int(row[1])) == (chrom, pos) else 0
    for _ in got:
        pass
    if order.wait() != 0 or depth.wait() != 0:
        raise RuntimeError(f"samtools depth on {path} failed (status {depth.returncode})")


def main():
    ap = argparse.ArgumentParser(description="Read depth of one sample at the cohort's sites.")
    ap.add_argument("sites")
    ap.add_argument("output")
    ap.add_argument("alignments")
    ap.add_argument("--reference")
    a = ap.parse_args()
    sites = read_sites(a.sites)
    info = inputs.probe(a.alignments)
    try:
        with tempfile.TemporaryDirectory() as tmp, open(a.output + ".part", "w") as out:
            if info.kind == "text":
                depths = table_depth(sites, a.alignments, info.packing)
            else:
                depths = samtools_depth(sites, a.alignments, a.reference, tmp)
            out.writelines(f"{d}\n" for d in depths)
    except (OSError, RuntimeError) as e:
        print(f"site_depth.py: {e}", file=sys.stderr)
        return 1
    os.replace(a.output + ".part", a.output)
    return 0


if __name__ == "__main__":
    sys.exit(main())
