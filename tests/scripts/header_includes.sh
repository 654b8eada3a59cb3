#!/usr/bin/env bash
# The frame's include graph has no way back. A unit of frame/ is a header
# and its .cpp (input.hpp with input.cpp); a unit depends on the units whose
# headers either file includes ("x.hpp" beside it, or "frame/x.hpp"). No
# unit may depend on itself, directly or through others: so no header
# includes, directly or not, one that includes it back, and no .cpp includes
# a header that needs the unit's own header (input.cpp including gzip.hpp,
# which includes input.hpp). Nothing in frame/ includes tools/, tests/,
# fuzz/ or bench/. The checker is first run on a planted tree with a cycle
# and with an include of tools/, which it must reject, then on frame/.
# Usage: header_includes.sh BINDIR
set -u
root=$(cd "$(dirname "$0")/../.." && pwd)
. "$root/tests/scripts/lib.bash"

# check DIR TOP: prints every cycle of units in DIR and every include of a
# file outside it under tools/, tests/, fuzz/ or bench/ of TOP; status 1
# when it prints anything.
check() {
  local dir=$1 top=$2 f name unit dep found=0
  declare -A deps=()
  for f in "$dir"/*.hpp "$dir"/*.cpp; do
    [ -e "$f" ] || continue
    unit=$(basename "${f%.*}")
    while read -r name; do
      case $name in
        tools/* | tests/* | fuzz/* | bench/*)
          echo "$(basename "$f") includes $name"
          found=1
          continue
          ;;
        frame/*) name=${name#frame/} ;;
        */*) continue ;;
      esac
      [ -e "$dir/$name" ] || continue
      dep=${name%.hpp}
      [ "$dep" = "$unit" ] && continue
      deps[$unit]+=" $dep"
    done < <(sed -n 's/^#include "\([^"]*\)".*/\1/p' "$f")
  done
  # A walk from each unit; reaching it again is a cycle, printed as its path.
  local start
  for start in "${!deps[@]}"; do
    declare -A seen=()
    local stack=("$start:$start") top_ path u
    while [ ${#stack[@]} -gt 0 ]; do
      top_=${stack[-1]}
      unset 'stack[-1]'
      u=${top_%%:*}
      path=${top_#*:}
      for dep in ${deps[$u]:-}; do
        if [ "$dep" = "$start" ]; then
          echo "cycle: ${path// / -> } -> $start"
          found=1
          break 2
        fi
        [ -n "${seen[$dep]:-}" ] && continue
        seen[$dep]=1
        stack+=("$dep:$path $dep")
      done
    done
    unset seen
  done
  return $found
}

# A planted tree: a.hpp -> b.hpp -> c.hpp -> a.hpp, and d.cpp reaching
# its own header through e.hpp; f.hpp includes tools/.
mkdir -p planted/frame
cd planted/frame
printf '#pragma once\n#include "b.hpp"\n' > a.hpp
printf '#pragma once\n#include "frame/c.hpp"\n' > b.hpp
printf '#pragma once\n#include "a.hpp"\n' > c.hpp
printf '#pragma once\n' > d.hpp
printf '#include "d.hpp"\n#include "e.hpp"\n' > d.cpp
printf '#pragma once\n#include "d.hpp"\n' > e.hpp
printf '#pragma once\n#include "tools/varpin/x.hpp"\n#include <vector>\n' > f.hpp
cd "$work"
check planted/frame planted > planted.out
[ $? -ne 0 ] && ok || bad "a planted cycle passes"
grep -qE '^cycle: (a|b|c) -> ' planted.out && ok || bad "the header cycle is not named"
grep -qE '^cycle: (d -> e -> d|e -> d -> e)$' planted.out && ok || bad "d.cpp reaching d.hpp is not named"
grep -qx 'f.hpp includes tools/varpin/x.hpp' planted.out && ok || bad "an include of tools/ is not named"
# Without them, the tree passes.
rm planted/frame/c.hpp planted/frame/e.hpp planted/frame/f.hpp
check planted/frame planted > planted.out && ok || bad "a tree without cycles fails: $(cat planted.out)"

if check "$root/frame" "$root" > frame.out; then ok; else bad "frame/: $(tr '\n' ';' < frame.out)"; fi

echo "header includes: $pass passed, $fail failed"
[ $fail -eq 0 ]
