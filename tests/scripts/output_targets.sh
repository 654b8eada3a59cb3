#!/usr/bin/env bash
# Where -o (and varpin's result file) may point, for all three tools, run
# as root and as an unprivileged user: a new file, an existing one of mode
# 0600 (the mode is kept), a symbolic link to a file and a dangling one (the
# target is written, the link stays), the null device (stays the device),
# standard output as "-" and /dev/stdout, a FIFO with a reader and a
# process substitution (written in place), and the refusals before any
# input is read: an input given as the output (by its path, a symbolic
# link, a hard link, standard input, or varpin's -T reference), a directory, a missing directory,
# an unwritable directory and a read-only file (the last two as the
# unprivileged user).
# Usage: output_targets.sh BINDIR
set -u
bindir=$(cd "$1" && pwd)
. "$(dirname "$0")/lib.bash"
chmod 755 "$work"
umask 022

printf 'r1\tchr1\t100\t10M\n' > align.tsv
printf 'r1\t3\t.\tA\tG\t.\tPASS\tAC=1;AN=2\n' > footprint.vcf
printf '>chr1\nACGTACGTAC\nGTACGTACGT\n' > in.fa
printf 'r1\tchr1\t+\t.\t2_12\n' > coords.tsv
printf 'chr1\t3\t.\tA\tC\t.\tLOWQUAL\t.\n' > calls.vcf
# tool | input 1 | input 2 | its progress lines (varpin's, on stdout)
tools=(
  "varpin|align.tsv|footprint.vcf|SAM_deal_2 读取结束 1\nVCF 读取结束\n"
  "fragpull|in.fa|coords.tsv|"
  "dimcase|calls.vcf|in.fa|"
)
# The product of a run without -o: varpin's table, the others' stdout.
for entry in "${tools[@]}"; do
  IFS='|' read -r tool in1 in2 progress <<< "$entry"
  mkdir "want.$tool"
  (cd "want.$tool" && "$bindir/$tool" "../$in1" "../$in2" > out 2> err)
  if [ "$tool" = varpin ]; then mv "want.$tool/chr_index_SNP.txt" "want.$tool/product"
  else mv "want.$tool/out" "want.$tool/product"; fi
done

users=(root)
as_user=()
if [ "$(id -u)" = 0 ]; then
  if command -v setpriv > /dev/null && id nobody > /dev/null 2>&1; then
    users+=(nobody)
  else
    echo "SKIP: the unprivileged runs: no setpriv or no user nobody"
  fi
else
  users=(user)
fi

