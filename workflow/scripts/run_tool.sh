#!/usr/bin/env bash
# run_tool.sh LOG STDOUT DIR PROGRAM [ARG...]
#
# Runs one Quorvel tool for a workflow job, in directory DIR, its standard
# output into the file STDOUT and its standard error into LOG (STDOUT may be
# LOG itself: varpin's standard output is its progress lines). LOG is emptied
# first and ends with "exit status N". The tools print a run-ending message
# ("Error happened in opening <path>", ...) as the last line of their
# standard output; when the result goes to a file, that line is copied into
# LOG as well, so a failed job's log says why. Exits with the tool's status.
set -u
if [ $# -lt 4 ]; then
  echo "usage: $0 LOG STDOUT DIR PROGRAM [ARG...]" >&2
  exit 2
fi
log=$1 stdout=$2 dir=$3
shift 3
: > "$log" || exit 1
status=0
if [ "$stdout" = "$log" ]; then
  (cd "$dir" && exec "$@") >> "$log" 2>&1 || status=$?
else
  (cd "$dir" && exec "$@") > "$stdout" 2>> "$log" || status=$?
  if [ "$status" -ne 0 ] && [ -f "$stdout" ]; then
    # The message may follow a partial record without its line feed.
    tail -c 8192 "$stdout" | tail -n 1 |
      grep -a -o -E '(Error happened in (opening|reading) .*|写入错误|Lacking of input file.*)$' >> "$log"
  fi
fi
echo "exit status $status" >> "$log"
exit "$status"
