#!/usr/bin/env python3
"""make_cohort.py --outdir DIR [--samples N] [--genome-bp B] [--reads R] [--calls C]
                 [--alignments KIND[,KIND...]]

A deterministic demo cohort for the workflow, from the benchmark generator
(bench/gen_data.py): one reference and N samples, each with its own reads
and calls on that reference. Writes into DIR:

  ref.fa                       the reference (chromosomes and chrM, 60 columns)
  samples.tsv                  the sample sheet (paths relative to DIR)
  S1/align.tsv, S1/footprint.vcf, S1/calls.vcf, S2/...   per sample
                               (the table sorted by chromosome, then start)

--alignments gives each sample's alignment kind, table (the default), sam,
bam or cram; with a list, sample k takes the k-th kind, cyclically. For sam,
bam and cram the sample's reads are written as
S1/align.sam (SEQ the reference's bases, binned qualities; flag 0, MAPQ 60,
coordinate-sorted), made into S1/align.bam or S1/align.cram (against ref.fa)
with samtools, and the sheet names that file; the table is left out.

Sample k takes seed k for its reads, variants and calls, so samples share
the reference but not their reads; a site is shared by chance, as in a
cohort. The same arguments give the same bytes. Python 3 standard library
only (samtools for BAM and CRAM).
"""

import argparse
import re
import os
import random
import subprocess
import sys

HERE = os.path.dirname(os.path.abspath(__file__))
sys.path.insert(0, os.path.join(HERE, os.pardir, os.pardir, "bench"))
import gen_data  # noqa: E402

REFERENCE_SEED = 1
SCRAP = ("coords.tsv", "footprints.bed12", "regions.txt", "lowqual.bed")


CIGAR_OP = re.compile(r"([0-9]+)([MIDNSHP=X])")
# Binned Illumina qualities, as current instruments write them.
QUALITIES = "#,:F"


def sort_table(path, chroms):
    """Sorts the alignment table by chromosome (reference order), then start,
    as a coordinate-sorted BAM is (the generator clamps reads at the ends
    of a chromosome back, out of order)."""
    rank = {name: i for i, (name, _) in enumerate(chroms)}
    with open(path) as f:
        lines = f.readlines()
    lines.sort(key=lambda l: (rank[l.split("\t", 2)[1]], int(l.split("\t", 3)[2])))
    with open(path, "w") as f:
        f.writelines(lines)


def write_sam(table, path, chroms, seed):
    """The alignment table as SAM: one primary record per line, its SEQ the
    reference's bases under M (A under I and S), its QUAL binned values."""
    rng = random.Random(seed)
    seqs = dict(chroms)
    with open(table) as src, open(path, "w") as out:
        out.write("@HD\tVN:1.6\tSO:coordinate\n")
        out.writelines(f"@SQ\tSN:{name}\tLN:{len(seq)}\n" for name, seq in chroms)
        for line in src:
            name, chrom, start, cigar = line.rstrip("\n").split("\t")
            seq, at = [], int(start) - 1
            for n, op in CIGAR_OP.findall(cigar):
                n = int(n)
                if op == "M":
                    seq.append(seqs[chrom][at:at + n].decode())
                if op in "IS":
                    seq.append("A" * n)
                if op in "MDN":
                    at += n
            seq = "".join(seq)
            qual = "".join(rng.choices(QUALITIES, weights=(1, 2, 5, 40), k=len(seq)))
            out.write(f"{name}\t0\t{chrom}\t{start}\t60\t{cigar}\t*\t0\t0\t{seq}\t{qual}\n")


def main():
    ap = argparse.ArgumentParser(description="Deterministic demo cohort for the Quorvel workflow.")
    ap.add_argument("--outdir", required=True)
    ap.add_argument("--samples", type=int, default=3)
    ap.add_argument("--genome-bp", type=int, default=1_000_000)
    ap.add_argument("--chromosomes", type=int, default=3)
    ap.add_argument("--reads", type=int, default=10_000, help="reads per sample")
    ap.add_argument("--calls", type=int, default=5_000, help="calls.vcf data lines per sample")
    ap.add_argument("--alignments", default="table",
                    help="the reads as varpin's table or as SAM, BAM or CRAM: table, sam, bam "
                         "or cram, or a comma-separated list of them, one per sample in turn")
    a = ap.parse_args()
    kinds = a.alignments.split(",")
    if not set(kinds) <= {"table", "sam", "bam", "cram"}:
        sys.exit(f"make_cohort.py: --alignments {a.alignments}: not table, sam, bam or cram")
    if a.genome_bp < 200_000 * a.chromosomes:
        sys.exit("make_cohort.py: the genome is too small for its chromosomes")

    os.makedirs(a.outdir, exist_ok=True)
    chroms = gen_data.make_genome(REFERENCE_SEED, a.genome_bp, a.chromosomes)
    gen_data.write_fasta(os.path.join(a.outdir, "ref.fa"), chroms)
    rows = ["sample\talignments\tfootprint_vcf\tcalls_vcf\n"]
    for k in range(1, a.samples + 1):
        name = f"S{k}"
        sd = os.path.join(a.outdir, name)
        os.makedirs(sd, exist_ok=True)
        od = lambda n: os.path.join(sd, n)
        pools = gen_data.text_pools(k)
        gen_data.write_lowqual(od, k, chroms, a.calls, pools)
        gen_data.write_reads(od, k, chroms, a.reads, 0, pools)
        os.replace(od("lowqual.vcf"), od("calls.vcf"))
        sort_table(od("align.tsv"), chroms)
        for n in SCRAP:
            os.remove(od(n))
        align, kind = "align.tsv", kinds[(k - 1) % len(kinds)]
        if kind != "table":
            write_sam(od("align.tsv"), od("align.sam"), chroms, k)
            os.remove(od("align.tsv"))
            align = "align.sam"
        if kind in ("bam", "cram"):
            align = f"align.{kind}"
            fmt = ["-b"] if kind == "bam" else ["-C", "-T", os.path.join(a.outdir, "ref.fa")]
            subprocess.run(["samtools", "view", "--no-PG", *fmt, "-o", od(align), od("align.sam")],
                           check=True)
            os.remove(od("align.sam"))
        rows.append(f"{name}\t{name}/{align}\t{name}/footprint.vcf\t{name}/calls.vcf\n")
    with open(os.path.join(a.outdir, "samples.tsv"), "w") as f:
        f.write("".join(rows))
    print(f"make_cohort.py: {a.samples} samples in {a.outdir}")


if __name__ == "__main__":
    main()
