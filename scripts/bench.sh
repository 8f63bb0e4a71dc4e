#!/usr/bin/env bash
# Runs every Google Benchmark program of the optimised tree.
set -euo pipefail
dir=${1:-build/release}
found=0
for b in "$dir"/bin/*_bench; do
  [ -x "$b" ] || continue
  found=1
  echo "== $(basename "$b")"
  "$b" --benchmark_min_time=0.2 "${@:2}"
done
[ $found = 1 ] || echo "no benchmark programs built"
