#!/usr/bin/env bash
# footprint_calls.sh BINDIR: the footprint VCF made as docs/pipeline.md
# shows, with the field's tools: a sample of two haplotypes (six
# heterozygous SNPs), its reads placed on every footprint they overlap
# (examples/pipeline/footprint_reads.awk), called with bcftools mpileup |
# call. varpin then gets AC=1;AN=2 calls and finds every SNP with its two
# alleles; each read on its own footprint alone (depth 1) gives only AC=2
# calls and an empty table. Also the depth a heterozygous call needs, as
# the docs state it, and the placed reads' CIGARs against samtools calmd.
set -u
bin=$(cd "$1" && pwd)
here=$(cd "$(dirname "$0")" && pwd)
lift=$here/../../examples/pipeline/footprint_reads.awk
for t in samtools bcftools; do
  command -v $t > /dev/null || { echo "skip: $t is not installed"; exit 77; }
done
. "$here/lib.bash"

# ref.fa: chr1 of 3000 bases; reads.sam: 100-base reads every `step` bases,
# from haplotype 1 (the SNPs, in snps.tsv) and the reference in turn; every
# fifth read with a deletion, an insertion or a soft clip.
simulate() {
  awk -v step="$1" 'BEGIN {
    srand(11); n = 3000; split("A C G T", b, " ")
    for (i = 1; i <= n; i++) ref[i] = b[int(rand() * 4) + 1]
    split("400 900 1400 1401 2100 2600", snp, " ")
    for (i = 1; i <= n; i++) hap[i] = ref[i]
    for (k = 1; k <= 6; k++) {
      p = snp[k]; hap[p] = ref[p] == "A" ? "G" : ref[p] == "G" ? "A" : ref[p] == "C" ? "T" : "C"
      printf "chr1_%d\t%s,%s\n", p, ref[p], hap[p] > "snps.tsv"
    }
    s = ""; for (i = 1; i <= n; i++) s = s ref[i]
    print ">chr1" > "ref.fa"
    for (i = 1; i <= n; i += 60) print substr(s, i, 60) > "ref.fa"
    print "@HD\tVN:1.6\tSO:unsorted\n@SQ\tSN:chr1\tLN:" n > "reads.sam"
    for (r = 0; 1 + r * step + 110 <= n; r++) {
      st = 1 + r * step; x = ""; kind = r % 10
      for (i = st; i < st + 105; i++) x = x (r % 2 ? hap[i] : ref[i])
      if (kind == 4) { seq = substr(x, 1, 50) substr(x, 53, 50); cigar = "50M2D50M" }
      else if (kind == 8) { seq = substr(x, 1, 40) "TTT" substr(x, 41, 57); cigar = "40M3I57M" }
      else if (kind == 6) { seq = "GGGGG" substr(x, 1, 95); cigar = "5S95M" }
      else { seq = substr(x, 1, 100); cigar = "100M" }
      q = ""; for (i = 0; i < length(seq); i++) q = q "I"
      printf "q%04d\t0\tchr1\t%d\t60\t%s\t*\t0\t0\t%s\t%s\n", r, st, cigar, seq, q > "reads.sam"
    }
  }'
}

# call DIR [own]: the recipe, in DIR; calls.vcf and chr_index_SNP.txt.
call() {
  (
    cd "$1" || exit 1
    samtools sort -o reads.bam reads.sam 2> /dev/null && samtools index reads.bam || exit 1
    "$bin/fragpull" ref.fa reads.bam > footprints.fa && samtools faidx footprints.fa || exit 1
    samtools view -F 0x904 reads.bam | awk -v own="${2:-0}" -f "$lift" > placed.sam
    samtools view -b -t footprints.fa.fai placed.sam 2> placed.err |
      samtools sort -o on_footprints.bam - 2>> placed.err || exit 1
    bcftools mpileup -B -f footprints.fa on_footprints.bam 2> /dev/null |
      bcftools call -mv -Ov -o calls.vcf 2> /dev/null || exit 1
    "$bin/varpin" reads.bam calls.vcf > varpin.out 2> varpin.err
  )
}

