#!/usr/bin/env bash
# Every tool, with each of its two inputs in turn replaced by: a directory
# or /proc/self/mem (opens, cannot be read: EISDIR, EIO; the read-failure
# message), an unreadable file and
# an empty path (the open-failure message), and a path with spaces (works
# like any other). A failure comes after all that the first input's phase
# prints, has status 1 and one line on standard error with the cause
# ("<tool>: <path>: Is a directory"); varpin then leaves an existing
# "chr_index_SNP.txt" as it was and no temporary file.
# The unreadable file needs a user whom permissions stop: as root the run
# is made as "nobody" (setpriv), else that part is skipped with a reason.
# Usage: input_paths.sh BINDIR
set -u
bindir=$(cd "$1" && pwd)
. "$(dirname "$0")/lib.bash"
chmod 755 "$work"
skipped=""

printf 'r1\tchr1\t100\t10M\n' > align.tsv
printf 'r1\t3\t.\tA\tG\t.\tPASS\tAC=1;AN=2\n' > footprint.vcf
printf '>chr1\nACGTACGTAC\nGTACGTACGT\n' > in.fa
printf 'r1\tchr1\t+\t.\t2_12\n' > coords.tsv
printf 'chr1\t3\t.\tA\tC\t.\tLOWQUAL\t.\n' > calls.vcf
mkdir adir "dir with spaces"

# tool | input 1 | input 2 | what input 1's phase prints before input 2 opens
tools=(
  "varpin|align.tsv|footprint.vcf|SAM_deal_2 读取结束 1\n"
  "fragpull|in.fa|coords.tsv|"
  "dimcase|calls.vcf|in.fa|"
)

as_nobody=()
if [ "$(id -u)" = 0 ]; then
  if command -v setpriv > /dev/null && id nobody > /dev/null 2>&1; then
    as_nobody=(setpriv --reuid=nobody --regid="$(id -g nobody)" --clear-groups --)
  else
    skipped="unreadable file: running as root and no setpriv or no user nobody"
  fi
fi

# run CASE TOOL ARG1 ARG2 [RUNNER...]: runs in a fresh directory c/ with a
# previous result in place; leaves .out .err .rc there.
run() {
  local name=$1 tool=$2 a=$3 b=$4
  shift 4
  rm -rf c && mkdir c && chmod 777 c
  printf 'previous result\n' > c/chr_index_SNP.txt
  chmod 666 c/chr_index_SNP.txt
  (cd c && "$@" "$bindir/$tool" "$a" "$b" > .out 2> .err; echo $? > .rc)
}

expect_failure() {  # CASE TOOL WANT_STDOUT PATH CAUSE
  local name=$1 tool=$2 want=$3
  [ "$(cat c/.rc)" = 1 ] && ok || bad "$name: status $(cat c/.rc), want 1"
  printf "$want" > c/.want
  cmp -s c/.want c/.out && ok || bad "$name: stdout '$(cat c/.out)', want '$(cat c/.want)'"
  [ "$(cat c/.err)" = "$tool: $4: $5" ] && ok || bad "$name: stderr '$(head -c 200 c/.err)', want '$tool: $4: $5'"
  if [ "$tool" = varpin ]; then
    [ "$(cat c/chr_index_SNP.txt)" = "previous result" ] && ok || bad "$name: result file changed"
    ls c/chr_index_SNP.txt.* > /dev/null 2>&1 && bad "$name: temporary file left" || ok
  fi
}

