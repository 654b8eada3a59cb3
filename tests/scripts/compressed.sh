#!/usr/bin/env bash
# compressed.sh BINDIR: every tool gives byte-identical results for an input
# and its gzip-compressed forms, and fails loudly on a cut-short one.
#
# Input pairs: the worked pipeline's files (examples/pipeline) and every case
# under tests/cases/<tool>/ whose two arguments are files of the case (cases
# with setup or check scripts are left out). For each pair the tool runs on
# the plain files, then on copies under the same names in which the first,
# the second or both inputs are
#   gz     one gzip member (gzip -c, with the file name in the header),
#   multi  several members as bgzip or `gzip -c a > x; gzip -c b >> x` write
#          them: split at a third and two thirds of the bytes (mid-line), an
#          empty member between, no names in the headers (gzip -n),
# and once with the compressed first input read from a pipe. Standard
# output, standard error, the exit status and chr_index_SNP.txt must equal
# the plain run's (for the pipe: all but standard error, which names the
# path). A compressed first input cut short ends in the read-failure message
# and exit status 1. Exit 77 (skip) while no tool is built.
set -u
bin=$(cd "$1" && pwd)
root=$(cd "$(dirname "$0")/../.." && pwd)
work=$(mktemp -d "${TMPDIR:-/tmp}/compressed.XXXXXX")
pass=0
fail=0
built=()
for tool in varpin fragpull dimcase; do
  if [ -x "$bin/$tool" ]; then built+=("$tool"); else echo "skip: $tool is not built"; fi
done
if [ ${#built[@]} -eq 0 ]; then
  rm -rf "$work"
  exit 77
fi

# compress MODE SRC DEST
compress() {
  case $1 in
    plain) cp "$2" "$3" ;;
    gz) gzip -c "$2" > "$3" ;;
    multi)
      local n a b
      n=$(wc -c < "$2")
      a=$((n / 3))
      b=$((2 * n / 3))
      {
        head -c "$a" "$2" | gzip -n
        gzip -n < /dev/null
        head -c "$b" "$2" | tail -c +$((a + 1)) | gzip -n
        tail -c +$((b + 1)) "$2" | gzip -n -9
      } > "$3"
      ;;
  esac
}

# run TOOL DIR A B [FIRST_FROM_PIPE]: runs in DIR on the files A and B there;
# leaves .stdout, .stderr, .status (and chr_index_SNP.txt) in DIR.
run() {
  local tool=$1 dir=$2 a=$3 b=$4 pipe=${5:-}
  (
    cd "$dir" || exit 99
    if [ -n "$pipe" ]; then
      cat "$a" | "$bin/$tool" /dev/stdin "$b" > .stdout 2> .stderr
    else
      "$bin/$tool" "$a" "$b" > .stdout 2> .stderr < /dev/null
    fi
    echo $? > .status
  )
}

same() {  # same REF_DIR DIR WHAT [no-stderr]
  local why=()
  cmp -s "$1/.stdout" "$2/.stdout" || why+=("stdout")
  cmp -s "$1/.status" "$2/.status" || why+=("status $(cat "$2/.status") want $(cat "$1/.status")")
  [ -n "${4:-}" ] || cmp -s "$1/.stderr" "$2/.stderr" || why+=("stderr")
  if [ -e "$1/chr_index_SNP.txt" ] || [ -e "$2/chr_index_SNP.txt" ]; then
    cmp -s "$1/chr_index_SNP.txt" "$2/chr_index_SNP.txt" || why+=("chr_index_SNP.txt")
  fi
  if [ ${#why[@]} -eq 0 ]; then
    pass=$((pass + 1))
  else
    fail=$((fail + 1))
    echo "FAIL $3: $(IFS=,; echo "${why[*]}") differ from the plain run (kept in $2)"
  fi
}

n=0
# check TOOL LABEL PATH_A PATH_B
check() {
  local tool=$1 label=$2 srca=$3 srcb=$4 ma mb d
  local na nb
  na=$(basename "$srca")
  nb=$(basename "$srcb")
  [ "$na" != "$nb" ] || nb=$nb.2
  n=$((n + 1))
  local base=$work/$n
  mkdir -p "$base/plain"
  cp "$srca" "$base/plain/$na"
  cp "$srcb" "$base/plain/$nb"
  run "$tool" "$base/plain" "$na" "$nb"
  for ma in plain gz multi; do
    for mb in plain gz multi; do
      [ "$ma$mb" != plainplain ] || continue
      d=$base/$ma-$mb
      mkdir -p "$d"
      compress "$ma" "$srca" "$d/$na"
      compress "$mb" "$srcb" "$d/$nb"
      run "$tool" "$d" "$na" "$nb"
      same "$base/plain" "$d" "$tool $label ($ma, $mb)"
    done
  done
  d=$base/pipe
  mkdir -p "$d"
  compress multi "$srca" "$d/$na"
  cp "$srcb" "$d/$nb"
  run "$tool" "$d" "$na" "$nb" pipe
  same "$base/plain" "$d" "$tool $label (multi from a pipe, plain)" no-stderr

  # Cut short: the read-failure message is the last line, status 1, and
  # varpin leaves no table behind.
  d=$base/cut
  mkdir -p "$d"
  compress gz "$srca" "$d/$na.full"
  head -c $(($(wc -c < "$d/$na.full") - 5)) "$d/$na.full" > "$d/$na"
  rm "$d/$na.full"
  cp "$srcb" "$d/$nb"
  run "$tool" "$d" "$na" "$nb"
  if [ "$(tail -n 1 "$d/.stdout")" = "Error happened in reading $na" ] &&
     [ "$(cat "$d/.status")" = 1 ] && [ ! -e "$d/chr_index_SNP.txt" ]; then
    pass=$((pass + 1))
  else
    fail=$((fail + 1))
    echo "FAIL $tool $label (cut short): no read failure (status $(cat "$d/.status"), kept in $d)"
  fi
}

ex=$root/examples/pipeline
for tool in "${built[@]}"; do
  case $tool in
    varpin) check varpin pipeline "$ex/expected/align.tsv" "$ex/footprint.vcf" ;;
    fragpull) check fragpull pipeline "$ex/ref.fa" "$ex/expected/align.tsv" ;;
    dimcase) check dimcase pipeline "$ex/calls.vcf" "$ex/ref.fa" ;;
  esac
  for c in "$root"/tests/cases/"$tool"/*/; do
    [ -f "$c/args" ] || continue
    [ ! -e "$c/setup" ] && [ ! -e "$c/check" ] || continue
    eval "set -- $(cat "$c/args")"
    [ $# -ge 2 ] || continue
    [ -f "$c/$1" ] && [ -f "$c/$2" ] && [ "$1" != "$2" ] || continue
    check "$tool" "case $(basename "$c")" "$c/$1" "$c/$2"
  done
done

echo "compressed: $pass passed, $fail failed"
if [ $fail -eq 0 ]; then rm -rf "$work"; fi
[ $fail -eq 0 ]
