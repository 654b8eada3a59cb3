#!/usr/bin/env python3
"""Deterministic benchmark data for varpin, fragpull and dimcase.

Python 3 standard library only. The same --scale, --seed and overrides give
byte-identical files. Everything is written into --outdir:

  genome.fa          several chromosomes plus chrM, 60-column lines,
                     upper-case ACGT with N runs at the ends and a few gaps
  coords.tsv         fragpull input 2: read, chrom, start, CIGAR,
                     "s1_e1|s2_e2|..." (1-based inclusive blocks of the
                     read's footprint between its N skips)
  footprints.bed12   the same footprints as BED12 (0-based, half-open),
                     for `bedtools getfasta -split -nameOnly`
  regions.txt        every block as chrom:start-end, one per line, for
                     `samtools faidx genome.fa -r regions.txt`
  lowqual.vcf        dimcase input 1: a genome-coordinate VCF, sorted, a
                     share of it FILTER LOWQUAL, ~1% of positions repeated
  lowqual.bed        the LOWQUAL sites as 1-bp BED intervals, for
                     `seqtk seq -l0 -M` and `bedtools maskfasta -soft`
  align.tsv          varpin input 1: read, chrom, 1-based start, CIGAR
                     (S, M, I, D, N), sorted by chrom then start
  footprint.vcf      varpin input 2: CHROM is a read name, POS a 1-based
                     position on that read's footprint (its M and D bases);
                     INFO AC=1;AN=2 (het ref/alt), AC=1,1;AN=2 (het alt/alt)
                     or AC=2;AN=2 (hom), some FILTER LOWQUAL
  manifest.json      parameters, counts and byte sizes

  python3 gen_data.py --scale small --outdir DATA/bench-small [--seed 1]
"""

import argparse
import bisect
import json
import os
import random
import sys
import time

# genome bases, chromosomes (chrM comes on top), reads of align.tsv, lines
# of coords.tsv (a subset of the reads), data lines of lowqual.vcf. Reads
# and genes per megabase stay the same at every scale, so the sharing of
# variant sites between reads, and so the output per input byte, does too.
SCALES = {
    "tiny":   dict(genome=1_000_000,   nchrom=3, reads=10_000,    coords=8_000,     vcf=5_000),
    "small":  dict(genome=10_000_000,  nchrom=5, reads=100_000,   coords=70_000,    vcf=20_000),
    "medium": dict(genome=60_000_000,  nchrom=6, reads=600_000,   coords=400_000,   vcf=120_000),
    "large":  dict(genome=300_000_000, nchrom=8, reads=3_000_000, coords=2_000_000, vcf=600_000),
    # a human genome: 3.1 Gbp in 24 chromosomes and chrM
    "human":  dict(genome=3_100_000_000, nchrom=24, reads=30_000_000, coords=20_000_000,
                   vcf=6_000_000),
}

WIDTH = 60
CHRM_LEN = 16_571
LOCI_PER_MB = 12          # expressed loci per megabase; reads pile up there
SITE_EVERY = 190          # one variant site per this many bases on average
PRIVATE_RATE = 0.16       # chance that a read carries one variant of its own
FOOT_LOWQUAL = 0.08       # footprint.vcf lines with FILTER LOWQUAL
GENOME_LOWQUAL = 0.35     # lowqual.vcf lines with FILTER LOWQUAL
REPEAT_RATE = 0.01        # lowqual.vcf positions written twice

ACGT = bytes(b"ACGT"[i % 4] for i in range(256))
SWAP = {65: "CGT", 67: "AGT", 71: "ACT", 84: "ACG", 78: "ACG"}


def rng_for(seed, part):
    """An independent generator per part, so parts do not shift each other."""
    return random.Random(f"quorvel-bench/{seed}/{part}")


def chromosome_lengths(rng, genome, nchrom):
    # decreasing sizes, roughly like a mammalian karyotype
    weights = [1.0 / (1.0 + 0.11 * i) for i in range(nchrom)]
    body = genome - CHRM_LEN
    total = sum(weights)
    return [int(body * w / total) + rng.randrange(7, 59) for w in weights]


