# The shared start of the scripted tests, sourced after the script has read
# its arguments: a scratch directory, removed at exit, as the working
# directory; ok and bad count the checks.
work=$(mktemp -d)
trap 'cd /; rm -rf "$work"' EXIT
cd "$work" || exit 1
pass=0; fail=0
ok() { pass=$((pass + 1)); }
bad() { echo "FAIL: $*"; fail=$((fail + 1)); }