# Depth 5 at every base (a read every 20 bases), both alleles at every SNP.
mkdir d5 && (cd d5 && simulate 20)
call d5 && ok || bad "depth 5: the recipe failed: $(cat d5/placed.err d5/varpin.err 2> /dev/null)"
[ -s d5/placed.err ] && bad "depth 5: samtools on the placed reads: $(head -3 d5/placed.err)" || ok
cmp -s d5/chr_index_SNP.txt d5/snps.tsv && ok ||
  bad "depth 5: varpin's table is not the six SNPs: $(head -c 300 d5/chr_index_SNP.txt)"
kinds=$(grep -v '^#' d5/calls.vcf | grep -o 'AC=[0-9,]*;AN=2' | sort -u | tr '\n' ' ')
[ "$kinds" = "AC=1;AN=2 " ] && ok || bad "depth 5: calls other than AC=1;AN=2: $kinds"
"$bin/varpin" --parse-vcf -o parsed.txt d5/reads.bam d5/calls.vcf > /dev/null 2>&1 &&
  cmp -s parsed.txt d5/chr_index_SNP.txt && ok || bad "depth 5: --parse-vcf differs"

# Each read placed on its own footprint (in the footprint's coordinates,
# the same CIGAR): the mismatches samtools calmd counts are the read's own.
nm() { samtools calmd -e "$1" "$2" 2> /dev/null | grep -o 'NM:i:[0-9]*' | sort | uniq -c; }
mkdir own && (cd own && simulate 20)
call own 1 && ok || bad "own footprints: the recipe failed"
(cd own && samtools view -b -t footprints.fa.fai placed.sam 2> /dev/null > placed.bam)
[ "$(nm own/reads.bam own/ref.fa)" = "$(nm own/placed.bam own/footprints.fa)" ] && ok ||
  bad "own footprints: the placed reads' mismatches differ from the reads'"
# Depth 1: a footprint's one read holds one allele, so every call is AC=2
# (1/1) and varpin keeps none.
kinds=$(grep -v '^#' own/calls.vcf | grep -o 'AC=[0-9,]*;AN=2' | sort -u | tr '\n' ' ')
[ "$kinds" = "AC=2;AN=2 " ] && ok || bad "own footprints: calls other than AC=2: $kinds"
[ -e own/chr_index_SNP.txt ] && [ ! -s own/chr_index_SNP.txt ] && ok ||
  bad "own footprints: varpin's table is not empty"

# The depth a heterozygous call needs: one footprint, `depth` reads of which
# `alt` carry the SNP, all at base quality 40 (I) and mapping quality 60.
awk 'BEGIN { srand(3); split("A C G T", b, " "); s = ""
             for (i = 0; i < 100; i++) s = s b[int(rand() * 4) + 1]; print ">f\n" s }' > f.fa
samtools faidx f.fa
seq=$(sed -n 2p f.fa)
alt=G; [ "${seq:49:1}" = G ] && alt=A
qual=$(printf 'I%.0s' $(seq 100))
genotype() {
  {
    printf '@SQ\tSN:f\tLN:100\n'
    for i in $(seq "$1"); do
      s=$seq; [ "$i" -le "$2" ] && s=${seq:0:49}$alt${seq:50}
      printf 'x%d\t0\tf\t1\t60\t100M\t*\t0\t0\t%s\t%s\n' "$i" "$s" "$qual"
    done
  } | samtools view -b -o g.bam - 2> /dev/null
  bcftools mpileup -B -f f.fa g.bam 2> /dev/null | bcftools call -m 2> /dev/null |
    awk -F '\t' '!/^#/ && $2 == 50 { split($10, g, ":"); print g[1] }'
}
while read -r depth alts want; do
  got=$(genotype "$depth" "$alts")
  [ "$got" = "$want" ] && ok || bad "depth $depth, $alts alt reads: $got, want $want"
done << 'EOF'
1 1 1/1
2 1 0/1
3 1 0/0
3 2 0/1
4 2 0/1
8 2 0/1
8 7 0/1
16 2 0/0
16 3 0/1
EOF

echo "footprint_calls: $pass passed, $fail failed"
[ "$fail" -eq 0 ]
