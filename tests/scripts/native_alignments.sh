#!/usr/bin/env bash
# native_alignments.sh BINDIR: varpin and fragpull read SAM, BAM and CRAM
# directly, with the results of their text inputs.
#
# The fixture tests/native/reads.sam has paired reads, secondary and
# supplementary records, unmapped reads, =/X, N and D operations, soft and
# hard clips. From it the test makes a BAM, a CRAM (with the example
# reference) and a bgzipped SAM, and for each of them (and the BAM from a
# pipe) compares
#   varpin on the file   with varpin on the table that man/varpin.1's
#                        command (samtools view -F 0x904 | awk -f
#                        examples/pipeline/tables.awk) makes from it; the
#                        command is taken from the manual page, so the page
#                        is what is tested, and the table keeps the =/X
#                        operations, which varpin walks as M;
#   fragpull on the file with fragpull on that same table (man/fragpull.1
#                        shows the same command);
# and fragpull on a BAM with `bedtools bamtobed -bed12 | bedtools getfasta
# -split -nameOnly` where the two do the same job (primary records, no two
# N operations in a row: there bedtools writes an empty block that its
# getfasta refuses). The CRAM's reference: from REF_PATH for varpin, the
# FASTA argument for fragpull; a missing or wrong one is an open failure,
# no index is written beside it, nothing is fetched over the network.
# Exit 77 (skip) without the programs or the field's tools.
set -u
bin=$(cd "$1" && pwd)
root=$(cd "$(dirname "$0")/../.." && pwd)
for tool in varpin fragpull; do
  [ -x "$bin/$tool" ] || { echo "skip: $tool is not built"; exit 77; }
done
for t in samtools bedtools bgzip; do
  command -v "$t" > /dev/null || { echo "skip: $t is not installed"; exit 77; }
done
. "$root/tests/scripts/lib.bash"
unset REF_PATH REF_CACHE
export TMPDIR=$work/tmp
mkdir -p "$TMPDIR"

