#!/usr/bin/env bash
# native_damaged.sh BINDIR: a BAM, CRAM or BCF file that is cut short
# (inside its data, or just before its end-of-file marker) or corrupt is a
# read failure: "Error happened in reading <path>" as the last line of
# standard output, one line "<program>: <path>: <reason>" on standard error,
# exit status 1, and varpin leaves no result file. Exit 77 (skip) without
# the programs or the field's tools.
set -u
bin=$(cd "$1" && pwd)
root=$(cd "$(dirname "$0")/../.." && pwd)
for tool in varpin fragpull dimcase; do
  [ -x "$bin/$tool" ] || { echo "skip: $tool is not built"; exit 77; }
done
for t in samtools bcftools; do
  command -v "$t" > /dev/null || { echo "skip: $t is not installed"; exit 77; }
done
. "$root/tests/scripts/lib.bash"
fx=$root/tests/native
cp "$root/examples/pipeline/ref.fa" ref.fa
cp "$fx/footprint.vcf" "$fx/calls.vcf" .
samtools view -b -o reads.bam "$fx/reads.sam" 2> /dev/null
samtools view -C -T ref.fa -o reads.cram "$fx/reads.sam" 2> /dev/null
bcftools view --no-version -Ob -o calls.bcf calls.vcf
bcftools view --no-version -Ob -o footprint.bcf footprint.vcf

# damage MODE SRC DEST: cut at 60 % of the bytes, cut the end-of-file
# marker (28 bytes of BGZF, 38 of CRAM 3) or flip one byte at 40 % (BGZF's
# CRC finds it).
damage() {
  local n
  n=$(wc -c < "$2")
  case $1 in
    cut) head -c $((n * 6 / 10)) "$2" > "$3" ;;
    noeof) head -c $((n - $4)) "$2" > "$3" ;;
    flip)
      cp "$2" "$3"
      printf '\x55' | dd of="$3" bs=1 seek=$((n * 4 / 10)) conv=notrunc status=none
      ;;
  esac
}

# check WHAT TOOL DAMAGED_ARG ARGS... (the damaged file named in the args)
check() {
  local what=$1 tool=$2 path=$3 d=$work/run$((pass + fail))
  shift 3
  mkdir -p "$d"
  (cd "$d" && "$bin/$tool" "$@" > out 2> err < /dev/null; echo $? > status)
  if [ "$(tail -n 1 "$d/out")" = "Error happened in reading $path" ] && [ "$(cat "$d/status")" = 1 ] &&
     [ "$(wc -l < "$d/err")" = 1 ] && grep -q "^$tool: $path: ." "$d/err" && [ ! -e "$d/chr_index_SNP.txt" ]; then
    ok
  else
    bad "$what: no read failure (status $(cat "$d/status"); $(tail -n 1 "$d/out"); $(cat "$d/err"))"
  fi
}

for mode in cut noeof flip; do
  damage $mode reads.bam $mode.bam 28
  check "varpin, BAM ($mode)" varpin "$work/$mode.bam" "$work/$mode.bam" "$work/footprint.vcf"
  check "fragpull, BAM ($mode)" fragpull "$work/$mode.bam" "$work/ref.fa" "$work/$mode.bam"
  # A flipped CRAM byte may lie where htslib checks nothing (and samtools
  # reads the same records): CRAM is only cut.
  if [ $mode != flip ]; then
    damage $mode reads.cram $mode.cram 38
    check "fragpull, CRAM ($mode)" fragpull "$work/$mode.cram" "$work/ref.fa" "$work/$mode.cram"
  fi
  damage $mode calls.bcf $mode.bcf 28
  check "dimcase, BCF ($mode)" dimcase "$work/$mode.bcf" "$work/$mode.bcf" "$work/ref.fa"
  damage $mode footprint.bcf $mode-fp.bcf 28
  printf 'u1\tchr1\t10\t30M\n' > table.tsv
  check "varpin, BCF ($mode)" varpin "$work/$mode-fp.bcf" "$work/table.tsv" "$work/$mode-fp.bcf"
done
# From a pipe, read on one thread, the missing marker is found at the end.
d=$work/pipe
mkdir -p "$d"
(cd "$d" && cat "$work/noeof.bam" | "$bin/varpin" /dev/stdin "$work/footprint.vcf" > out 2> err; echo $? > status)
if [ "$(tail -n 1 "$d/out")" = "Error happened in reading /dev/stdin" ] && [ "$(cat "$d/status")" = 1 ]; then ok; else
  bad "a BAM without its end marker from a pipe: $(cat "$d/out" "$d/err")"
fi

echo "native_damaged: $pass passed, $fail failed"
[ "$fail" -eq 0 ]
