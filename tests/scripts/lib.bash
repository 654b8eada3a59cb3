# The shared start of the scripted tests, sourced after the script has read
# its arguments: a scratch directory, removed at exit, as the working
# directory; ok and bad count the checks.
work=$(mktemp -d)
trap 'cd /; rm -rf "$work"' EXIT
cd "$work" || exit 1
pass=0; fail=0
ok() { pass=$((pass + 1)); }
bad() { echo "FAIL: $*"; fail=$((fail + 1)); }

# run_in DIR TOOL ARGS...: runs $bin/TOOL in DIR (made if missing), standard
# input empty; leaves out, err, status and any result file there.
run_in() {
  local dir=$1 tool=$2
  shift 2
  mkdir -p "$dir"
  (cd "$dir" && "$bin/$tool" "$@" > out 2> err < /dev/null; echo $? > status)
}
# same_runs WHAT DIR_A DIR_B [no-stderr]: two runs of run_in agree on
# stdout, status, stderr (unless told) and the varpin table.
same_runs() {
  local why=()
  cmp -s "$2/out" "$3/out" || why+=(stdout)
  cmp -s "$2/status" "$3/status" || why+=(status)
  [ -n "${4:-}" ] || cmp -s "$2/err" "$3/err" || why+=(stderr)
  if [ -e "$2/chr_index_SNP.txt" ] || [ -e "$3/chr_index_SNP.txt" ]; then
    cmp -s "$2/chr_index_SNP.txt" "$3/chr_index_SNP.txt" || why+=(chr_index_SNP.txt)
  fi
  if [ ${#why[@]} -eq 0 ]; then ok; else bad "$1: ${why[*]} differ ($2, $3)"; fi
}
# sanitized TOOL ARGS...: true when TOOL cannot run under a limit of its
# address space (ulimit -v), as in a sanitizer build, whose shadow memory
# makes peak RSS no measure of the program's own.
sanitized() {
  ! (ulimit -v 400000; "$@" > /dev/null 2>&1) 2> /dev/null
}

# peak CMD...: runs CMD with its output in out and err and its status in
# status; sets kib to its peak RSS in KiB (GNU time).
peak() {
  /usr/bin/time -f %M -o mem "$@" > out 2> err
  echo $? > status
  kib=$(tail -n 1 mem)
}
# rss_baseline CMD...: the peak of a tiny run of CMD in base, and checked=1;
# in a sanitizer build checked=0, said on a line of its own.
rss_baseline() {
  peak "$@"
  base=$kib
  checked=1
  if sanitized "$@"; then
    checked=0
    echo "peak RSS not checked: a sanitizer build"
  fi
}
