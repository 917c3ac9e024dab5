#!/usr/bin/env bash
# Instruction counts of the compass library's hot calls on 32-bit ARM, the
# handset's instruction set: compass_instructions is cross-built with the
# host-release flags (-O3 -DNDEBUG) and run under qemu-arm with one
# instruction per translation block and every executed block logged
# (-singlestep -d exec,nochain); the instructions executed between the
# program's instructions_begin and instructions_end marks are counted.
# Usage: bench/count_instructions_armhf.sh
set -euo pipefail
cd "$(dirname "$0")/.."
out=$(mktemp -d)
trap 'rm -rf "$out"' EXIT
arm-linux-gnueabihf-g++ -std=c++20 -O3 -DNDEBUG -Wno-psabi -static \
    -Icompassd/library/include -Icompassd/library/src \
    bench/compass_instructions.cpp compassd/library/src/*.cpp -o "$out/compass_instructions"
qemu-arm -singlestep -d exec,nochain -D "$out/trace" "$out/compass_instructions" >/dev/null
# A trace line per executed instruction ("Trace 0: 0x... [.../<pc>/...] <symbol>").
counts=$(awk '
    / instructions_begin$/ { inside = 1; n = 0; next }
    / instructions_end$/   { if (inside) print n; inside = 0; next }
    /^Trace / && inside    { n++ }
' "$out/trace")
read -r -d '' estimate decomposition fluctuation vnorm direction smoothing <<<"$counts" || true
printf '%-22s %10s\n' call instructions
printf '%-22s %10s\n' estimate_worst_case "$estimate" decomposition "$decomposition" \
    fluctuation_check "$fluctuation" vnorm_layout "$vnorm" direction "$direction" smoothing "$smoothing"
per_sample=$(( decomposition + fluctuation + vnorm + direction + smoothing + estimate / 10 ))
printf '%-22s %10s   (goal 20000)\n' "per-sample pipeline" "$per_sample"
printf '%-22s %10s   (goal 50000)\n' "worst-case estimation" "$estimate"
