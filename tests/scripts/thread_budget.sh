#!/usr/bin/env bash
# -@ N is the run's thread budget: at no moment does a run have more than N
# worker threads and the main thread, htslib's included. Each run below
# stalls on a slow reader of its output or a slow writer of its input, with
# every thread it starts up, while its thread count is read from /proc: a
# bgzipped FASTA inflated whole with BGZF coordinates from a pipe and BGZF
# output, a BAM file decoded on threads, varpin on a BAM and a piped VCF
# with BGZF output, dimcase on a BCF file. Each gives what -@ 1 gives.
# Usage: thread_budget.sh BINDIR
set -u
bin=$(cd "$1" && pwd)
. "$(dirname "$0")/lib.bash"

for t in samtools bcftools bgzip; do
  command -v "$t" > /dev/null || { echo "thread budget: $t not installed"; exit 1; }
done

python3 - <<'EOF'
import random
rng = random.Random(5)
lengths = {f"chr{i}": rng.randint(200000, 400000) for i in range(4)}
with open("genome.fa", "w") as fa:
    for name, n in lengths.items():
        fa.write(f">{name}\n")
        s = "".join(rng.choice("ACGT") for _ in range(4096))
        s = (s * (n // 4096 + 1))[:n]
        for p in range(0, n, 60):
            fa.write(s[p:p + 60] + "\n")
names = list(lengths)
with open("coords.tsv", "w") as co, open("reads.sam", "w") as sam, open("calls.vcf", "w") as vcf:
    for name, n in lengths.items():
        sam.write(f"@SQ\tSN:{name}\tLN:{n}\n")
    vcf.write("##fileformat=VCFv4.2\n")
    for name, n in lengths.items():
        vcf.write(f"##contig=<ID={name},length={n}>\n")
    vcf.write("#CHROM\tPOS\tID\tREF\tALT\tQUAL\tFILTER\tINFO\n")
    for i in range(60000):
        name = rng.choice(names)
        n = lengths[name]
        a = rng.randint(1, n - 2000)
        co.write(f"r{i}\t{name}\t.\t.\t{a}_{a + rng.randint(50, 900)}|{a + 1000}_{a + 1100}\n")
        sam.write(f"q{i}\t0\t{name}\t{a}\t60\t40M300N40M\t*\t0\t0\t*\t*\n")
    for name, n in lengths.items():
        for pos in sorted(rng.sample(range(1, n), 3000)):
            vcf.write(f"{name}\t{pos}\t.\tA\tC\t.\t{'LOWQUAL' if pos % 3 else 'PASS'}\t.\n")
EOF
bgzip -c genome.fa > genome.fa.gz
bgzip -c coords.tsv > coords.tsv.gz
samtools view -b -o reads.bam reads.sam 2> /dev/null
bcftools view -O b -o calls.bcf calls.vcf 2> /dev/null
# varpin's variants: footprints' own names and offsets.
awk -F '\t' '!/^@/ && NR % 7 == 0 { printf "%s\t%d\t.\tA\tG\t.\tPASS\tAC=1;AN=2\n", $1, 1 + NR % 70 }' \
  reads.sam > footprints.vcf

# A sanitizer's runtime has a thread of its own.
slack=0
if sanitized "$bin/fragpull" --help; then slack=1; fi

# most PID: the largest thread count of process PID while it runs.
most() {
  local pid=$1 n max=0 key value state
  while [ -e "/proc/$pid/status" ]; do
    n=0 state=""
    while read -r key value _; do
      case $key in
        State:) state=$value ;;
        Threads:) n=$value; break ;;
      esac
    done < "/proc/$pid/status" 2> /dev/null
    [ "$state" = Z ] && break
    [ "$n" -gt "$max" ] && max=$n
  done
  echo "$max"
}

# budget WHAT N IN TOOL ARGS...: runs TOOL -@ N ARGS with standard input
# from IN, its output to the FIFO $out (standard output, or -o $out when
# ARGS name it), read after a pause into N.out, and standard error to
# N.err; checks its most threads, its status and that N.out is 1.out. An
# input named slow.* is a FIFO that its writer fills with a pause in
# between (the caller's $feed).
budget() {
  local what=$1 n=$2 in=$3 tool=$4
  shift 4
  rm -f "$out"
  mkfifo "$out"
  (sleep 0.4; cat "$out" > "$n.out") &
  local reader=$!
  [ -n "${feed:-}" ] && { eval "$feed" & }
  local stdout=$out
  case " $* " in *" -o $out "*) stdout=/dev/null ;; esac
  "$bin/$tool" -@ "$n" "$@" < "$in" > "$stdout" 2> "$n.err" &
  local pid=$!
  local max
  max=$(most "$pid")
  wait "$pid"
  local status=$?
  wait "$reader"
  wait
  [ -s "$n.out" ] && ok || bad "$what -@ $n: no output"
  if [ "$max" -le $((n + 1 + slack)) ]; then ok; else bad "$what -@ $n: $max threads (budget $((n + 1)))"; fi
  [ "$status" -eq 0 ] && ok || bad "$what -@ $n: status $status: $(head -c 300 "$n.err")"
  if [ "$n" -gt 1 ]; then
    cmp -s 1.out "$n.out" && ok || bad "$what -@ $n: output differs from -@ 1"
  fi
}
# A FIFO whose writer pauses after the first part of a file.
slow() {
  rm -f "slow.$1"
  mkfifo "slow.$1"
  feed="(head -c $2 $1; sleep 0.4; tail -c +$(($2 + 1)) $1) > slow.$1"
}

slow coords.tsv.gz 200000
out=out.fa.gz
for n in 1 2 4 8 16; do
  budget "fragpull, bgzipped FASTA, piped BGZF coordinates, BGZF output" $n slow.coords.tsv.gz \
    fragpull -o out.fa.gz genome.fa.gz -
done
feed=""
out=out
for n in 1 2 3 4 8 16; do
  budget "fragpull, BAM coordinates" $n /dev/null fragpull genome.fa reads.bam
done
slow footprints.vcf 60000
for n in 1 2 3 4 8 16; do
  budget "varpin, BAM table, piped VCF" $n slow.footprints.vcf varpin -o - reads.bam -
done
feed=""
for n in 1 2 4 8 16; do
  budget "dimcase, BCF variants, bgzipped FASTA" $n /dev/null dimcase calls.bcf genome.fa.gz
done

echo "thread budget: $pass passed, $fail failed"
[ "$fail" -eq 0 ]
