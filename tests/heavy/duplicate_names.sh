#!/usr/bin/env bash
# dimcase with one name heading 30,000 records and 30,000 low-quality sites
# on it, each site inside only from its own record on: every record ends
# with the sites still outside warned about (450 million warnings, 100
# shown) and the rest marked once. It must stay a matter of seconds: the
# marked sites leave the walk, and reasons past the limit are not written.
# Usage: duplicate_names.sh BINDIR
source "$(dirname "$0")/common.bash"
n=30000
awk -v n=$n 'BEGIN { for (i = 0; i < n; i++) printf ">a\nACGT\n" }' > dup.fa
awk -v n=$n 'BEGIN { for (i = 0; i < n; i++) printf "a\t%d\t.\tA\tC\t.\tLOWQUAL\n", 4 * i + 1 }' > dup.vcf
timed "dimcase, $n records of one name and $n sites" "$bindir/dimcase" dup.vcf dup.fa > out 2> err
[ $rc -eq 1 ] && ok || bad "status $rc, want 1"
within 20 && ok || bad "took $secs s"
# Record k (1-based) prints the name's k * 4 bytes so far, the first base
# of each record marked.
awk -v n=$n 'BEGIN { s = ""; for (k = 1; k <= n; k++) { s = s "aCGT"; if (k == 1 || k == n) printf ">a\n%s\n", s } }' > want.ends
{ head -n 2 out; tail -n 2 out; } > got.ends
cmp -s want.ends got.ends && ok || bad "first or last record differs"
[ "$(wc -l < out)" -eq $((2 * n)) ] && ok || bad "$(wc -l < out) lines of output"
total=$((n * (n - 1) / 2))
[ "$(tail -n 1 err)" = "dimcase: $total warnings in all, $((total - 100)) not shown" ] && ok || bad "summary '$(tail -n 1 err)'"
summary "one name, many records"
