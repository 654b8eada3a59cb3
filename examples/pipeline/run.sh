#!/usr/bin/env bash
# run.sh BINDIR [OUTDIR]
#
# The whole workflow on the bundled data, one step per tool:
#   reads.sam --samtools--> reads.bam;  reads.sam --awk--> align.tsv
#   ref.fa + reads.bam --fragpull--> footprints.fa    (the reads' footprints)
#   reads.bam + footprint.vcf --varpin--> chr_index_SNP.txt
#   (without samtools: align.tsv, the one table for both, in place of reads.bam)
#   calls.vcf + ref.fa --dimcase--> masked.fa         (LOWQUAL sites soft-masked)
# BINDIR holds the built programs (or use the installed ones: run.sh /usr/bin).
# OUTDIR (default: pipeline-out in the working directory) receives every
# file, and each tool's standard output and exit status in <tool>.log.
set -euo pipefail

if [ $# -lt 1 ]; then
  echo "usage: $0 BINDIR [OUTDIR]" >&2
  exit 2
fi
bin=$(cd "$1" && pwd)
here=$(cd "$(dirname "$0")" && pwd)
out=${2:-pipeline-out}
mkdir -p "$out"
out=$(cd "$out" && pwd)

# fragpull and varpin read the BAM file itself, as an aligner writes it
# (made here from the SAM text); the table below is the second way.
if [ -z "${QUORVEL_NO_SAMTOOLS:-}" ] && command -v samtools > /dev/null 2>&1; then
  records() { samtools view -F 0x904 "$1"; }
  samtools view -b -o "$out/reads.bam" "$here/reads.sam"
  alignments=reads.bam coordinates=reads.bam
else
  # tables.awk reads SAM text itself, header and all, with the same result.
  records() { cat "$1"; }
  alignments=align.tsv coordinates=align.tsv
fi

# 1-2. One table for both tools (tables.awk): read name, chromosome, 1-based
#    start, CIGAR (varpin's alignment table) and the footprint, "start_end"
#    regions between N skips joined by "|" (fragpull's coordinate file).
records "$here/reads.sam" | awk -f "$here/tables.awk" > "$out/align.tsv"

# Each tool runs in OUTDIR (varpin writes chr_index_SNP.txt there); its
# standard output goes to the result file or to <tool>.log, and the log
# ends with the exit status.
step() {
  local tool=$1 stdout=$2
  shift 2
  local status=0
  (cd "$out" && "$bin/$tool" "$@" > "$stdout") || status=$?
  echo "exit status $status" >> "$out/$tool.log"
  return "$status"
}

# 3. fragpull cuts each read's footprint out of the reference.
: > "$out/fragpull.log"
step fragpull footprints.fa "$here/ref.fa" "$coordinates"

# 4. varpin places the footprint variants (VCF CHROM = read name, POS on the
#    footprint) on the chromosomes and writes chr_index_SNP.txt.
: > "$out/varpin.log"
step varpin varpin.log "$alignments" "$here/footprint.vcf"

# 5. dimcase soft-masks the LOWQUAL calls of a reference-coordinate VCF.
: > "$out/dimcase.log"
step dimcase masked.fa "$here/calls.vcf" "$here/ref.fa"

echo "pipeline done: results in $out"
