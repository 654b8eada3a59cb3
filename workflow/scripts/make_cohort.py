#!/usr/bin/env python3
"""make_cohort.py --outdir DIR [--samples N] [--genome-bp B] [--reads R] [--calls C]

A deterministic demo cohort for the workflow, from the benchmark generator
(bench/gen_data.py): one reference and N samples, each with its own reads
and calls on that reference. Writes into DIR:

  ref.fa                       the reference (chromosomes and chrM, 60 columns)
  samples.tsv                  the sample sheet (paths relative to DIR)
  S1/align.tsv, S1/footprint.vcf, S1/calls.vcf, S2/...   per sample

Sample k takes seed k for its reads, variants and calls, so samples share
the reference but not their reads; a site is shared by chance, as in a
cohort. The same arguments give the same bytes. Python 3 standard library
only.
"""

import argparse
import os
import sys

HERE = os.path.dirname(os.path.abspath(__file__))
sys.path.insert(0, os.path.join(HERE, os.pardir, os.pardir, "bench"))
import gen_data  # noqa: E402

REFERENCE_SEED = 1
SCRAP = ("coords.tsv", "footprints.bed12", "regions.txt", "lowqual.bed")


def main():
    ap = argparse.ArgumentParser(description="Deterministic demo cohort for the Quorvel workflow.")
    ap.add_argument("--outdir", required=True)
    ap.add_argument("--samples", type=int, default=3)
    ap.add_argument("--genome-bp", type=int, default=1_000_000)
    ap.add_argument("--chromosomes", type=int, default=3)
    ap.add_argument("--reads", type=int, default=10_000, help="reads per sample")
    ap.add_argument("--calls", type=int, default=5_000, help="calls.vcf data lines per sample")
    a = ap.parse_args()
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
        for n in SCRAP:
            os.remove(od(n))
        rows.append(f"{name}\t{name}/align.tsv\t{name}/footprint.vcf\t{name}/calls.vcf\n")
    with open(os.path.join(a.outdir, "samples.tsv"), "w") as f:
        f.write("".join(rows))
    print(f"make_cohort.py: {a.samples} samples in {a.outdir}")


if __name__ == "__main__":
    main()
