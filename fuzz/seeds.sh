#!/usr/bin/env bash
# seeds.sh OUTDIR: writes a seed corpus per target, OUTDIR/<target>/, from
# the case fixtures under tests/cases/. A program's seed is the pair of
# input files that a case runs it on, in the layout of fuzz_common.hpp
# (two control bytes, the first file's length in two bytes, both files).
set -eu
out=$1
here=$(cd "$(dirname "$0")/.." && pwd)
mkdir -p "$out"/line_reader "$out"/gzip "$out"/native_bgzf "$out"/varpin "$out"/fragpull "$out"/dimcase

byte() { printf "\\x$(printf '%02x' "$1")"; }
n=0
for tool in varpin fragpull dimcase; do
  for dir in "$here"/tests/cases/$tool/*/; do
    [ -f "$dir/args" ] || continue
    eval "set -- $(cat "$dir/args")"
    [ $# -ge 2 ] || continue
    a=$dir/$1 b=$dir/$2
    [ -f "$a" ] && [ -f "$b" ] || continue
    la=$(wc -c < "$a")
    [ "$la" -lt 65536 ] || continue
    name=$(basename "$dir")
    # Default buffer, and a two-byte buffer fed in reads of up to 8 bytes.
    for ctl in 8 49; do
      { byte $ctl; byte 0; byte $((la & 255)); byte $((la >> 8)); cat "$a" "$b"; } \
        > "$out/$tool/$name.$ctl"
    done
    for f in "$a" "$b"; do
      n=$((n + 1))
      { byte 7; byte 0; byte 0; head -c 60000 "$f"; } > "$out/line_reader/$n"
      { byte 1; byte 3; byte 5; byte 1; head -c 60000 "$f"; } > "$out/gzip/plain.$n"
      { byte 0; byte 0; byte 0; byte 0; head -c 60000 "$f" | gzip -c; } > "$out/gzip/gz.$n"
      # Sound, cut, changed, wrong block size, a plain member after.
      { byte $(( (n % 5) * 2 )); byte 3; byte 5; byte 1; head -c 20000 "$f"; } > "$out/native_bgzf/$n"
    done
  done
done
