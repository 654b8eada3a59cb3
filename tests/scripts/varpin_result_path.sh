#!/usr/bin/env bash
# varpin when its result cannot be put in place: "chr_index_SNP.txt" is a
# directory (refused before anything is read: the open-failure line, the
# reason on standard error, status 1, the directory and its content
# untouched, no temporary file left), and a working directory that the user may not write (the
# open-failure line and the reason, status 1, nothing read;
# as root the run is made as "nobody", else skipped with a reason).
# (A failing write, a removed working directory and a kill: varpin_output.sh.)
# Usage: varpin_result_path.sh BINDIR
set -u
bin=$(cd "$1" && pwd)/varpin
[ -x "$bin" ] || { echo "varpin not built"; exit 77; }
. "$(dirname "$0")/lib.bash"
trap 'cd /; chmod -R u+w "$work"; rm -rf "$work"' EXIT
chmod 755 "$work"
printf 'r1\tchr1\t100\t10M\n' > align.tsv
printf 'r1\t3\t.\tA\tG\t.\tPASS\tAC=1;AN=2\n' > calls.vcf

mkdir d && mkdir d/chr_index_SNP.txt && printf 'kept\n' > d/chr_index_SNP.txt/inside
(cd d && "$bin" ../align.tsv ../calls.vcf > ../out 2> ../err; echo $? > ../rc)
[ "$(cat rc)" = 1 ] && ok || bad "result is a directory: status $(cat rc)"
[ "$(cat out)" = "Error happened in opening chr_index_SNP.txt" ] && ok || bad "result is a directory: stdout '$(cat out)'"
[ "$(cat err)" = "varpin: chr_index_SNP.txt: Is a directory" ] && ok || bad "result is a directory: stderr '$(cat err)'"
[ "$(cat d/chr_index_SNP.txt/inside)" = kept ] && [ "$(ls d/chr_index_SNP.txt)" = inside ] && ok || bad "result is a directory: changed"
[ "$(ls d)" = chr_index_SNP.txt ] && ok || bad "result is a directory: left $(ls d)"

as=()
if [ "$(id -u)" = 0 ]; then
  if command -v setpriv > /dev/null && id nobody > /dev/null 2>&1; then
    as=(setpriv --reuid=nobody --regid="$(id -g nobody)" --clear-groups --)
  else
    echo "skipped: read-only directory: running as root and no setpriv or no user nobody"
    as=(skip)
  fi
fi
if [ "${as[0]:-}" != skip ]; then
  mkdir ro && printf 'previous result\n' > ro/chr_index_SNP.txt && chmod 555 ro
  (cd ro && "${as[@]}" "$bin" ../align.tsv ../calls.vcf > ../out 2> ../err; echo $? > ../rc)
  if [ ${#as[@]} -eq 0 ] && [ "$(cat rc)" = 0 ]; then
    echo "skipped: read-only directory: permissions do not stop this user"
  else
    [ "$(cat rc)" = 1 ] && ok || bad "read-only directory: status $(cat rc)"
    [ "$(cat out)" = "Error happened in opening chr_index_SNP.txt" ] && ok || bad "read-only directory: stdout '$(cat out)'"
    [ "$(cat err)" = "varpin: chr_index_SNP.txt: Permission denied" ] && ok || bad "read-only directory: stderr '$(cat err)'"
    [ "$(cat ro/chr_index_SNP.txt)" = "previous result" ] && ok || bad "read-only directory: result changed"
  fi
fi

echo "varpin result path: $pass passed, $fail failed"
[ $fail -eq 0 ]
