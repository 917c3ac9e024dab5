#!/usr/bin/env bash
# Instruction counts of the compass library's hot calls under callgrind.
# Usage: bench/count_instructions.sh [build/host-release]
set -euo pipefail
build=${1:-build/host-release}
exe="$build/bench/compass_instructions"
[ -x "$exe" ] || { echo "build $exe first (host-release preset)" >&2; exit 1; }
out=$(mktemp -d)
trap 'rm -rf "$out"' EXIT
valgrind --tool=callgrind --collect-atstart=no --callgrind-out-file="$out/cg.%p" "$exe" >/dev/null 2>"$out/log" ||
    { cat "$out/log" >&2; exit 1; }
declare -A count
for f in "$out"/cg.*.*; do
    name=$(sed -n 's/^desc: Trigger: Client Request: //p' "$f")
    count[$name]=$(sed -n 's/^totals: //p' "$f")
done
printf '%-22s %10s\n' call instructions
for name in estimate_worst_case decomposition fluctuation_check vnorm_layout direction smoothing; do
    printf '%-22s %10s\n' "$name" "${count[$name]}"
done
per_sample=$(( count[decomposition] + count[fluctuation_check] + count[vnorm_layout] +
               count[direction] + count[smoothing] + count[estimate_worst_case] / 10 ))
printf '%-22s %10s   (goal 20000)\n' "per-sample pipeline" "$per_sample"
printf '%-22s %10s   (goal 50000)\n' "worst-case estimation" "${count[estimate_worst_case]}"
