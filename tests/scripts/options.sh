#!/usr/bin/env bash
# The command line of all three tools, one table: every option in each of
# its forms, every bad option and value, "-" for standard input, "--",
# options only before the inputs, and -o's file replaced only by a run that
# completes (no half file, no temporary file left, an earlier file kept).
# Each row is one run on the example data; it checks the exit status,
# standard output and standard error byte for byte, and the files named.
# Usage: options.sh BINDIR
set -u
bindir=$(cd "$1" && pwd)
here=$(cd "$(dirname "$0")" && pwd)
examples=$here/../../examples
version=$(sed -n 's/^project(quorvel VERSION \([0-9.]*\).*/\1/p' "$here/../../CMakeLists.txt")
. "$here/lib.bash"

cp "$examples"/{genome.fa,coords.tsv,fragpull.out,calls.vcf,dimcase.out,align.tsv,footprint.vcf} .
cp "$examples/chr_index_SNP.txt" varpin.want
printf 'SAM_deal_2 读取结束 %s\nVCF 读取结束\n' "$(cut -f1 align.tsv | sort -u | grep -c .)" > varpin.out
printf 'Lacking of input file(fastafile or samfile)!\n' > fragpull.usage
printf 'Lacking of input file(VCFfile or fastafile)!\n' > dimcase.usage
cp dimcase.usage varpin.usage

# Per tool: the two inputs, and the first input fed on standard input.
declare -A in1=([fragpull]=genome.fa [dimcase]=calls.vcf [varpin]=align.tsv)
declare -A in2=([fragpull]=coords.tsv [dimcase]=genome.fa [varpin]=footprint.vcf)