for entry in "${tools[@]}"; do
  IFS='|' read -r tool in1 in2 between <<< "$entry"
  [ -x "$bindir/$tool" ] || { bad "$tool not built"; continue; }
  inputs=("$in1" "$in2")

  # The reference run, on plain paths.
  run "$tool plain" "$tool" "$work/$in1" "$work/$in2"
  [ "$(cat c/.rc)" = 0 ] && ok || bad "$tool plain: status $(cat c/.rc)"
  cp c/.out ref.out; cp c/chr_index_SNP.txt ref.result

  # Both inputs under paths with spaces, relative and absolute.
  cp "$in1" "dir with spaces/first input $in1"
  cp "$in2" "dir with spaces/second input $in2"
  for p in "../dir with spaces" "$work/dir with spaces"; do
    run "$tool spaces" "$tool" "$p/first input $in1" "$p/second input $in2"
    [ "$(cat c/.rc)" = 0 ] && ok || bad "$tool spaces ($p): status $(cat c/.rc)"
    cmp -s ref.out c/.out && ok || bad "$tool spaces ($p): stdout differs"
    cmp -s ref.result c/chr_index_SNP.txt && ok || bad "$tool spaces ($p): result differs"
  done

  for k in 1 2; do
    prefix=""; [ $k = 2 ] && prefix=$between
    args() {  # the two arguments with input k replaced by $1
      if [ $k = 1 ]; then set -- "$1" "$work/${inputs[1]}"; else set -- "$work/${inputs[0]}" "$1"; fi
      printf '%s\n%s\n' "$1" "$2"
    }
    { read -r a; read -r b; } <<< "$(args "$work/adir")"
    run "$tool input $k a directory" "$tool" "$a" "$b"
    expect_failure "$tool input $k a directory" "$tool" "${prefix}Error happened in reading $work/adir\n" \
      "$work/adir" "Is a directory"

    { read -r a; read -r b; } <<< "$(args "")"
    run "$tool input $k empty" "$tool" "$a" "$b"
    expect_failure "$tool input $k empty" "$tool" "${prefix}Error happened in opening \n" \
      "" "No such file or directory"

    # A directory whose name has spaces, given relative to the working directory.
    { read -r a; read -r b; } <<< "$(args "../dir with spaces")"
    run "$tool input $k a spaced directory" "$tool" "$a" "$b"
    expect_failure "$tool input $k a spaced directory" "$tool" \
      "${prefix}Error happened in reading ../dir with spaces\n" "../dir with spaces" "Is a directory"

    # A file that opens and whose read fails with an I/O error.
    if [ -r /proc/self/mem ]; then
      { read -r a; read -r b; } <<< "$(args /proc/self/mem)"
      run "$tool input $k read error" "$tool" "$a" "$b"
      expect_failure "$tool input $k read error" "$tool" "${prefix}Error happened in reading /proc/self/mem\n" \
        /proc/self/mem "Input/output error"
    fi

    cp "${inputs[$((k - 1))]}" locked && chmod 000 locked
    { read -r a; read -r b; } <<< "$(args "$work/locked")"
    if [ -z "$skipped" ]; then
      run "$tool input $k unreadable" "$tool" "$a" "$b" "${as_nobody[@]}"
      if [ ${#as_nobody[@]} -eq 0 ] && [ "$(cat c/.rc)" = 0 ]; then
        skipped="unreadable file: permissions do not stop this user"
      else
        expect_failure "$tool input $k unreadable" "$tool" \
          "${prefix}Error happened in opening $work/locked\n" "$work/locked" "Permission denied"
      fi
    fi
    rm -f locked
  done
done

# A path with control bytes: standard output names it byte for byte, as
# the command line holds it; standard error escapes them (as a warning
# quotes input: \xHH, \t, and "\\" for a backslash), so that a name cannot
# steer a terminal. Both in a cause line and in a warning's prefix.
odd=$'odd\e[31m\tname\\x.tsv'
odd_shown='odd\x1b[31m\tname\\x.tsv'
printf 'r1\tchr1\t100\t10M\nbad\n' > "$odd"
for entry in "varpin|align.tsv" "fragpull|in.fa" "dimcase|calls.vcf"; do
  IFS='|' read -r tool in1 <<< "$entry"
  run "$tool odd missing path" "$tool" "$work/$in1" "missing-$odd"
  printf 'Error happened in opening missing-%s\n' "$odd" > c/.want
  [ "$tool" = varpin ] && printf 'SAM_deal_2 读取结束 1\nError happened in opening missing-%s\n' "$odd" > c/.want
  cmp -s c/.want c/.out && ok || bad "$tool, odd missing path: stdout '$(cat -v c/.out)'"
  [ "$(cat c/.err)" = "$tool: missing-$odd_shown: No such file or directory" ] && ok ||
    bad "$tool, odd missing path: stderr '$(cat -v c/.err)'"
done
run "varpin odd path warning" varpin "$work/$odd" "$work/footprint.vcf"
[ "$(cat c/.err)" = "varpin: $work/$odd_shown:2: fewer than 4 tab-separated fields; line skipped" ] && ok ||
  bad "varpin, odd path warning: stderr '$(cat -v c/.err)'"

# Out of descriptors (ulimit -n 4: standard input, output, error and one
# more): the open-failure line, and the reason on standard error.
# limited N TOOL ARGS...: runs in c/ with at most N descriptors; descriptors
# inherited from the test driver are closed first.
limited() {
  local n=$1
  shift
  rm -rf c && mkdir c && cp align.tsv footprint.vcf in.fa coords.tsv calls.vcf c/
  (cd c && bash -c 'for n in $(ls /proc/$$/fd); do [ "$n" -gt 2 ] && eval "exec $n>&-"; done
                    ulimit -n "$0" && exec "$@"' "$n" "$@" > .out 2> .err < /dev/null
   echo $? > .rc)
}
# The sanitizers need descriptors of their own: with too few they report
# errors that are none. Then this part is skipped.
limited 5 "$bindir/dimcase" calls.vcf in.fa
if [ "$(cat c/.rc)" != 0 ]; then
  skipped="${skipped:+$skipped; }ulimit -n: dimcase fails with 5 descriptors (a sanitizer build?)"
  limitedCases=()
else
  # tool | arguments | the input that cannot be opened
  limitedCases=(
    "varpin|align.tsv footprint.vcf|align.tsv"
    "fragpull|in.fa coords.tsv|coords.tsv"
    "dimcase|calls.vcf in.fa|in.fa"
  )
fi
for entry in "${limitedCases[@]}"; do
  IFS='|' read -r tool args path <<< "$entry"
  limited 4 "$bindir/$tool" $args
  [ "$(cat c/.rc)" = 1 ] && ok || bad "$tool, ulimit -n 4: status $(cat c/.rc)"
  [ "$(tail -n 1 c/.out)" = "Error happened in opening $path" ] && ok || bad "$tool, ulimit -n 4: stdout '$(cat c/.out)'"
  [ "$(cat c/.err)" = "$tool: $path: Too many open files" ] && ok || bad "$tool, ulimit -n 4: stderr '$(cat c/.err)'"
done

[ -n "$skipped" ] && echo "skipped: $skipped"
echo "input paths: $pass passed, $fail failed"
[ $fail -eq 0 ]