# manpage_command PAGE NAME: the command between the page's markers, as a
# shell reads it.
manpage_command() {
  sed -n "/^\.\\\\\" $2 command: begin/,/^\.\\\\\" $2 command: end/p" "$1" |
    sed -n '/^\.nf/,/^\.fi/p' | sed '1d;$d' | sed 's/\\e/\\/g; s/\\-/-/g'
}
table_cmd=$(manpage_command "$root/man/varpin.1" table)
coord_cmd=$(manpage_command "$root/man/fragpull.1" coordinate)
[ -n "$table_cmd" ] && [ -n "$coord_cmd" ] || { echo "FAIL: commands not found in the manual pages"; exit 1; }
# One recipe: both pages show the same command, with the installed awk
# program, run here from the source tree.
[ "$table_cmd" = "$coord_cmd" ] && ok || bad "the manual pages show different table commands"
table_cmd=${table_cmd//\/usr\/share\/doc\/quorvel\/examples\/pipeline\//$root/examples/pipeline/}

# Files to make the inputs with (samtools writes ref.fa.fai here), and the
# FASTA the programs get, which must stay alone in its directory.
cp "$root/examples/pipeline/ref.fa" ref.fa
mkdir fasta && cp ref.fa fasta/ref.fa
cp "$root/tests/native/reads.sam" "$root/tests/native/footprint.vcf" .
samtools view -b -o reads.bam reads.sam 2> /dev/null
samtools view -C -T ref.fa -o reads.cram reads.sam 2> /dev/null
bgzip -c reads.sam > reads.sam.bgz
# The references under their MD5 names, for REF_PATH.
mkdir md5
for name in chr1 chr2; do
  samtools faidx ref.fa "$name" | tail -n +2 | tr -d '\n' | tr a-z A-Z > md5/seq
  mv md5/seq "md5/$(md5sum < md5/seq | cut -d' ' -f1)"
done
export REF_PATH=$work/md5/%s

# table FILE: writes FILE.tsv, the table of both tools.
table() {
  local cmd=${table_cmd//reads.bam/$1}
  bash -c "${cmd//table.tsv/$1.tsv}" 2> /dev/null
}


for f in reads.sam reads.sam.bgz reads.bam reads.cram; do
  table "$f"
  run_in "v-$f" varpin "$work/$f" "$work/footprint.vcf"
  run_in "v-$f-table" varpin "$work/$f.tsv" "$work/footprint.vcf"
  same_runs "varpin on $f" "v-$f" "v-$f-table"
  run_in "f-$f" fragpull "$work/fasta/ref.fa" "$work/$f"
  run_in "f-$f-table" fragpull "$work/fasta/ref.fa" "$work/$f.tsv"
  same_runs "fragpull on $f" "f-$f" "f-$f-table"
done
# The table keeps the fixture's =/X operations and names its mates; the
# awk program on the SAM text itself (no samtools) makes the same table.
grep -q $'\t15=2X13=\t' reads.bam.tsv && grep -q $'^p2/1\t.*=1X4=\t' reads.bam.tsv && ok ||
  bad "the table lost the =/X operations or the mate names: $(cut -f1,4 reads.bam.tsv | tr '\n' ' ')"
awk -f "$root/examples/pipeline/tables.awk" reads.sam > text.tsv
cmp -s text.tsv reads.bam.tsv && ok || bad "tables.awk on SAM text differs from samtools view -F 0x904 | awk"
# The same records with every =/X written as M: the same sites.
awk -F '\t' -v OFS='\t' '{ c = $4; gsub(/=/, "M", c); gsub(/X/, "M", c); $4 = c; print }' \
  reads.bam.tsv > m.tsv
run_in v-m varpin "$work/m.tsv" "$work/footprint.vcf"
same_runs "varpin on =/X written as M" v-reads.bam-table v-m
# The runs did something: every mate and read of the fixture that varpin
# should place is placed, and nothing was skipped.
[ "$(cat v-reads.bam/status)" = 0 ] && [ "$(wc -l < v-reads.bam/chr_index_SNP.txt)" -ge 10 ] &&
  grep -q 'p1/2' reads.bam.tsv && [ "$(grep -c . f-reads.bam/out)" = 24 ] ||
  bad "the alignment runs did not do the whole job (kept in $work)"
ls fasta | cmp -s - <(echo ref.fa) || bad "a file was written beside the CRAM reference: $(ls fasta)"
[ -z "$(ls "$TMPDIR")" ] || bad "the reference's scratch index was left in TMPDIR: $(ls "$TMPDIR")"

# From a pipe: the same results.
mkdir p-varpin p-fragpull
(cd p-varpin && cat "$work/reads.bam" | "$bin/varpin" /dev/stdin "$work/footprint.vcf" > out 2> err; echo $? > status)
same_runs "varpin on a BAM from a pipe" p-varpin v-reads.bam-table no-stderr
(cd p-fragpull && cat "$work/reads.cram" | "$bin/fragpull" "$work/fasta/ref.fa" /dev/stdin > out 2> err; echo $? > status)
same_runs "fragpull on a CRAM from a pipe" p-fragpull f-reads.bam-table no-stderr

# Against bedtools, on the primary records without two N operations in a row.
awk -F '\t' '/^@/ || $6 !~ /N[0-9]+N/' reads.sam | samtools view -b -F 0x904 -o coincide.bam - 2> /dev/null
bedtools bamtobed -bed12 -i coincide.bam |
  bedtools getfasta -split -nameOnly -fi ref.fa -bed stdin > coincide.bedtools 2> /dev/null
run_in f-coincide fragpull "$work/fasta/ref.fa" "$work/coincide.bam"
if cmp -s f-coincide/out coincide.bedtools && [ -s coincide.bedtools ]; then ok; else
  bad "fragpull on a BAM differs from bamtobed -bed12 | getfasta -split"; diff f-coincide/out coincide.bedtools | head
fi

# CRAM references. Made against mk/ref.fa, which the header's UR tags name.
mkdir mk && cp ref.fa mk/ref.fa
samtools view -C -T mk/ref.fa -o ur.cram reads.sam 2> /dev/null
rm -f mk/ref.fa.fai
cramfail() {  # WHAT DIR: an open failure of the CRAM argument, with a reason
  local path=$3
  if [ "$(cat "$2/out")" = "Error happened in opening $path" ] && [ "$(cat "$2/status")" = 1 ] &&
     [ "$(wc -l < "$2/err")" = 1 ] && grep -q "^$4: $path: " "$2/err"; then ok; else
    bad "$1: no open failure with its reason ($2: $(cat "$2/out" "$2/err"))"
  fi
}
(unset REF_PATH; run_in c-none varpin "$work/ur.cram" "$work/footprint.vcf")
cramfail "varpin on a CRAM without its reference" c-none "$work/ur.cram" varpin
ls mk | cmp -s - <(echo ref.fa) || bad "an index was written beside the file of the UR tags: $(ls mk)"
(unset REF_PATH; export REF_CACHE=$work/md5/%s; run_in c-cache varpin "$work/ur.cram" "$work/footprint.vcf")
same_runs "varpin on a CRAM whose reference is in REF_CACHE" c-cache v-reads.cram-table
(unset REF_PATH; run_in c-option varpin -T "$work/fasta/ref.fa" "$work/ur.cram" "$work/footprint.vcf")
same_runs "varpin on a CRAM with its reference given by -T" c-option v-reads.cram-table
[ ! -e "$work/fasta/ref.fa.fai" ] && ok || bad "varpin -T wrote an index beside the reference"
printf '>chr1\n%s\n>chr2\n%s\n' "$(printf 'ACGT%.0s' $(seq 135))" "$(printf 'TTGCA%.0s' $(seq 50))" > wrong.fa
run_in c-wrong fragpull "$work/wrong.fa" "$work/reads.cram"
cramfail "fragpull on a CRAM with a wrong reference" c-wrong "$work/reads.cram" fragpull
run_in c-missing fragpull "$work/none.fa" "$work/reads.cram"
if [ "$(cat c-missing/out)" = "Error happened in opening $work/none.fa" ]; then ok; else
  bad "fragpull with a missing FASTA: $(cat c-missing/out)"; fi
# No address in REF_PATH is tried: with an address first and the files
# second the run succeeds, and no connection is made.
if command -v strace > /dev/null && strace -f -o /dev/null true 2> /dev/null; then
  (export REF_PATH="https://example.invalid/%s:$work/md5/%s"
   cd "$work" && strace -f -e trace=connect,socket -o trace "$bin/varpin" ur.cram footprint.vcf > net.out 2>&1)
  if ! grep -q 'AF_INET' trace && cmp -s chr_index_SNP.txt v-reads.cram-table/chr_index_SNP.txt; then ok; else
    bad "a URL in REF_PATH: a connection attempt or a wrong result ($(grep -c AF_INET trace) calls)"
  fi
fi

# A SAM record line that htslib rejects is a warning with its line number;
# the others are read, with the output of the text table of the good lines.
cp "$root/tests/native/bad.sam" .
run_in s-bad varpin "$work/bad.sam" "$work/footprint.vcf"
printf 'g1\tchr1\t10\t20M\ng2\tchr2\t30\t5S10M\n' > good.tsv
run_in s-good varpin "$work/good.tsv" "$work/footprint.vcf"
lines=$(sed -n "s|^varpin: $work/bad.sam:\([0-9]*\): .*|\1|p" s-bad/err | tr '\n' ' ')
if [ "$lines" = "5 6 7 8 9 " ] && [ "$(cat s-bad/status)" = 1 ] && cmp -s s-bad/out s-good/out &&
   cmp -s s-bad/chr_index_SNP.txt s-good/chr_index_SNP.txt; then ok; else
  bad "rejected SAM lines: warnings on lines '$lines', status $(cat s-bad/status)"; cat s-bad/err
fi

# The warnings about rejected SAM lines and fragpull's own ones come in line
# order: chrZ is in the header but not in the FASTA.
printf '@SQ\tSN:chr1\tLN:540\n@SQ\tSN:chrZ\tLN:100\n' > order.sam
printf 'z1\t0\tchrZ\t1\t60\t5M\t*\t0\t0\t*\t*\nbad\t0\tchr1\n' >> order.sam
printf 'z2\t0\tchrZ\t1\t60\t5M\t*\t0\t0\t*\t*\nbad\tx\tchr1\t1\t60\t5M\t*\t0\t0\t*\t*\n' >> order.sam
printf 'ok\t0\tchr1\t1\t60\t5M\t*\t0\t0\t*\t*\n' >> order.sam
run_in s-order fragpull "$work/fasta/ref.fa" "$work/order.sam"
lines=$(sed -n "s|^fragpull: $work/order.sam:\([0-9]*\): .*|\1|p" s-order/err | tr '\n' ' ')
if [ "$lines" = "3 4 5 6 " ] && [ "$(grep -c '>' s-order/out)" = 1 ]; then ok; else
  bad "warnings out of line order: '$lines'"; cat s-order/err
fi

echo "native_alignments: $pass passed, $fail failed"
[ "$fail" -eq 0 ]
