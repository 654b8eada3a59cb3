#!/usr/bin/env bash
# fragpull on coordinates that come slowly through a pipe writes each
# record as its line arrives, at every thread count: a line is sent, the
# record must be in the output (within 10 s) before the next line is
# sent; at the end of input the run ends with the records a file of the
# same lines gives. The first line is shorter than a gzip header, which
# must not hold it up either.
# Usage: slow_pipe.sh BINDIR
set -u
bin=$(cd "$1" && pwd)
. "$(dirname "$0")/lib.bash"

printf '>chr1\nACGTACGTAC\nGTTGCAAGCT\n' > in.fa
lines=(
  $'r1\tchr1\t+\t.\t2_5'
  $'second\tchr1\t+\t.\t11_20'
  $'r3\tchr1\t-\t.\t1_4|15_16'
)
want=(">r1" ">second" ">r3")

# The records as from a file.
printf '%s\n' "${lines[@]}" > coords.tsv
"$bin/fragpull" in.fa coords.tsv > want 2> /dev/null < /dev/null
[ "$(grep -c '>' want)" = 3 ] || bad "the reference run"

# has FILE TEXT: waits up to 10 s for a line TEXT in FILE.
has() {
  local i
  for ((i = 0; i < 200; i++)); do
    grep -qxF -- "$2" "$1" 2> /dev/null && return 0
    sleep 0.05
  done
  return 1
}

for threads in 1 2 4; do
  rm -f coords out
  mkfifo coords
  timeout 60 "$bin/fragpull" -@ $threads in.fa coords > out 2> err &
  pid=$!
  exec 3> coords
  for i in "${!lines[@]}"; do
    printf '%s\n' "${lines[$i]}" >&3
    has out "${want[$i]}" && ok || { bad "-@ $threads: record $((i + 1)) not written while the pipe waits"; break; }
  done
  exec 3>&-
  wait $pid
  rc=$?
  [ $rc -eq 0 ] && ok || bad "-@ $threads: status $rc ($(cat err))"
  cmp -s want out && ok || bad "-@ $threads: output '$(cat out)'"
done

echo "slow pipe: $pass passed, $fail failed"
[ $fail -eq 0 ]
