#!/usr/bin/env bash
# check_install.sh [BUILD_DIR]
#
# Checks that Quorvel installs and packages:
#   1. configures and builds a release build (in BUILD_DIR, default a new
#      temporary directory), tests left out;
#   2. `cmake --install` into a temporary prefix: each program runs and,
#      without arguments, prints its usage message and exits 1; each has
#      its manual page, which man (or groff) formats without a warning; the
#      worked pipeline runs on the installed programs and gives its
#      expected results;
#   3. `cpack -G DEB` builds the package; its control data names the
#      programs' libraries; with CI set it is installed with dpkg -i, the
#      programs are run from /usr/bin and the package is removed again;
#      otherwise it is unpacked with dpkg -x and run from there.
# Every tool under tools/ is expected.
set -euo pipefail

root=$(cd "$(dirname "$0")/.." && pwd)
tmp=$(mktemp -d "${TMPDIR:-/tmp}/check_install.XXXXXX")
installed_pkg=
cleanup() {
  if [ -n "$installed_pkg" ]; then dpkg -r "$installed_pkg" > /dev/null 2>&1 || true; fi
  rm -rf "$tmp"
}
trap cleanup EXIT
build=${1:-$tmp/build}
jobs=$(nproc 2>/dev/null || echo 2)
failures=0
fail() {
  echo "FAIL: $*"
  failures=$((failures + 1))
}

usage_of() {
  case $1 in
    fragpull) printf 'Lacking of input file(fastafile or samfile)!\n' ;;
    *) printf 'Lacking of input file(VCFfile or fastafile)!\n' ;;
  esac
}

tools=()
for tool in varpin fragpull dimcase; do
  [ -f "$root/tools/$tool/main.cpp" ] && tools+=("$tool")
done
if [ ${#tools[@]} -eq 0 ]; then
  echo "no tools under tools/; nothing to install"
  exit 1
fi

# check_programs BINDIR: every program runs and answers no arguments with
# its usage message and exit status 1.
check_programs() {
  local dir=$1 tool status
  for tool in "${tools[@]}"; do
    if [ ! -x "$dir/$tool" ]; then
      fail "$dir/$tool is not installed"
      continue
    fi
    usage_of "$tool" > "$tmp/usage.want"
    status=0
    (cd "$tmp" && "$dir/$tool" < /dev/null > "$tmp/usage.got" 2> /dev/null) || status=$?
    if ! cmp -s "$tmp/usage.want" "$tmp/usage.got"; then
      fail "$dir/$tool without arguments printed: $(cat "$tmp/usage.got")"
    elif [ "$status" != 1 ]; then
      fail "$dir/$tool without arguments exited $status, want 1"
    else
      echo "ok: $dir/$tool prints its usage message, exit 1"
    fi
  done
}

echo "== build ($build)"
cmake -S "$root" -B "$build" -DCMAKE_BUILD_TYPE=Release -DQUORVEL_TESTS=OFF > "$tmp/configure.log"
cmake --build "$build" -j "$jobs" > "$tmp/build.log" || { cat "$tmp/build.log"; exit 1; }

echo "== cmake --install into a temporary prefix"
prefix=$tmp/prefix
cmake --install "$build" --prefix "$prefix" > "$tmp/install.log"
check_programs "$prefix/bin"
for tool in "${tools[@]}"; do
  page=$prefix/share/man/man1/$tool.1
  if [ ! -s "$page" ]; then
    fail "manual page $page is missing"
    continue
  fi
  if command -v man > /dev/null 2>&1; then
    text=$(MANWIDTH=80 MAN_KEEP_FORMATTING= man -l "$page" 2> "$tmp/man.err" | col -b 2> /dev/null || true)
  else
    text=$(groff -man -Tutf8 "$page" 2> "$tmp/man.err" || true)
  fi
  if ! grep -q "^NAME" <<< "$text" || ! grep -q "$tool" <<< "$text"; then
    fail "man -l $page shows no NAME section"
  elif command -v groff > /dev/null 2>&1 &&
       groff -man -Tutf8 -ww -z "$page" 2>&1 | grep -q .; then
    fail "groff warns about $page: $(groff -man -Tutf8 -ww -z "$page" 2>&1 | head -3)"
  else
    echo "ok: man -l $page"
  fi
done
if [ ${#tools[@]} -eq 3 ]; then
  pipe=$prefix/share/doc/quorvel/examples/pipeline
  if bash "$pipe/run.sh" "$prefix/bin" "$tmp/pipeline" > "$tmp/pipeline.log" 2>&1 &&
     diff -r "$pipe/expected" "$tmp/pipeline" > "$tmp/pipeline.diff"; then
    echo "ok: the installed pipeline example gives its expected results"
  else
    fail "the installed pipeline example: $(cat "$tmp/pipeline.log" "$tmp/pipeline.diff" | head -20)"
  fi
fi

echo "== cpack -G DEB"
(cd "$build" && cpack -G DEB > "$tmp/cpack.log" 2>&1) || { cat "$tmp/cpack.log"; exit 1; }
deb=$(ls "$build"/*.deb | head -n 1)
echo "package: $deb"
dpkg-deb -f "$deb" Package Version Depends
for lib in libc6 libstdc++6 zlib1g; do
  dpkg-deb -f "$deb" Depends | grep -q "$lib" || fail "$deb does not depend on $lib"
done
if [ -n "${CI:-}" ]; then
  pkg=$(dpkg-deb -f "$deb" Package)
  if dpkg -s "$pkg" > /dev/null 2>&1; then
    fail "$pkg is installed already; not touching it"
  else
    installed_pkg=$pkg
    dpkg -i "$deb"
    check_programs /usr/bin
    for tool in "${tools[@]}"; do
      [ -s "/usr/share/man/man1/$tool.1" ] || fail "/usr/share/man/man1/$tool.1 is not installed"
    done
    dpkg -r "$pkg"
    installed_pkg=
    for tool in "${tools[@]}"; do
      [ ! -e "/usr/bin/$tool" ] || fail "/usr/bin/$tool is still there after dpkg -r"
    done
  fi
else
  dpkg -x "$deb" "$tmp/unpacked"
  check_programs "$tmp/unpacked/usr/bin"
  for tool in "${tools[@]}"; do
    [ -s "$tmp/unpacked/usr/share/man/man1/$tool.1" ] || fail "the package holds no man page for $tool"
  done
fi

if [ $failures -ne 0 ]; then
  echo "check_install: $failures failed"
  exit 1
fi
echo "check_install: all passed"
