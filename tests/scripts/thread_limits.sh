#!/usr/bin/env bash
# Threads that cannot start, and memory that runs out on any thread. Every
# tool, on plain, BGZF and BAM/BCF inputs large enough for many batches (and
# a BGZF FASTA inflated whole on several threads), at -@ 2, 4 and 8 under a
# process limit (ulimit -u) of 1 up to 2 more than the threads asked for, so
# that the system refuses every thread, or only the last few, at each place
# that starts them (htslib's reader included, which starts one more than its
# pool): the output, warnings, status and varpin's table are those of -@ 1,
# or the run fails cleanly (status 1 and a cause line), never by a signal or
# a hang. The limit is kept only for an unprivileged user: run as root, the
# tools run as nobody. Then at -@ 16, 64 and 1024 under ulimit -v of 128 to
# 384 MiB: the right output, or "<tool>: out of memory" and status 1 (or
# another clean failure), never glibc's abort. Skips where a thread limit cannot be set up, or the
# programs cannot run under a memory limit (sanitizer builds).
# Usage: thread_limits.sh BINDIR
set -u
bin=$(cd "$1" && pwd)
. "$(dirname "$0")/lib.bash"

as_user=()
if [ "$(id -u)" -eq 0 ]; then
  command -v setpriv > /dev/null && id nobody > /dev/null 2>&1 ||
    { echo "skipped: running as root without setpriv or the user nobody"; exit 77; }
  as_user=(setpriv --reuid="$(id -u nobody)" --regid="$(id -g nobody)" --clear-groups)
  chmod 755 "$work"
fi
command -v prlimit > /dev/null || { echo "skipped: no prlimit"; exit 77; }
# The limit must really refuse threads to whom the tools run as.
if "${as_user[@]}" prlimit --nproc=1 -- python3 -c 'import threading; threading.Thread(target=print).start()' > /dev/null 2>&1; then
  echo "skipped: a process limit of 1 does not stop new threads here"
  exit 77
fi

python3 - <<'EOF'
import random
rng = random.Random(11)
n, names = 2_000_000, [f"chr{i}" for i in range(4)]
with open("g.fa", "w") as fa:
    for name in names:
        fa.write(f">{name}\n")
        s = "".join(rng.choices("ACGT", k=n))
        fa.write("\n".join(s[p:p + 60] for p in range(0, n, 60)) + "\n")
with open("c.tsv", "w") as co, open("low.vcf", "w") as v, open("a.tsv", "w") as al, \
     open("f.vcf", "w") as fp, open("a.sam", "w") as sam:
    for name in names:
        sam.write(f"@SQ\tSN:{name}\tLN:{n}\n")
    for i in range(40000):
        name = rng.choice(names)
        a = rng.randint(1, n - 1000)
        bad = i % 97 == 0  # a warning every so often, in every batch
        co.write(f"r{i}\t{name}\t.\t.\t{a}_{n + 5 if bad else a + rng.randint(0, 200)}\n")
        v.write(f"{name}\t{rng.randint(1, n)}\t.\tA\tC\t.\t{'LOWQUAL' if i % 2 else 'PASS'}\n")
        cigar = f"{rng.randint(1, 50)}M{rng.randint(1, 900)}N{rng.randint(1, 50)}M"
        al.write(f"read{i}\t{name}\t{a}\t{cigar}\n")
        sam.write(f"read{i}\t0\t{name}\t{a}\t60\t{cigar}\t*\t0\t0\t*\t*\n")
        fp.write(f"read{rng.randint(0, 39999)}\t{rng.randint(1, 90)}\t.\tA\tG\t.\tPASS\tAC=1;AN=2\n")
EOF
# TOOL INPUT INPUT [OUTPUT]: the output, when named, is given to -o (a
# .gz one is BGZF, deflated on htslib's threads).
runs=("fragpull g.fa c.tsv" "dimcase low.vcf g.fa" "varpin a.tsv f.vcf")
runs+=("fragpull g.fa c.tsv r.fa.gz" "dimcase low.vcf g.fa r.fa.gz")
if command -v bgzip > /dev/null; then
  for f in g.fa c.tsv low.vcf a.tsv f.vcf; do bgzip -c $f > $f.gz; done
  runs+=("fragpull g.fa.gz c.tsv.gz" "dimcase low.vcf.gz g.fa.gz" "varpin a.tsv.gz f.vcf.gz")
fi
if command -v samtools > /dev/null; then
  samtools view -b -o a.bam a.sam
  runs+=("fragpull g.fa a.bam" "varpin a.bam f.vcf")