def make_genome(seed, genome, nchrom):
    rng = rng_for(seed, "genome")
    out = []
    for i, length in enumerate(chromosome_lengths(rng, genome, nchrom)):
        seq = bytearray(rng.randbytes(length).translate(ACGT))
        end_n = min(10_000, length // 100)
        seq[:end_n] = b"N" * end_n
        tail = end_n + rng.randrange(0, 700)
        seq[length - tail:] = b"N" * tail
        for _ in range(1 + length // 25_000_000):
            glen = min(int(10 ** rng.uniform(2, 4.6)), length // 60)
            g0 = rng.randrange(end_n, length - tail - glen)
            seq[g0:g0 + glen] = b"N" * glen
        out.append((f"chr{i + 1}", bytes(seq)))
    out.append(("chrM", rng.randbytes(CHRM_LEN).translate(ACGT)))
    return out


def write_fasta(path, chroms):
    with open(path, "wb") as f:
        for name, seq in chroms:
            f.write(b">%s\n" % name.encode())
            f.write(b"\n".join(seq[j:j + WIDTH] for j in range(0, len(seq), WIDTH)))
            f.write(b"\n")


def share(total, chroms):
    """Splits a count over the chromosomes by their length; sums to total."""
    glen = sum(len(s) for _, s in chroms)
    parts = [total * len(s) // glen for _, s in chroms]
    parts[0] += total - sum(parts)
    return parts


def text_pools(seed):
    """Pieces of VCF text, picked per line by random bits."""
    rng = rng_for(seed, "pools")
    qual = [f"{rng.uniform(4, 228):.2f}" for _ in range(512)]
    pre = [f"DP={rng.randrange(5, 90)};VDB={rng.random():.5f};MQSBZ={rng.uniform(-2, 2):.3f}"
           for _ in range(512)]
    post = [f"DP4={rng.randrange(40)},{rng.randrange(40)},{rng.randrange(40)},{rng.randrange(40)};"
            f"MQ={rng.randrange(15, 61)}" for _ in range(512)]
    pl = [f"{rng.randrange(15, 256)},{rng.randrange(0, 9)},{rng.randrange(15, 256)}"
          for _ in range(512)]
    return qual, pre, post, pl


HEADER_COMMON = ('##FILTER=<ID=PASS,Description="All filters passed">\n'
                 '##FILTER=<ID=LOWQUAL,Description="Low quality">\n'
                 '##INFO=<ID=DP,Number=1,Type=Integer,Description="Read depth">\n'
                 '##INFO=<ID=AC,Number=A,Type=Integer,Description="Allele count">\n'
                 '##INFO=<ID=AN,Number=1,Type=Integer,Description="Allele number">\n'
                 '##FORMAT=<ID=GT,Number=1,Type=String,Description="Genotype">\n'
                 '##FORMAT=<ID=PL,Number=G,Type=Integer,Description="Likelihoods">\n')
COLUMNS = "#CHROM\tPOS\tID\tREF\tALT\tQUAL\tFILTER\tINFO\tFORMAT\tS1\n"


def write_lowqual(od, seed, chroms, nlines, pools):
    qual, pre, post, pl = pools
    rng = rng_for(seed, "lowqual")
    rnd, bits = rng.random, rng.getrandbits
    lines = sites = 0
    with open(od("lowqual.vcf"), "w") as fv, open(od("lowqual.bed"), "w") as fb:
        fv.write("##fileformat=VCFv4.2\n" + HEADER_COMMON)
        for name, seq in chroms:
            fv.write(f"##contig=<ID={name},length={len(seq)}>\n")
        fv.write(COLUMNS)
        for (name, seq), k in zip(chroms, share(nlines, chroms)):
            vl, bl = [], []
            for x in sorted(rng.sample(range(1, len(seq) + 1), min(k, len(seq)))):
                base = seq[x - 1]
                for _ in range(2 if rnd() < REPEAT_RATE else 1):
                    r = bits(40)
                    low = rnd() < GENOME_LOWQUAL
                    hom = r & 7 == 0
                    vl.append(f"{name}\t{x}\t.\t{chr(base)}\t{SWAP[base][(r >> 3) % 3]}\t"
                              f"{qual[(r >> 5) & 511]}\t{'LOWQUAL' if low else 'PASS'}\t"
                              f"{pre[(r >> 14) & 511]};{'AC=2' if hom else 'AC=1'};AN=2;"
                              f"{post[(r >> 23) & 511]}\tGT:PL\t{'1/1' if hom else '0/1'}:"
                              f"{pl[(r >> 31) & 511]}\n")
                    lines += 1
                    if low:
                        bl.append(f"{name}\t{x - 1}\t{x}\n")
                        sites += 1
            fv.write("".join(vl))
            fb.write("".join(bl))
    return lines, sites


def read_shape(rng, s, length):
    """CIGAR, footprint blocks (1-based inclusive) and start of one read."""
    rnd = rng.random
    qlen = 150 if rnd() < 0.72 else 100
    lclip = 1 + int(rnd() * 10) if rnd() < 0.14 else 0
    rclip = 1 + int(rnd() * 10) if rnd() < 0.14 else 0
    q = qlen - lclip - rclip
    u = rnd()
    if u < 0.58:
        pieces = [q]
    elif u < 0.9:
        a = 10 + int(rnd() * (q - 20))
        pieces = [a, q - a]
    else:
        a = 10 + int(rnd() * (q - 30))
        b = 10 + int(rnd() * (q - a - 20))
        pieces = [a, b, q - a - b]
    ops, spans = [], []
    for p in pieces:
        v = rnd()
        if v < 0.04 and p > 12:               # a short insertion
            n = 1 + int(rnd() * 3)
            x = 4 + int(rnd() * (p - n - 8))
            ops.append(f"{x}M{n}I{p - n - x}M")
            spans.append(p - n)
        elif v < 0.08 and p > 12:             # a short deletion
            n = 1 + int(rnd() * 3)
            x = 4 + int(rnd() * (p - 8))
            ops.append(f"{x}M{n}D{p - x}M")
            spans.append(p + n)
        else:
            ops.append(f"{p}M")
            spans.append(p)
    introns = [int(10 ** (1.9 + rnd() * 2.2)) for _ in range(len(pieces) - 1)]
    room = length - sum(spans)
    if sum(introns) > room:                   # a short sequence (chrM): keep the read inside
        introns = [max(1, room // (2 * len(introns)))] * len(introns)
    total = sum(spans) + sum(introns)
    s = max(1, min(s, length - total + 1))
    cigar = [f"{lclip}S"] if lclip else []
    blocks = []
    cur = s
    for k, sp in enumerate(spans):
        if k:
            cigar.append(f"{introns[k - 1]}N")
            cur += introns[k - 1]
        cigar.append(ops[k])
        blocks.append((cur, cur + sp - 1))
        cur += sp
    if rclip:
        cigar.append(f"{rclip}S")
    return s, "".join(cigar), blocks


def write_reads(od, seed, chroms, nreads, ncoords, pools):
    qual, pre, post, pl = pools
    rng = rng_for(seed, "reads")
    rnd, bits = rng.random, rng.getrandbits
    c = dict(align_lines=0, coords_lines=0, regions_lines=0, footprint_vcf_lines=0,
             refalt_kept=0, altalt_kept=0)
    files = {n: open(od(n), "w") for n in
             ("align.tsv", "coords.tsv", "footprints.bed12", "regions.txt", "footprint.vcf")}
    files["footprint.vcf"].write("##fileformat=VCFv4.2\n" + HEADER_COMMON + COLUMNS)
    idx = 0
    for (name, seq), nr in zip(chroms, share(nreads, chroms)):
        length = len(seq)
        if nr == 0:
            continue
        # expressed loci: start, span and a skewed weight
        nl = max(1, round(length / 1e6 * LOCI_PER_MB))
        loci = []
        for _ in range(nl):
            span = min(int(10 ** rng.uniform(3.3, 4.5)), length // 3)
            loci.append((rng.randrange(1, length - span), span))
        weights = [rng.paretovariate(1.6) for _ in range(nl)]
        starts = sorted(l0 + int(rnd() * sp)
                        for l0, sp in rng.choices(loci, weights=weights, k=nr))
        # variant sites of this chromosome: position, kind byte, allele byte
        ns = max(1, length // SITE_EVERY)
        sites = sorted(rng.sample(range(1, length + 1), ns))
        kinds = rng.randbytes(ns)
        alts = rng.randbytes(ns)
        al, co, bed, reg, vcf = [], [], [], [], []
        for s0 in starts:
            s, cigar, blocks = read_shape(rng, s0, length)
            rname = f"QV{seed}.{idx + 1}"
            al.append(f"{rname}\t{name}\t{s}\t{cigar}\n")
            if (idx + 1) * ncoords // nreads != idx * ncoords // nreads:
                e = blocks[-1][1]
                co.append(f"{rname}\t{name}\t{s}\t{cigar}\t"
                          + "|".join(f"{b0}_{b1}" for b0, b1 in blocks) + "\n")
                bed.append(f"{name}\t{s - 1}\t{e}\t{rname}\t0\t+\t{s - 1}\t{e}\t0\t{len(blocks)}\t"
                           + "".join(f"{b1 - b0 + 1}," for b0, b1 in blocks) + "\t"
                           + "".join(f"{b0 - s}," for b0, _ in blocks) + "\n")
                reg.extend(f"{name}:{b0}-{b1}\n" for b0, b1 in blocks)
            idx += 1
            # the read's variants: (footprint position, chromosome position, site)
            found = []
            before = 0
            for b0, b1 in blocks:
                i = bisect.bisect_left(sites, b0)
                while i < ns and sites[i] <= b1:
                    found.append((before + sites[i] - b0 + 1, sites[i], i))
                    i += 1
                before += b1 - b0 + 1
            if rnd() < PRIVATE_RATE:
                fp = 1 + int(rnd() * before)
                at = 0
                for b0, b1 in blocks:
                    if fp <= at + b1 - b0 + 1:
                        found.append((fp, b0 + fp - at - 1, -1))
                        break
                    at += b1 - b0 + 1
                found.sort()
            for fp, x, si in found:
                base = seq[x - 1]
                r = bits(40)
                kind, ab = (kinds[si], alts[si]) if si >= 0 else (0, r & 255)
                other = SWAP[base]
                low = rnd() < FOOT_LOWQUAL
                if kind < 205:                      # het ref/alt
                    if ab >= 240 and x < length:    # a 1-base deletion now and then
                        ref, alt = chr(base) + chr(seq[x]), chr(base)
                    else:
                        ref, alt = chr(base), other[ab % 3]
                    info, gt = "AC=1;AN=2", "0/1"
                    c["refalt_kept"] += not low
                elif kind < 216:                    # het alt/alt
                    j = ab % 3
                    ref, alt = chr(base), other[j] + "," + other[(j + 1) % 3]
                    info, gt = "AC=1,1;AN=2", "1/2"
                    c["altalt_kept"] += not low
                else:                               # homozygous
                    ref, alt = chr(base), other[ab % 3]
                    info, gt = "AC=2;AN=2", "1/1"
                vcf.append(f"{rname}\t{fp}\t.\t{ref}\t{alt}\t{qual[(r >> 8) & 511]}\t"
                           f"{'LOWQUAL' if low else 'PASS'}\t{pre[(r >> 17) & 511]};{info};"
                           f"{post[(r >> 26) & 511]}\tGT:PL\t{gt}:{pl[(r >> 31) & 511]}\n")
        for fname, part in (("align.tsv", al), ("coords.tsv", co), ("footprints.bed12", bed),
                            ("regions.txt", reg), ("footprint.vcf", vcf)):
            files[fname].write("".join(part))
        c["align_lines"] += len(al)
        c["coords_lines"] += len(co)
        c["regions_lines"] += len(reg)
        c["footprint_vcf_lines"] += len(vcf)
    for f in files.values():
        f.close()
    return c


FILES = ["genome.fa", "coords.tsv", "footprints.bed12", "regions.txt", "lowqual.vcf",
         "lowqual.bed", "align.tsv", "footprint.vcf"]


def main():
    ap = argparse.ArgumentParser(description="Deterministic benchmark data for the Quorvel tools.")
    ap.add_argument("--outdir", required=True)
    ap.add_argument("--scale", default="small", choices=list(SCALES))
    ap.add_argument("--seed", type=int, default=1)
    ap.add_argument("--genome-bp", type=int, help="override the genome size")
    ap.add_argument("--reads", type=int, help="override the reads of align.tsv")
    ap.add_argument("--coords", type=int, help="override the lines of coords.tsv")
    ap.add_argument("--vcf-lines", type=int, help="override the data lines of lowqual.vcf")
    a = ap.parse_args()

    p = dict(SCALES[a.scale])
    for key, val in (("genome", a.genome_bp), ("reads", a.reads), ("coords", a.coords),
                     ("vcf", a.vcf_lines)):
        if val is not None:
            p[key] = val
    if p["genome"] < 200_000 * p["nchrom"]:
        sys.exit("gen_data.py: the genome is too small for its chromosomes")
    p["coords"] = min(p["coords"], p["reads"])
    os.makedirs(a.outdir, exist_ok=True)
    od = lambda n: os.path.join(a.outdir, n)
    t0 = time.time()
    log = lambda m: print(f"[{time.time() - t0:6.1f} s] {m}", file=sys.stderr, flush=True)

    chroms = make_genome(a.seed, p["genome"], p["nchrom"])
    write_fasta(od("genome.fa"), chroms)
    log("genome.fa")
    pools = text_pools(a.seed)
    lq_lines, lq_sites = write_lowqual(od, a.seed, chroms, p["vcf"], pools)
    log("lowqual.vcf, lowqual.bed")
    counts = write_reads(od, a.seed, chroms, p["reads"], p["coords"], pools)
    log("align.tsv, coords.tsv, footprints.bed12, regions.txt, footprint.vcf")
    counts.update(lowqual_vcf_lines=lq_lines, lowqual_sites=lq_sites,
                  chromosomes={n: len(s) for n, s in chroms})
    sizes = {f: os.path.getsize(od(f)) for f in FILES}
    with open(od("manifest.json"), "w") as f:
        json.dump(dict(generator="quorvel bench/gen_data.py", scale=a.scale, seed=a.seed,
                       params=p, width=WIDTH, sizes=sizes, counts=counts), f, indent=1)
        f.write("\n")
    print(f"wrote {a.outdir} (scale {a.scale}, seed {a.seed}) in {time.time() - t0:.1f} s")
    for fname in FILES:
        print(f"  {fname:<18} {sizes[fname] / 1e6:9.1f} MB")
    for k, v in counts.items():
        if k != "chromosomes":
            print(f"  {k:<20} {v}")


if __name__ == "__main__":
    main()
