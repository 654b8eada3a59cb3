#!/usr/bin/env bash
# Names crafted to collide in the name hash (under a fixed seed) cost each
# tool no more than 3 times what random names cost: 40,000 names.
set -u
bindir=$(cd "$1" && pwd)
here=$(cd "$(dirname "$0")" && pwd)
source "$here/lib.bash"
source "$here/../flood.bash"
command -v bc > /dev/null || { echo "bc not found"; exit 77; }
flood_check 40000
echo "hash_flood: $pass passed, $fail failed"
[ "$fail" -eq 0 ]
