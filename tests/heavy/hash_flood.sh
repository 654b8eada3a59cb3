#!/usr/bin/env bash
# The crafted-collision flood of tests/scripts/hash_flood.sh at 1 M names.
here=$(cd "$(dirname "$0")" && pwd)
source "$here/common.bash"
source "$here/../flood.bash"
command -v bc > /dev/null || { echo "bc not found"; exit 77; }
flood_check 1000000
echo "hash_flood: $pass passed, $fail failed"
[ "$fail" -eq 0 ]
