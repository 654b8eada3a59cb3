#!/usr/bin/env bash
# A binary file of the field given where the other kind belongs is an open
# failure that names what it is, never a reading of its bytes as text: a
# BAM or CRAM file as varpin's or dimcase's VCF, a BCF file (compressed or
# stored plain) as varpin's alignment table or fragpull's coordinates. At
# one and four threads, from a file and from a pipe: the open-failure line
# last on standard output, "<tool>: <path>: a BAM file, not a VCF or BCF
# file" (and so on) last on standard error, status 1, no varpin table.
# Usage: wrong_kinds.sh BINDIR
set -u
bin=$(cd "$1" && pwd)
root=$(cd "$(dirname "$0")/../.." && pwd)
. "$root/tests/scripts/lib.bash"
for t in samtools bcftools; do
  command -v $t > /dev/null || { echo "skip: $t is not installed"; exit 77; }
done
fx=$root/tests/native

cp "$root/examples/pipeline/ref.fa" ref.fa
samtools view --no-PG -b -o reads.bam "$fx/reads.sam" 2> /dev/null
samtools view --no-PG -C -T ref.fa -o reads.cram "$fx/reads.sam" 2> /dev/null
bcftools view --no-version -Ob -o calls.bcf "$fx/calls.vcf"
bcftools view --no-version -Ou -o calls.ubcf "$fx/calls.vcf"
printf 'r1\tchr1\t10\t20M\n' > align.tsv
cp "$fx/footprint.vcf" footprint.vcf
cp "$fx/calls.vcf" calls.vcf
printf 'r1\tchr1\t+\t.\t2_12\n' > coords.tsv

notVcf="file, not a VCF or BCF file"
# tool | input 1 | input 2 | which is wrong | its cause
cases=(
  "varpin|align.tsv|reads.bam|2|a BAM $notVcf"
  "varpin|align.tsv|reads.cram|2|a CRAM $notVcf"
  "dimcase|reads.bam|ref.fa|1|a BAM $notVcf"
  "dimcase|reads.cram|ref.fa|1|a CRAM $notVcf"
  "varpin|calls.bcf|footprint.vcf|1|a BCF file, not an alignment table, SAM, BAM or CRAM file"
  "varpin|calls.ubcf|footprint.vcf|1|a BCF file, not an alignment table, SAM, BAM or CRAM file"
  "fragpull|ref.fa|calls.bcf|2|a BCF file, not a coordinate file, SAM, BAM or CRAM file"
  "fragpull|ref.fa|calls.ubcf|2|a BCF file, not a coordinate file, SAM, BAM or CRAM file"
)
for entry in "${cases[@]}"; do
  IFS='|' read -r tool a b k cause <<< "$entry"
  wrong=$a; [ $k = 2 ] && wrong=$b
  for threads in 1 4; do
    for how in file pipe; do
      what="$tool $a $b, -@ $threads, $how"
      d=$tool-$a-$b-$threads-$how
      mkdir -p "$d"
      path=$wrong
      (
        cd "$d" || exit 1
        cp ../ref.fa ../align.tsv ../footprint.vcf ../calls.vcf ../coords.tsv "../$wrong" .
        if [ $how = file ]; then
          "$bin/$tool" -@ $threads "$a" "$b"
        elif [ $k = 1 ]; then
          "$bin/$tool" -@ $threads - "$b" < <(cat "$a")
        else
          "$bin/$tool" -@ $threads "$a" - < <(cat "$b")
        fi > out 2> err
        echo $? > status
      )
      [ $how = pipe ] && path=-
      [ "$(cat "$d/status")" = 1 ] && ok || bad "$what: status $(cat "$d/status")"
      [ "$(tail -n 1 "$d/out")" = "Error happened in opening $path" ] && ok ||
        bad "$what: stdout '$(tail -n 2 "$d/out")'"
      [ "$(tail -n 1 "$d/err")" = "$tool: $path: $cause" ] && ok ||
        bad "$what: stderr '$(tail -n 2 "$d/err")'"
      [ ! -e "$d/chr_index_SNP.txt" ] && ok || bad "$what: a table was written"
    done
  done
done

# Each file where it belongs still opens.
run_in bam-ok varpin "$work/reads.bam" "$work/footprint.vcf"
run_in bcf-ok dimcase "$work/calls.bcf" "$work/ref.fa"
! grep -q 'Error happened' bam-ok/out && ok || bad "varpin on a BAM table fails"
! grep -q 'Error happened' bcf-ok/out && ok || bad "dimcase on a BCF fails"

echo "wrong kinds: $pass passed, $fail failed"
[ $fail -eq 0 ]
