#!/usr/bin/env bash
# Memory per record: a FASTA file of 10 million tiny records (1 to 3 bases,
# 130 MB), one of 2 million tiny records of three ragged lines, and one of
# records of 60-column lines, through fragpull and dimcase, mapped and
# gzip-compressed (copied). Each run's
# peak RSS must stay within 1.2 x the FASTA size + 24 bytes per record +
# 64 MiB, the mapped file's pages included, and its output must be right.
# Usage: many_records.sh BINDIR
source "$(dirname "$0")/common.bash"
[ -x /usr/bin/time ] || { echo "skipped: needs /usr/bin/time (apt-get install time)"; exit 77; }
mem=$(awk '/MemAvailable/ { print $2 }' /proc/meminfo)
[ "$mem" -gt 3000000 ] || { echo "skipped: needs 3 GiB of free memory"; exit 77; }

# within_bound LABEL FASTA RECORDS: the last timed run's peak RSS is within
# the bound.
within_bound() {
  local peak bound
  peak=$(tail -n 1 "$work/.mem")
  bound=$(awk -v s="$(stat -c %s "$2")" -v n="$3" 'BEGIN { printf "%d", (1.2 * s + 24 * n + 64 * 2^20) / 1024 }')
  echo "  $1: peak $((peak / 1024)) MiB, bound $((bound / 1024)) MiB" >&3
  [ "$peak" -le "$bound" ] && ok || bad "$1: peak RSS $peak KiB over the bound $bound KiB"
}

# check LABEL FASTA RECORDS: fragpull and dimcase on FASTA (plain or gzip),
# against want.frag and want.dim.
check() {
  timed "fragpull, $1" "$bindir/fragpull" "$2" coords.tsv > out 2> err
  [ $rc -eq 0 ] && ok || bad "fragpull, $1: status $rc: $(head -c 300 err)"
  cmp -s want.frag out && ok || bad "fragpull, $1: output differs"
  within_bound "fragpull, $1" "$4" "$3"
  timed "dimcase, $1" "$bindir/dimcase" low.vcf "$2" > out 2> err
  [ $rc -eq 0 ] && ok || bad "dimcase, $1: status $rc: $(head -c 300 err)"
  cmp -s want.dim out && ok || bad "dimcase, $1: output differs"
  within_bound "dimcase, $1" "$4" "$3"
}

# Tiny records: names r0000001 on, 1 to 3 bases each; coordinates of every
# 10th record, a low-quality site on base 1 of every 100th.
N=10000000
seq_of='substr("ACGTACG", 1 + i % 4, 1 + i % 3)'
awk -v n=$N "BEGIN { for (i = 1; i <= n; i++) printf \">r%07d\n%s\n\", i, $seq_of }" > tiny.fa
awk -v n=$N 'BEGIN { for (i = 7; i <= n; i += 10) printf "q%d\tr%07d\t+\t.\t1_1\n", i, i }' > coords.tsv
awk -v n=$N 'BEGIN { for (i = 3; i <= n; i += 100) printf "r%07d\t1\t.\tA\tC\t.\tLOWQUAL\n", i }' > low.vcf
awk -v n=$N "BEGIN { for (i = 7; i <= n; i += 10) printf \">q%d\n%s\n\", i, substr($seq_of, 1, 1) }" > want.frag
awk -v n=$N "BEGIN { for (i = 1; i <= n; i++) { s = $seq_of; if (i % 100 == 3) s = tolower(substr(s, 1, 1)) substr(s, 2); printf \">r%07d\n%s\n\", i, s } }" > want.dim
gzip -1 -c tiny.fa > tiny.fa.gz
check "$N tiny records" tiny.fa $N tiny.fa
check "$N tiny records, gzip" tiny.fa.gz $N tiny.fa
rm -f tiny.fa tiny.fa.gz

# Tiny records of ragged lines: 2 million of three lines of 1 to 3 bases.
N=2000000
seq_of='substr("ACGTACG", 1 + (i + j) % 4, 1 + (i + j) % 3)'
awk -v n=$N "BEGIN { for (i = 1; i <= n; i++) { printf \">g%07d\n\", i; for (j = 0; j < 3; j++) print $seq_of } }" > ragged.fa
awk -v n=$N 'BEGIN { for (i = 7; i <= n; i += 10) printf "q%d\tg%07d\t+\t.\t1_1\n", i, i }' > coords.tsv
awk -v n=$N 'BEGIN { for (i = 3; i <= n; i += 100) printf "g%07d\t1\t.\tA\tC\t.\tLOWQUAL\n", i }' > low.vcf
awk -v n=$N "BEGIN { for (i = 7; i <= n; i += 10) { j = 0; printf \">q%d\n%s\n\", i, substr($seq_of, 1, 1) } }" > want.frag
awk -v n=$N "BEGIN { for (i = 1; i <= n; i++) { s = \"\"; for (j = 0; j < 3; j++) s = s $seq_of; if (i % 100 == 3) s = tolower(substr(s, 1, 1)) substr(s, 2); printf \">g%07d\n%s\n\", i, s } }" > want.dim
gzip -1 -c ragged.fa > ragged.fa.gz
check "$N tiny records of ragged lines" ragged.fa $N ragged.fa
check "$N tiny records of ragged lines, gzip" ragged.fa.gz $N ragged.fa
rm -f ragged.fa ragged.fa.gz

# Transcript-like records: 2 million of 130 bases in lines of 60, 60, 10.
N=2000000
awk -v n=$N 'BEGIN { l = "ACGTACGTACGTACGTACGTACGTACGTACGTACGTACGTACGTACGTACGTACGTACGT";
  for (i = 1; i <= n; i++) printf ">t%07d\n%s\n%s\n%s\n", i, l, l, substr(l, 1, 10) }' > lines.fa
awk -v n=$N 'BEGIN { for (i = 7; i <= n; i += 10) printf "q%d\tt%07d\t+\t.\t59_62|121_130\n", i, i }' > coords.tsv
awk -v n=$N 'BEGIN { for (i = 3; i <= n; i += 100) printf "t%07d\t61\t.\tA\tC\t.\tLOWQUAL\n", i }' > low.vcf
awk -v n=$N 'BEGIN { for (i = 7; i <= n; i += 10) printf ">q%d\nGTACACGTACGTAC\n", i }' > want.frag
awk -v n=$N 'BEGIN { l = "ACGTACGTACGTACGTACGTACGTACGTACGTACGTACGTACGTACGTACGTACGTACGT";
  for (i = 1; i <= n; i++) printf ">t%07d\n%s%s%s\n", i, l, (i % 100 == 3 ? "a" substr(l, 2) : l), substr(l, 1, 10) }' > want.dim
check "$N records of 60-column lines" lines.fa $N lines.fa

summary "many records"
