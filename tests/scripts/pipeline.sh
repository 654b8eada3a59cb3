#!/usr/bin/env bash
# pipeline.sh BINDIR: runs the worked pipeline of examples/pipeline on the
# built programs and compares every file it makes with the bundled expected
# results, byte for byte; once with samtools (when installed: fragpull and
# varpin then read a BAM file) and once with plain text filtering of the SAM
# file and the tables, so the two ways are shown to give the same results. Exit 77 (skip) until all three
# programs are built.
set -u
bin=$1
root=$(cd "$(dirname "$0")/../.." && pwd)
ex=$root/examples/pipeline
for tool in varpin fragpull dimcase; do
  if [ ! -x "$bin/$tool" ]; then
    echo "skip: $bin/$tool is not built"
    exit 77
  fi
done
work=$(mktemp -d "${TMPDIR:-/tmp}/pipeline.XXXXXX")
fail=0
for mode in samtools awk; do
  out=$work/$mode
  if [ "$mode" = awk ]; then export QUORVEL_NO_SAMTOOLS=1; fi
  if ! bash "$ex/run.sh" "$bin" "$out" > "$work/$mode.run" 2>&1; then
    echo "FAIL ($mode): run.sh failed:"
    cat "$work/$mode.run"
    fail=1
    continue
  fi
  for f in "$ex"/expected/*; do
    b=$(basename "$f")
    if ! cmp -s "$f" "$out/$b"; then
      echo "FAIL ($mode): $b differs from the expected file"
      diff "$f" "$out/$b" | head -20
      fail=1
    fi
  done
  # Nothing is made beyond the expected files (and the BAM file the
  # samtools way makes, whose bytes depend on the samtools version).
  for f in "$out"/*; do
    if [ "$mode" = samtools ] && [ "$(basename "$f")" = reads.bam ]; then continue; fi
    if [ ! -e "$ex/expected/$(basename "$f")" ]; then
      echo "FAIL ($mode): unexpected file $(basename "$f")"
      fail=1
    fi
  done
done
if [ $fail -eq 0 ]; then
  echo "pipeline: every result matches"
  rm -rf "$work"
else
  echo "kept in $work"
fi
exit $fail
