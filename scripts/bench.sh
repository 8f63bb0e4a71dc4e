#!/usr/bin/env bash
# Runs every benchmark program of the optimised tree, then prints one table
# of every pair (scripts/bench-pairs.txt): the project's path beside the
# library people would use instead, their CPU times and the ratio's median
# and min..max over the repetitions against the goal. Each benchmark runs
# BENCH_REPETITIONS times (5 unless set), the repetitions of a program's
# benchmarks interleaved at random so both sides of a pair share the
# machine's load; every repetition goes to the JSON file (the console shows
# the aggregates). Extra arguments go to every program.
set -euo pipefail
dir=${1:-build/release}
here=$(cd "$(dirname "$0")" && pwd)
reps=${BENCH_REPETITIONS:-5}
out=$(mktemp -d)
trap 'rm -rf "$out"' EXIT
found=0
for b in "$dir"/bin/*_bench; do
  [ -x "$b" ] || continue
  found=1
  name=$(basename "$b")
  echo "== $name"
  "$b" --benchmark_min_time=0.2 --benchmark_repetitions="$reps" --benchmark_enable_random_interleaving=true \
    --benchmark_display_aggregates_only=true \
    --benchmark_out="$out/$name.json" --benchmark_out_format=json "${@:2}" || echo "== $name failed ($?)"
done
if [ $found = 0 ]; then
  echo "no benchmark programs built"
  exit 0
fi
python3 "$here/bench_table.py" "$here/bench-pairs.txt" "$out"