# run DIR TOOL TARGET [IN2]: the tool in DIR with -o TARGET (the words
# "<(fifo-reader)" and ">(cat)" stand for a FIFO with a reader and a
# process substitution, both leaving what they read in DIR/got); out, err
# and status in DIR.
run() {
  local dir=$1 tool=$2 target=$3 in2=${4:-$work/$in2}
  (cd "$dir" && "${as_user[@]}" bash -c '
    tool=$1 target=$2 in1=$3 in2=$4
    if [ "$target" = ">(cat)" ]; then
      "$tool" -o >(cat > got) "$in1" "$in2" > out 2> err; echo $? > status
      wait
    elif [ "$target" = "<(fifo-reader)" ]; then
      mkfifo fifo && { timeout 20 cat fifo > got & }
      timeout 20 "$tool" -o fifo "$in1" "$in2" > out 2> err; echo $? > status
      wait
    elif [ "$in2" = - ]; then
      "$tool" -o "$target" "$in1" - > out 2> err < "$target"; echo $? > status
    else
      "$tool" -o "$target" "$in1" "$in2" > out 2> err; echo $? > status
    fi' _ "$bindir/$tool" "$target" "$work/$in1" "$in2")
}

# accepted WHAT DIR FILE: a complete run whose product is in DIR/FILE.
accepted() {
  local what=$1 dir=$2 file=$3 why=()
  [ "$(cat "$dir/status")" = 0 ] || why+=("status $(cat "$dir/status")")
  cmp -s "$dir/$file" "$work/want.$tool/product" || why+=("product in $file")
  local want_out
  want_out=$(printf "$progress")
  case $file in
    out) want_out=$(cat "$work/want.$tool/product") ;;
  esac
  if [ "$tool" = varpin ] && [ "$file" = out ]; then
    # The table on standard output, the progress lines on standard error.
    [ "$(cat "$dir/err")" = "$(printf "$progress")" ] || why+=("stderr '$(head -c 200 "$dir/err")'")
  else
    [ "$(cat "$dir/out")" = "$want_out" ] || why+=("stdout '$(head -c 200 "$dir/out")'")
    [ -s "$dir/err" ] && why+=("stderr '$(head -c 200 "$dir/err")'")
  fi
  if [ ${#why[@]} -eq 0 ]; then ok; else bad "$user $tool $what: ${why[*]}"; fi
}

# refused WHAT DIR TARGET TEXT: the open failure of TARGET with the cause
# TEXT, before any input was read.
refused() {
  local what=$1 dir=$2 target=$3 text=$4 why=()
  [ "$(cat "$dir/status")" = 1 ] || why+=("status $(cat "$dir/status")")
  [ "$(cat "$dir/out")" = "Error happened in opening $target" ] || why+=("stdout '$(head -c 200 "$dir/out")'")
  [ "$(cat "$dir/err")" = "$tool: $target: $text" ] || why+=("stderr '$(head -c 200 "$dir/err")'")
  if [ ${#why[@]} -eq 0 ]; then ok; else bad "$user $tool $what: ${why[*]}"; fi
}

mode() { stat -c %a "$1"; }

for user in "${users[@]}"; do
  as_user=()
  [ "$user" = nobody ] && as_user=(setpriv --reuid=nobody --regid="$(id -g nobody)" --clear-groups --)
  for entry in "${tools[@]}"; do
    IFS='|' read -r tool in1 in2 progress <<< "$entry"
    base="$work/$user.$tool"
    mkdir -p "$base" && chmod 777 "$base"
    d() { mkdir -p "$base/$1" && chmod 777 "$base/$1" && echo "$base/$1"; }

    dir=$(d new); run "$dir" "$tool" new.out
    accepted "new file" "$dir" new.out
    [ "$(mode "$dir/new.out")" = 644 ] && ok || bad "$user $tool new file: mode $(mode "$dir/new.out")"

    dir=$(d private); printf 'old\n' > "$dir/p.out"; chmod 600 "$dir/p.out"
    [ "$user" = nobody ] && chown nobody "$dir/p.out"
    run "$dir" "$tool" p.out
    accepted "mode 0600 file" "$dir" p.out
    [ "$(mode "$dir/p.out")" = 600 ] && ok || bad "$user $tool mode 0600 file: mode $(mode "$dir/p.out")"

    dir=$(d link); mkdir -m 777 "$dir/else"; printf 'old\n' > "$dir/else/real"; chmod 666 "$dir/else/real"
    ln -s else/real "$dir/l.out"; ln -s else/none "$dir/dangling.out"
    run "$dir" "$tool" l.out
    accepted "symbolic link" "$dir" else/real
    [ -L "$dir/l.out" ] && ok || bad "$user $tool symbolic link: the link was replaced"
    run "$dir" "$tool" dangling.out
    accepted "dangling link" "$dir" else/none
    [ -L "$dir/dangling.out" ] && ok || bad "$user $tool dangling link: the link was replaced"

    # A device node of the test's own (the null device) where one can be
    # made, so that a fault replaces no device of the machine's.
    dir=$(d devnull); null=/dev/null
    mknod -m 666 "$dir/null" c 1 3 2> /dev/null && null=$dir/null
    run "$dir" "$tool" "$null"
    [ -c "$null" ] && [ "$(cat "$dir/status")" = 0 ] && [ ! -s "$dir/err" ] && ok ||
      bad "$user $tool $null: status $(cat "$dir/status"), $(ls -l "$null")"

    for target in - /dev/stdout; do
      dir=$(d "stdout${target//\//_}"); run "$dir" "$tool" "$target"
      accepted "-o $target" "$dir" out
      [ "$(ls -A "$dir" | tr '\n' ' ')" = "err out status " ] && ok || bad "$user $tool -o $target: left $(ls -A "$dir" | tr '\n' ' ')"
    done

    dir=$(d fifo); run "$dir" "$tool" "<(fifo-reader)"
    accepted "FIFO" "$dir" got
    [ -p "$dir/fifo" ] && ok || bad "$user $tool FIFO: no longer a FIFO"
    dir=$(d procsub); run "$dir" "$tool" ">(cat)"
    accepted "process substitution" "$dir" got

    # The inputs as the output: refused, left as they were.
    dir=$(d same)
    cp "$work/$in1" "$dir/in1"; cp "$work/$in2" "$dir/in2"; chmod 666 "$dir/in1" "$dir/in2"
    ln -s in1 "$dir/in1.link"; ln "$dir/in1" "$dir/in1.hard"; cp "$dir/in1" "$dir/pristine"
    for target in "$dir/in1" "$dir/in1.link" "$dir/in1.hard" "$dir/in2"; do
      (cd "$dir" && "${as_user[@]}" "$bindir/$tool" -o "$target" in1 in2 > out 2> err; echo $? > status)
      refused "input ${target#"$dir/"} as the output" "$dir" "$target" "input file is output file"
      cmp -s "$dir/in1" "$dir/pristine" && ok || bad "$user $tool input ${target#"$dir/"} as the output: input changed"
    done
    rm -f "$dir/out" "$dir/err" "$dir/status"
    cp "$dir/in2" "$dir/stdin"
    run "$dir" "$tool" stdin -
    refused "standard input as the output" "$dir" stdin "input file is output file"
    cmp -s "$dir/stdin" "$dir/in2" && ok || bad "$user $tool standard input as the output: input changed"
    if [ "$tool" = varpin ]; then
      # -T's reference is an input too.
      (cd "$dir" && "${as_user[@]}" "$bindir/$tool" -T pristine -o pristine in1 in2 > out 2> err; echo $? > status)
      refused "-T's reference as the output" "$dir" pristine "input file is output file"
      cmp -s "$dir/in1" "$dir/pristine" && ok || bad "$user $tool -T's reference as the output: changed"
      rm -f "$dir/out" "$dir/err" "$dir/status"
    fi

    dir=$(d places); mkdir -m 777 "$dir/adir"
    run "$dir" "$tool" adir
    refused "a directory" "$dir" adir "Is a directory"
    run "$dir" "$tool" missing/x.out
    refused "a missing directory" "$dir" missing/x.out "No such file or directory"
    if [ "$user" != root ]; then
      mkdir -m 555 "$dir/locked"
      run "$dir" "$tool" locked/x.out
      refused "an unwritable directory" "$dir" locked/x.out "Permission denied"
      printf 'old\n' > "$dir/ro.out"; chmod 644 "$dir/ro.out"
      run "$dir" "$tool" ro.out
      refused "a file it may not write" "$dir" ro.out "Permission denied"
      [ "$(cat "$dir/ro.out")" = old ] && ok || bad "$user $tool a file it may not write: changed"
    fi
  done
done

# A path ending in .gz or .bgz gets BGZF, at every thread count: what
# bgzip -t accepts, inflating to the plain output, indexable by samtools
# faidx (FASTA), byte for byte what bgzip -l 1 makes of it; on inputs of
# many BGZF blocks.
awk 'BEGIN { srand(7); print ">chr1"; for (i = 0; i < 40000; i++) { s = ""
  for (j = 0; j < 60; j++) s = s substr("ACGT", int(rand() * 4) + 1, 1); print s } }' > big.fa
awk 'BEGIN { for (i = 1; i <= 20000; i++) printf "r%d\tchr1\t+\t.\t%d_%d|%d_%d\n", i, i, i + 50, i + 70, i + 120 }' > big.coords
awk 'BEGIN { for (i = 1; i <= 20000; i++) printf "chr1\t%d\t.\tA\tC\t.\tLOWQUAL\t.\n", i * 17 }' > big.calls
awk 'BEGIN { for (i = 1; i <= 20000; i++) printf "r%d\tchr%d\t%d\t60M\n", i, i % 7, i * 3 }' > big.align
awk 'BEGIN { for (i = 1; i <= 20000; i++) printf "r%d\t%d\t.\tA\tG\t.\tPASS\tAC=1;AN=2\n", i, i % 60 + 1 }' > big.vcf
# tool | input 1 | input 2 | the plain product
bgzf_runs=("fragpull|big.fa|big.coords|out" "dimcase|big.calls|big.fa|out" "varpin|big.align|big.vcf|chr_index_SNP.txt")
for entry in "${bgzf_runs[@]}"; do
  IFS='|' read -r tool in1 in2 plain <<< "$entry"
  mkdir "bgzf.$tool" && (cd "bgzf.$tool" && "$bindir/$tool" "../$in1" "../$in2" > out 2> /dev/null)
  for threads in 1 2 8; do
    for name in x.gz x.bgz; do
      what="$tool -@ $threads -o $name"
      (cd "bgzf.$tool" && "$bindir/$tool" -@ "$threads" -o "$name" "../$in1" "../$in2" > run.out 2> run.err)
      [ $? -eq 0 ] && [ ! -s "bgzf.$tool/run.err" ] && ok || bad "$what: status or stderr '$(head -c 200 "bgzf.$tool/run.err")'"
      bgzip -t "bgzf.$tool/$name" 2> /dev/null && ok || bad "$what: bgzip -t rejects it"
      cmp -s <(bgzip -dc "bgzf.$tool/$name") "bgzf.$tool/$plain" && ok || bad "$what: inflates to other bytes"
      # Block for block what bgzip -l 1 writes, whatever the thread count.
      cmp -s <(bgzip -l 1 -c "bgzf.$tool/$plain") "bgzf.$tool/$name" && ok || bad "$what: not bgzip -l 1's bytes"
      if [ "$tool" != varpin ]; then
        samtools faidx "bgzf.$tool/$name" 2> /dev/null && ok || bad "$what: samtools faidx cannot index it"
        rm -f "bgzf.$tool/$name".*
      fi
    done
  done
done

echo "output targets: $pass passed, $fail failed"
[ $fail -eq 0 ]