# run NAME TOOL STATUS STDOUT STDERR [FILE=WANT...] -- ARGS...
#   STDOUT: a file holding the expected standard output, or "-" for empty.
#   STDERR: the exact text of standard error ("" for none; "\n" is added
#   when not empty; "*" for not checked).
#   FILE=WANT: afterwards FILE must hold exactly what file WANT holds;
#   FILE=absent: FILE must not exist. The run happens in a fresh directory
#   holding the fixtures; it must leave no temporary file (*.XXXXXX).
# Standard input is /dev/null unless STDIN names a file, or is "closed".
# SETUP, when set, is run in the fresh directory first.
STDIN=/dev/null
run() {
  local name=$1 tool=$2 want_status=$3 want_out=$4 want_err=$5
  shift 5
  local files=()
  while [ "$1" != -- ]; do files+=("$1"); shift; done
  shift
  rm -rf d && mkdir d && cp ./*.* d/ && cd d || return
  [ -n "${SETUP:-}" ] && eval "$SETUP"
  if [ "$STDIN" = closed ]; then "$bindir/$tool" "$@" > .out 2> .err 0<&-
  else "$bindir/$tool" "$@" > .out 2> .err < "$STDIN"; fi
  local status=$?
  local why=""
  [ "$status" = "$want_status" ] || why+=" status $status, want $want_status;"
  if [ "$want_out" = - ]; then [ -s .out ] && why+=" stdout not empty: $(head -c 200 .out);"
  else
    case $want_out in /*) ;; *) want_out=../$want_out ;; esac
    cmp -s "$want_out" .out || why+=" stdout differs: $(head -c 200 .out);"
  fi
  local err_want=""
  [ -n "$want_err" ] && err_want="$want_err"$'\n'
  if [ "$want_err" != "*" ]; then
    [ "$(cat .err; echo x)" = "${err_want}x" ] || why+=" stderr '$(head -c 300 .err)';"
  fi
  local f
  for f in "${files[@]}"; do
    if [ "${f#*=}" = absent ]; then [ -e "${f%%=*}" ] && why+=" ${f%%=*} exists;"
    else cmp -s "../${f#*=}" "${f%%=*}" || why+=" ${f%%=*} differs;"; fi
  done
  compgen -G '*.??????' > /dev/null && why+=" temporary file left: $(compgen -G '*.??????');"
  cd .. || return
  if [ -z "$why" ]; then ok; else bad "$tool $name:$why"; fi
}

for t in fragpull dimcase varpin; do
  a=${in1[$t]} b=${in2[$t]}
  # The result of a complete run on the example inputs: standard output,
  # and varpin's table file.
  if [ $t = varpin ]; then res=(chr_index_SNP.txt=varpin.want); else res=(chr_index_SNP.txt=absent); fi
  out=$t.out; [ $t = varpin ] && out=varpin.out
  usage=$t.usage
  # Standard error of a complete run: varpin's example VCF names a read that
  # the table lacks (a note naming the VCF, "-" when it is standard input).
  quiet="" quiet_stdin=""
  if [ $t = varpin ]; then
    unknown="varpin: note: variants whose read is not in the alignment table, placed at site _0"
    hint="the VCF's CHROM must be a read name of the table (read/1 and read/2 for mates of a SAM, BAM or CRAM file)"
    quiet="$unknown (1; first at footprint.vcf:14): $hint"
    quiet_stdin="$unknown (1; first at -:14): $hint"
  fi
  try="Try '$t --help'."
  late="$t: note: words after the two inputs look like options and were ignored"
  late+=" (3; first \"-x\"): options go before the inputs: $("$bindir/$t" -h | sed -n '1s/^Usage: //p')"

  "$bindir/$t" -h > $t.help 2> /dev/null
  "$bindir/$t" --version > $t.version 2> /dev/null

  # Options that change nothing in the result.
  for args in "-@ 1" "-@1" "-@ 2" "-@7" "--threads 3" "--threads=5" "-@ 1024" "-@ 0004" \
              "-@ 2 -@ 1" "--"; do
    # shellcheck disable=SC2086
    run "[$args]" $t 0 $out "$quiet" "${res[@]}" -- $args $a $b
  done
  # Words after the inputs: ignored; a note counts those that look like
  # options ("-" alone and "x" do not), and changes nothing else.
  run "words after the inputs ignored" $t 0 $out "$late${quiet:+$'\n'$quiet}" "${res[@]}" -- \
    $a $b -x --bogus - x -@
  run "words after the inputs, none like an option" $t 0 $out "$quiet" "${res[@]}" -- $a $b - x
  SETUP="cp $a ./-n.in" run "-- before an input named -n.in" $t 0 $out "$quiet" "${res[@]}" -- -- -n.in $b

  # Help and version: standard output, status 0, nothing read.
  for args in "-h" "--help" "-h -x" "-h@4" "-@ 2 --help" "--version" "--version -h"; do
    want=$t.help; [ "${args%% *}" = --version ] && want=$t.version
    # shellcheck disable=SC2086
    run "[$args]" $t 0 $want "" chr_index_SNP.txt=absent -- $args $a $b
  done
  run "help with no inputs" $t 0 $t.help "" chr_index_SNP.txt=absent -- -h

  # Bad options and values: the complaint on standard error and the way on,
  # the usage message on standard output, status 1, nothing read or written.
  whole="the thread count must be a whole number from 1 to 1024"
  while IFS='|' read -r args err; do
    eval "set -- $args"
    run "[$args]" $t 1 $usage "$t: $err"$'\n'"$try" chr_index_SNP.txt=absent out.fa=absent -- \
      "$@" $a $b
  done <<EOF
-x|unknown option "-x"
--bogus|unknown option "--bogus"
--thread 2|unknown option "--thread"
--thr=2|unknown option "--thr"
--he|unknown option "--he"
--out|unknown option "--out"
--=x|unknown option "--"
'-?'|unknown option "-?"
-:|unknown option "-:"
-x -h|unknown option "-x"
-@ 0|-@ "0": $whole
-@ -1|-@ "-1": $whole
-@ +2|-@ "+2": $whole
-@ 2x|-@ "2x": $whole
-@ 1025|-@ "1025": $whole
-@ 99999999999999999999|-@ "99999999999999999999": $whole
-@ ''|-@ "": $whole
--threads=|--threads "": $whole
--threads=$'\e'|--threads "\x1b": $whole
-o ''|-o: the file name is empty
--output=|--output: the file name is empty
--help=1|option --help takes no value
--version=x|option --version takes no value
EOF
  run "[-@] at the end" $t 1 $usage "$t: option -@ needs a value"$'\n'"$try" -- -@
  run "[--threads] at the end" $t 1 $usage "$t: option --threads needs a value"$'\n'"$try" -- \
    --threads
  run "[-o] at the end" $t 1 $usage "$t: option -o needs a value"$'\n'"$try" -- -o
  run "[--output] at the end" $t 1 $usage "$t: option --output needs a value"$'\n'"$try" -- \
    --output
  SETUP="cp $a ./-n.in" run "an input that looks like an option" $t 1 $usage \
    "$t: unknown option \"-n\""$'\n'"$try" -- -n.in $b
  run "[- -]" $t 1 $usage "$t: standard input (-) can be only one of the two inputs"$'\n'"$try" \
    -- - -
  run "no input" $t 1 $usage "$try" --
  run "one input after options" $t 1 $usage "$try" -- -@ 2 $a
  run "only options" $t 1 $usage "$try" -- -@ 2 --

  # -T/--reference: varpin's (kept for CRAM input; text inputs ignore it).
  if [ $t = varpin ]; then
    for args in "-T ref.fa" "-Tref.fa" "--reference ref.fa" "--reference=ref.fa" "-@2 -T ref.fa"; do
      # shellcheck disable=SC2086
      run "[$args]" $t 0 $out "$quiet" "${res[@]}" -- $args $a $b
    done
    run "[-T] at the end" $t 1 $usage "$t: option -T needs a value"$'\n'"$try" -- -T
    run "[-T '']" $t 1 $usage "$t: -T: the file name is empty"$'\n'"$try" -- -T '' $a $b
  else
    run "[-T ref.fa]" $t 1 $usage "$t: unknown option \"-T\""$'\n'"$try" -- -T ref.fa $a $b
    run "[--reference]" $t 1 $usage "$t: unknown option \"--reference\""$'\n'"$try" -- \
      --reference=x $a $b
  fi

  # --lowqual TEXT (varpin, dimcase) and --parse-vcf (varpin): the example
  # calls, which say LOWQUAL and AC=1;AN=2, give the same result with them.
  if [ $t = fragpull ]; then
    run "[--lowqual x]" $t 1 $usage "$t: unknown option \"--lowqual\""$'\n'"$try" -- --lowqual x $a $b
  else
    for args in "--lowqual LOWQUAL" "--lowqual=LOWQUAL" "--lowqual x --lowqual LOWQUAL" \
                "-@ 2 --lowqual LOWQUAL"; do
      # shellcheck disable=SC2086
      run "[$args]" $t 0 $out "$quiet" "${res[@]}" -- $args $a $b
    done
    run "[--lowqual '']" $t 1 $usage "$t: --lowqual: the text is empty"$'\n'"$try" -- --lowqual '' $a $b
    run "[--lowqual] at the end" $t 1 $usage "$t: option --lowqual needs a value"$'\n'"$try" -- --lowqual
  fi
  if [ $t = varpin ]; then
    for args in "--parse-vcf" "--parse-vcf -@ 3" "-@ 1 --parse-vcf --lowqual LOWQUAL"; do
      # shellcheck disable=SC2086
      run "[$args]" $t 0 $out "$quiet" "${res[@]}" -- $args $a $b
    done
    run "[--parse-vcf=1]" $t 1 $usage "$t: option --parse-vcf takes no value"$'\n'"$try" -- \
      --parse-vcf=1 $a $b
  else
    run "[--parse-vcf]" $t 1 $usage "$t: unknown option \"--parse-vcf\""$'\n'"$try" -- \
      --parse-vcf $a $b
  fi

  # "-" is standard input, as either input.
  STDIN=$a run "[- $b] < $a" $t 0 $out "$quiet" "${res[@]}" -- - $b
  STDIN=$b run "[$a -] < $b" $t 0 $out "$quiet_stdin" "${res[@]}" -- $a -
  STDIN=$b run "[-@ 3 $a -] < $b" $t 0 $out "$quiet_stdin" "${res[@]}" -- -@ 3 $a -
  STDIN=closed run "[- $b], standard input closed" $t 1 <(printf 'Error happened in opening -\n') \
    "$t: -: Bad file descriptor" -- - $b

  # -o FILE: the result goes to FILE, replaced only by a complete run.
  printf 'earlier\n' > earlier
  if [ $t = varpin ]; then
    for args in "-o out.txt" "-oout.txt" "--output out.txt" "--output=out.txt"; do
      # shellcheck disable=SC2086
      run "[$args]" $t 0 $out "$quiet" out.txt=varpin.want chr_index_SNP.txt=absent -- $args $a $b
    done
    SETUP="printf 'earlier\n' > out.txt" run "[-o out.txt], second input missing" $t 1 \
      <(printf 'SAM_deal_2 读取结束 5\nError happened in opening missing\n') \
      "$t: missing: No such file or directory" out.txt=earlier -- \
      -o out.txt $a missing
  else
    for args in "-o out.fa" "-oout.fa" "--output out.fa" "--output=out.fa" "-@ 1 -o out.fa"; do
      # shellcheck disable=SC2086
      run "[$args]" $t 0 - "" out.fa=$out -- $args $a $b
    done
    SETUP="printf 'earlier\n' > out.fa" run "[-o out.fa], second input missing" $t 1 \
      <(printf 'Error happened in opening missing\n') "$t: missing: No such file or directory" \
      out.fa=earlier -- -o out.fa $a missing
    SETUP="printf 'earlier\n' > out.fa" run "[-o out.fa], first input missing" $t 1 \
      <(printf 'Error happened in opening missing\n') "$t: missing: No such file or directory" \
      out.fa=earlier -- -o out.fa missing $b
    SETUP="printf 'earlier\n' > out.fa" run "[-o out.fa] over an earlier file" $t 0 - "" \
      out.fa=$out -- -o out.fa $a $b
    SETUP="mkdir gone" run "[-o out.fa], a directory as input" $t 1 \
      <(printf 'Error happened in reading gone\n') "$t: gone: Is a directory" out.fa=absent -- \
      -o out.fa $a gone
  fi
  err="$t: no/such/dir/x: No such file or directory"
  [ $t = varpin ] && err="*"  # the result file's own reasons are varpin's
  run "[-o no/such/dir/x]" $t 1 <(printf 'Error happened in opening no/such/dir/x\n') "$err" \
    chr_index_SNP.txt=absent -- -o no/such/dir/x $a $b
done

# The help text names every option; the version names the program, the
# suite's version and the inflaters.
for t in fragpull dimcase varpin; do
  for o in "-@, --threads N" "-o, --output FILE" "-h, --help" "--version" "--  "; do
    grep -qF -- "$o" $t.help && ok || bad "$t -h does not list $o"
  done
  if [ $t = varpin ]; then grep -qF -- "-T, --reference FILE" $t.help && ok || bad "varpin -h: no -T"
  else grep -qF -- "--reference" $t.help && bad "$t -h lists -T" || ok; fi
  if [ $t = fragpull ]; then grep -qF -- "--lowqual" $t.help && bad "$t -h lists --lowqual" || ok
  else grep -qF -- "--lowqual TEXT" $t.help && ok || bad "$t -h: no --lowqual"; fi
  if [ $t = varpin ]; then grep -qF -- "--parse-vcf" $t.help && ok || bad "varpin -h: no --parse-vcf"
  else grep -qF -- "--parse-vcf" $t.help && bad "$t -h lists --parse-vcf" || ok; fi
  [ "$(head -n1 $t.version)" = "$t (Quorvel) $version" ] && ok || bad "$t --version: $(head -n1 $t.version)"
  grep -q '^gzip inflaters: .*zlib [0-9]' $t.version && ok || bad "$t --version: no inflaters"
  grep -q '^libraries: .*htslib [0-9]' $t.version && ok || bad "$t --version: no htslib"
  # The input formats that are read, and an example.
  for f in gzip bgzip; do grep -q "$f" $t.help && ok || bad "$t -h does not name $f"; done
  case $t in
    varpin) formats="SAM BAM CRAM BCF" ;;
    fragpull) formats="SAM BAM CRAM" ;;
    dimcase) formats="BCF" ;;
  esac
  for f in $formats; do grep -qw "$f" $t.help && ok || bad "$t -h does not name $f"; done
  grep -A1 '^Example:$' $t.help | grep -q "^  $t " && ok || bad "$t -h shows no example"
done

# "-" on a file that standard input has already read part of: the rest of
# it, from where it stands (plain and gzip-compressed).
printf '>chrA\nTTTT\n>chrA\nACGTACGT\n' > part.fa  # the whole file: chrA is TTTTACGTACGT
printf 'r\tchrA\t.\t.\t2_4\n' > part.tsv
got=$({ read -r _; read -r _; "$bindir/fragpull" - part.tsv; } < part.fa)
[ "$got" = $'>r\nCGT' ] && ok || bad "fragpull - after two lines read: '$got'"
gzip -c part.fa > part.fa.gz
got=$("$bindir/fragpull" - part.tsv < part.fa.gz)
[ "$got" = $'>r\nTTT' ] && ok || bad "fragpull - on gzip: '$got'"

# A write to -o's file that fails (the file-size limit, its signal ignored)
# ends the run with the reason and leaves no file; the signal itself, as
# does a termination, removes the temporary file before the process dies.
for t in fragpull dimcase; do
  rm -rf w && mkdir w && cd w || exit 1
  { printf '>chr1\n'; yes ACGTACGTACGTACGTACGTACGTACGTACGTACGTACGTACGTACGTACGTACGTACGT | head -n 50000; } > big.fa
  printf 'r\tchr1\t.\t.\t1_3000000\n' > big.tsv
  printf 'chr1\t3\t.\tA\tC\t.\tLOWQUAL\n' > low.vcf
  if [ $t = fragpull ]; then args=(big.fa big.tsv); else args=(low.vcf big.fa); fi
  (trap '' XFSZ; ulimit -f 100; exec "$bindir/$t" -o out.fa "${args[@]}" > out 2> err)
  status=$?
  [ $status = 1 ] && ok || bad "$t -o, file too large: status $status"
  [ "$(cat err)" = "$t: out.fa: File too large" ] && ok || bad "$t -o, file too large: stderr '$(cat err)'"
  [ -s out ] && bad "$t -o, file too large: stdout '$(cat out)'" || ok
  # (the shell's own notice of the signal is not wanted in the log)
  status=$({ (ulimit -f 100; exec "$bindir/$t" -o out.fa "${args[@]}" > out 2> err); echo $?; } 2> /dev/null)
  [ $status = $((128 + 25)) ] && ok || bad "$t -o, SIGXFSZ: status $status"
  mkfifo fifo
  if [ $t = fragpull ]; then args=(big.fa fifo); else args=(fifo big.fa); fi
  "$bindir/$t" -o out.fa "${args[@]}" > out 2> err &
  pid=$!
  for _ in $(seq 100); do compgen -G 'out.fa.??????' > /dev/null && break; sleep 0.05; done
  kill -TERM $pid
  wait $pid
  status=$?
  [ $status = $((128 + 15)) ] && ok || bad "$t -o, SIGTERM: status $status"
  ls | grep -q '^out\.fa' && bad "$t -o: left $(ls | grep '^out\.fa')" || ok
  cd .. || exit 1
done

echo "options: $pass passed, $fail failed"
[ "$fail" -eq 0 ]