fi
if command -v bcftools > /dev/null; then
  { printf '##fileformat=VCFv4.2\n'
    for i in 0 1 2 3; do printf '##contig=<ID=chr%d,length=2000000>\n' $i; done
    printf '##FILTER=<ID=LOWQUAL,Description="low">\n#CHROM\tPOS\tID\tREF\tALT\tQUAL\tFILTER\tINFO\n'
    sort -k1,1 -k2,2n low.vcf | awk -F'\t' '{ print $1 "\t" $2 "\t.\tA\tC\t.\t" $7 "\t." }'; } |
    bcftools view --no-version -Ob -o low.bcf
  runs+=("dimcase low.bcf g.fa")
fi
chmod a+r ./*

# attempt DIR WHAT TOOL: the run in DIR agrees with the -@ 1 run of its
# case, or failed cleanly; never a signal death or a hang (124).
attempt() {
  local dir=$1 what=$2 tool=$3 rc
  rc=$(cat "$dir/status")
  if [ "$rc" -gt 128 ] || [ "$rc" -eq 124 ]; then
    bad "$what: status $rc, $(tail -c 300 "$dir/err")"
  elif [ "$rc" -eq 1 ] && { { tail -n 1 "$dir/out" | grep -q '^Error happened in ' &&
    grep -q "^$tool: " "$dir/err"; } || { [ -n "$output" ] && grep -q "^$tool: $output: " "$dir/err"; }; }; then
    # A clean failure: an input's, or the output's (its compressor could
    # not get its memory, or another process of the same user took the
    # places of its threads).
    ok
  else
    same_runs "$what" "$dir" "$ref"
    [ -z "$output" ] || cmp -s "$dir/$output" "$ref/$output" ||
      bad "$what: $output differs ($dir, $ref)"
  fi
}

case_no=0
for run in "${runs[@]}"; do
  set -- $run
  tool=$1 a=$work/$2 b=$work/$3 output=${4:-}
  o=(); [ -z "$output" ] || o=(-o "$output")
  case_no=$((case_no + 1))
  ref=$work/ref$case_no
  run_in "$ref" "$tool" -@ 1 "${o[@]}" "$a" "$b"
  [ "$(cat "$ref/status")" -le 1 ] && [ -s "$ref/out" ] || [ -s "$ref/chr_index_SNP.txt" ] ||
    [ -s "$ref/${output:-out}" ] || bad "$run: the reference run failed ($(cat "$ref/status"))"
  for threads in 2 4 8; do
    for nproc in $(seq 1 $((threads + 2))); do
      dir=$work/u$case_no-$threads-$nproc
      mkdir -p "$dir" && chmod 777 "$dir"
      (cd "$dir" && timeout 30 "${as_user[@]}" prlimit --nproc=$nproc -- "$bin/$tool" -@ $threads \
        "${o[@]}" "$a" "$b" > out 2> err < /dev/null; echo $? > status)
      attempt "$dir" "$run, -@ $threads, ulimit -u $nproc" "$tool"
    done
  done
done

limit_works=yes
printf '>chr1\nACGT\n' > small.fa
printf 'r1\tchr1\t+\t.\t1_2\n' > small.tsv
(ulimit -v 131072; "$bin/fragpull" -@ 1 small.fa small.tsv > /dev/null 2>&1) 2> /dev/null ||
  limit_works=no
if [ $limit_works = yes ]; then
  case_no=0
  for run in "${runs[@]}"; do
    set -- $run
    tool=$1 a=$work/$2 b=$work/$3 output=${4:-}
    o=(); [ -z "$output" ] || o=(-o "$output")
    case_no=$((case_no + 1))
    ref=$work/ref$case_no
    for mib in 128 256 384; do
      for threads in 16 64 1024; do
        dir=$work/v$case_no-$mib-$threads
        mkdir -p "$dir"
        (cd "$dir" && ulimit -v $((mib * 1024)) && timeout 30 "$bin/$tool" -@ $threads \
          "${o[@]}" "$a" "$b" > out 2> err < /dev/null; echo $? > status)
        what="$run, -@ $threads, ulimit -v ${mib}M"
        if [ "$(cat "$dir/status")" -eq 1 ] && grep -qx "$tool: out of memory" "$dir/err"; then
          ok
        else
          attempt "$dir" "$what" "$tool"
        fi
      done
    done
  done
else
  echo "note: the programs do not run under ulimit -v (a sanitizer build?): memory limits skipped"
fi

echo "thread limits: $pass passed, $fail failed"
[ $fail -eq 0 ]
