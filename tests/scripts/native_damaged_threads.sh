#!/usr/bin/env bash
# native_damaged_threads.sh BINDIR: a damaged BAM, BCF or CRAM file is a read
# failure in bounded time at every thread count, run after run: each damaged
# fixture is read 200 times at -@ 4 (and 10 times at -@ 2, 8 and 16), each
# run under a timeout, and every run must end with "Error happened in reading
# <path>", exit status 1 and one cause line "<program>: <path>: <why>" on
# standard error. The damage that matters most is in the first BGZF block,
# which htslib's threaded reader meets before the header is read (a block
# size of 0 there made every threaded run wait forever). Exit 77 (skip)
# without the programs or the field's tools.
set -u
bin=$(cd "$1" && pwd)
root=$(cd "$(dirname "$0")/../.." && pwd)
for tool in varpin fragpull dimcase; do
  [ -x "$bin/$tool" ] || { echo "skip: $tool is not built"; exit 77; }
done
for t in samtools bcftools python3 timeout xargs; do
  command -v "$t" > /dev/null || { echo "skip: $t is not installed"; exit 77; }
done
. "$root/tests/scripts/lib.bash"
fx=$root/tests/native
cp "$root/examples/pipeline/ref.fa" ref.fa
samtools view -b -o reads.bam "$fx/reads.sam" 2> /dev/null
samtools view -C -T ref.fa -o reads.cram "$fx/reads.sam" 2> /dev/null
bcftools view --no-version -Ob -o calls.bcf "$fx/calls.vcf"
rm -f ref.fa.fai

# The damaged fixtures, NAME.KIND: the first block's size field 0 or 0xffff
# (a block too short or too long), a byte of the first block's data
# flipped, the second block's size field 0, the file cut inside its data,
# or cut before its end-of-file marker (28 bytes of BGZF, 38 of CRAM 3).
python3 - << 'EOF'
import struct

def blocks(d):
    off, out = 0, []
    while off + 18 <= len(d):
        out.append(off)
        off += struct.unpack('<H', d[off + 16:off + 18])[0] + 1
    return out

for src, kind in (('reads.bam', 'bam'), ('calls.bcf', 'bcf')):
    d = open(src, 'rb').read()
    b = blocks(d)
    def put(name, data):
        open(f'{name}.{kind}', 'wb').write(data)
    def size(at, value):
        x = bytearray(d)
        x[at + 16:at + 18] = value
        return bytes(x)
    put('first-size0', size(0, b'\0\0'))
    put('first-sizemax', size(0, b'\xff\xff'))
    x = bytearray(d)
    x[(b[0] + b[1]) // 2] ^= 0x55
    put('first-flip', bytes(x))
    put('second-size0', size(b[1], b'\0\0'))
    put('cut', d[:len(d) * 6 // 10])
    put('noeof', d[:-28])
d = open('reads.cram', 'rb').read()
open('cut.cram', 'wb').write(d[:len(d) * 6 // 10])
open('noeof.cram', 'wb').write(d[:-38])
EOF

# Runs, checked: each argument pair THREADS FILE is one run; prints "ok" or
# what went wrong for each. varpin leaves no table on a read failure, so
# the runs may share the working directory.
cat > runs.sh << 'EOF'
bin=$1
shift
out=$(mktemp "$PWD/out.XXXXXX") err=$(mktemp "$PWD/err.XXXXXX")
while [ $# -ge 2 ]; do
  threads=$1 file=$2
  shift 2
  case $file in
    *.bam) tool=varpin; set -- "$file" footprint.vcf "$@" ;;
    *.cram) tool=fragpull; set -- ref.fa "$file" "$@" ;;
    *.bcf) tool=dimcase; set -- "$file" ref.fa "$@" ;;
  esac
  timeout 10 "$bin/$tool" -@ "$threads" "$1" "$2" > "$out" 2> "$err" < /dev/null
  status=$?
  shift 2
  text=$(< "$out") why=$(< "$err")
  if [ "$status" = 124 ]; then
    echo "$file at -@ $threads: no end within 10 s"
  elif [ "$status" != 1 ] || [ "${text##*$'\n'}" != "Error happened in reading $file" ] ||
       [[ $why == *$'\n'* ]] || [[ $why != "$tool: $file: "?* ]]; then
    echo "$file at -@ $threads: status $status, ${text##*$'\n'}, ${why:0:300}"
  else
    echo ok
  fi
done
rm -f "$out" "$err"
EOF
cp "$fx/footprint.vcf" .

fixtures=$(ls ./*-*.bam ./*-*.bcf cut.* noeof.* | sed "s|^\./||; s|^|$work/|" | sort -u)
# check RUNS_PER_COUNT THREAD_COUNT...: runs every fixture that often at each
# count, 8 at a time; false when a run was not a clean read failure.
check() {
  local n=$1 f threads
  shift
  for f in $fixtures; do
    for threads in "$@"; do for _ in $(seq "$n"); do echo "$threads $f"; done; done
  done | xargs -P 8 -n 40 bash runs.sh "$bin" > results
  if [ "$(wc -l < results)" -gt 0 ] && ! grep -qv '^ok$' results; then ok; return 0; fi
  bad "$(grep -cv '^ok$' results) of $(wc -l < results) runs were not a clean read failure:"
  grep -v '^ok$' results | sort | uniq -c | sort -rn | head -n 12
  return 1
}
# Once at each count first, so that a file that never ends its run fails
# the test in one timeout; then the many runs that find a rare race.
check 2 1 2 4 8 16 && check 200 4 && check 10 2 8 16

# The undamaged files are read at -@ 4.
run_in clean-bam varpin -@ 4 "$work/reads.bam" "$work/footprint.vcf"
run_in clean-bcf dimcase -@ 4 "$work/calls.bcf" "$work/ref.fa"
run_in clean-cram fragpull -@ 4 "$work/ref.fa" "$work/reads.cram"
for d in clean-bam clean-bcf clean-cram; do
  [ "$(cat $d/status)" = 0 ] && ok || bad "$d: the undamaged file is not read: $(cat $d/err)"
done

echo "native_damaged_threads: $pass passed, $fail failed"
[ "$fail" -eq 0 ]
