#!/usr/bin/env bash
# Every tool started with standard input, output or error closed. A closed
# standard output is a write failure (a message on standard error, status
# 1); a closed standard input changes nothing; a closed standard error only
# loses the warnings. varpin's table never shares a descriptor with the
# messages: with standard output closed the run still writes the whole
# "chr_index_SNP.txt", and no message or warning ever lands in it. No file
# the run opens lands on a closed descriptor: "-" with standard input
# closed is an open failure ("Bad file descriptor"), never a reading of
# -o's file or of the other input, and -o's file gets no message.
# Usage: closed_std_fds.sh BINDIR
set -u
bindir=$(cd "$1" && pwd)
. "$(dirname "$0")/lib.bash"

# Each run has one bad line, so it warns and ends with status 1.
printf 'r1\tchr1\t100\t10M\nbad\n' > align.tsv
printf 'r1\t3\t.\tA\tG\t.\tPASS\tAC=1;AN=2\n' > footprint.vcf
printf '>chr1\nACGTACGTAC\n' > in.fa
printf 'r1\tchr1\t+\t.\t2_5\nbad\n' > coords.tsv
printf 'chr1\t3\t.\tA\tC\t.\tLOWQUAL\n' > calls.vcf
printf 'chr1_102\tA,G\n' > want.result

for run in "varpin align.tsv footprint.vcf" "fragpull in.fa coords.tsv" "dimcase calls.vcf in.fa"; do
  set -- $run
  tool=$1; shift
  rm -rf c && mkdir c && cd c
  "$bindir/$tool" "${@/#/../}" > ../ref.out 2> ../ref.err
  [ $? -eq 1 ] || [ $tool = dimcase ] || bad "$tool: reference run status"
  cd ..

  # Standard output closed.
  rm -rf c && mkdir c && cd c && printf 'previous result\n' > chr_index_SNP.txt
  "$bindir/$tool" "${@/#/../}" >&- 2> ../err
  rc=$?
  cd ..
  [ $rc -eq 1 ] && ok || bad "$tool, stdout closed: status $rc"
  grep -q "^$tool: error writing standard output" err && ok || bad "$tool, stdout closed: stderr '$(cat err)'"
  if [ $tool = varpin ]; then
    cmp -s want.result c/chr_index_SNP.txt && ok || bad "varpin, stdout closed: result '$(cat c/chr_index_SNP.txt)'"
    ls c/chr_index_SNP.txt.* > /dev/null 2>&1 && bad "varpin, stdout closed: temporary file left" || ok
  fi

  # Standard input closed: the same run as the reference.
  rm -rf c && mkdir c && cd c
  "$bindir/$tool" "${@/#/../}" <&- > ../out 2> ../err
  cd ..
  cmp -s ref.out out && cmp -s ref.err err && ok || bad "$tool, stdin closed: a different run"
  if [ $tool = varpin ]; then cmp -s want.result c/chr_index_SNP.txt && ok || bad "varpin, stdin closed: result"; fi

  # Standard error closed: the same standard output and status.
  rm -rf c && mkdir c && cd c
  "$bindir/$tool" "${@/#/../}" 2>&- > ../out
  rc=$?
  cd ..
  cmp -s ref.out out && ok || bad "$tool, stderr closed: stdout differs"
  want_rc=1; [ $tool = dimcase ] && want_rc=0
  [ $rc -eq $want_rc ] && ok || bad "$tool, stderr closed: status $rc"
  if [ $tool = varpin ]; then cmp -s want.result c/chr_index_SNP.txt && ok || bad "varpin, stderr closed: result '$(cat c/chr_index_SNP.txt)'"; fi

  # "-" (or /dev/stdin) with standard input closed, as either input, with
  # and without -o.
  for k in 1 2; do
    for o in "" "-o t.txt"; do
      for name in - /dev/stdin; do
        [ $name = /dev/stdin ] && [ -n "$o" ] && continue
        what="$tool, '$name' as input $k with stdin closed${o:+, $o}"
        rm -rf c && mkdir c && cd c
        if [ $k = 1 ]; then
          "$bindir/$tool" $o $name "../$2" <&- > out 2> err
        else
          "$bindir/$tool" $o "../$1" $name <&- > out 2> err
        fi
        rc=$?
        cd ..
        [ $rc -eq 1 ] && ok || bad "$what: status $rc"
        [ "$(tail -n 1 c/out)" = "Error happened in opening $name" ] && ok || bad "$what: stdout '$(cat c/out)'"
        [ "$(tail -n 1 c/err)" = "$tool: $name: Bad file descriptor" ] && ok || bad "$what: stderr '$(cat c/err)'"
        [ ! -e c/t.txt ] && ok || bad "$what: -o's file written"
      done
    done
  done

  # Standard output closed with -o: the records go to the file, whole, and
  # the messages nowhere.
  rm -rf c && mkdir c && cd c
  "$bindir/$tool" -o t.txt "${@/#/../}" >&- 2> ../err
  cd ..
  want=ref.out; [ $tool = varpin ] && want=want.result
  cmp -s $want c/t.txt && ok || bad "$tool -o, stdout closed: file '$(head -c 300 c/t.txt)'"
done

echo "closed standard descriptors: $pass passed, $fail failed"
[ $fail -eq 0 ]
