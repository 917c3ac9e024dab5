#!/usr/bin/env bash
# tools/run-scenario against hostile file names and a program that crashes.
#
#   run_scenario_test.sh SOURCE_DIR BUILD_DIR
#
# Case 1: a scenario whose name is gnuplot code must be plotted as a name,
# never run. Case 2: a program killed by a signal makes the runner fail.
set -uo pipefail
src=$1 build=$2
runner="$src/tools/run-scenario"
work=$(mktemp -d "${TMPDIR:-/tmp}/run-scenario-test.XXXXXX")
trap 'rm -rf "$work"' EXIT
failures=0
fail() { echo "FAIL: $*" >&2; failures=$((failures + 1)); }

# Case 1: the issue's file name, in a folder of its own, run from that folder
# so that a "touch PWNED" run by gnuplot would land beside it.
mkdir -p "$work/names"
name='x"; system("touch PWNED"); a="b.scn'
cp "$src/platform/qr5310/scenarios/default.scn" "$work/names/$name"
(cd "$work/names" && "$runner" --build "$build" --scenario "$work/names/$name" --out "$work/out1") \
    > "$work/run1.log" 2>&1
code=$?
[ "$code" = 0 ] || fail "the run with a hostile scenario name ended with $code: $(cat "$work/run1.log")"
found=$(find "$work" -name PWNED)
[ -z "$found" ] || fail "gnuplot ran code from the file name: $found"
if command -v gnuplot >/dev/null; then
  [ -s "$work/out1/plot.png" ] || fail "no plot: $(cat "$work/out1/gnuplot.log" 2>/dev/null)"
  grep -qF "$name" "$work/out1/plot.gp" && fail "the file name is part of the gnuplot script"
fi

# Case 2: a program that kills itself with SIGSEGV, and one that exits 7.
cat > "$work/crasher" <<'SH'
#!/bin/sh
kill -SEGV $$
SH
cat > "$work/exits7" <<'SH'
#!/bin/sh
exit 7
SH
chmod +x "$work/crasher" "$work/exits7"
"$runner" --build "$build" --out "$work/out2" -- "$work/crasher" > "$work/run2.log" 2>&1
code=$?
[ "$code" = 3 ] || fail "a crashed program gave exit status $code, not 3: $(cat "$work/run2.log")"
# SEGV itself, or ABRT when a sanitizer caught it first.
grep -Eq "run-scenario: the program was killed by signal (11 \(SEGV\)|6 \(ABRT\))" "$work/run2.log" ||
    fail "no word of the crash: $(cat "$work/run2.log")"
"$runner" --build "$build" --out "$work/out3" -- "$work/exits7" > "$work/run3.log" 2>&1
code=$?
[ "$code" = 0 ] || fail "a program's own exit status 7 made the runner end with $code"
grep -q "Program exit status: 7" "$work/out3/summary.txt" || fail "the summary lacks the program's status"

[ "$failures" = 0 ] && echo "run-scenario: all cases passed"
exit $((failures > 0))
