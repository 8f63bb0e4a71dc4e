#!/usr/bin/env bash
# Runs the libFuzzer harnesses.
#   fuzz.sh <tree> <seconds> <jobs>
# seconds > 0: builds the harnesses in a clang tree (AddressSanitizer and
#   UndefinedBehaviorSanitizer, libFuzzer) and runs each one that long on a
#   working copy of its seed corpus (<tree>/corpus/<harness>); inputs that
#   crash are left in <tree>/findings/<harness>/ and the run fails.
#   Up to <jobs> harnesses run at once.
# seconds = 0: <tree> is the configured sanitizer tree of `make test`; the
#   harnesses are built there with the replay main and each runs once over its
#   seed corpus only (the regression pass of CI).
set -uo pipefail
dir=${1:-build/fuzz}
seconds=${2:-60}
jobs=${3:-4}
# A single allocation above this many MiB is a finding: a few bytes of input
# must not make the code commit large memory (FUZZ_MALLOC_MB overrides it).
malloc_mb=${FUZZ_MALLOC_MB:-64}
if [ "$seconds" != 0 ]; then
  command -v clang++ >/dev/null || { echo "clang++ is missing: run scripts/install-deps.sh"; exit 2; }
  mkdir -p "$(dirname "$dir")"
  cmake -S . -B "$dir" -G Ninja -DCMAKE_BUILD_TYPE=Debug -DCMAKE_C_COMPILER=clang -DCMAKE_CXX_COMPILER=clang++ \
    -DYALO_SANITIZE=ON -DYALO_FUZZ=ON -DYALO_BUILD_TESTS=OFF -DYALO_BUILD_BENCH=OFF >"$dir.configure.log" 2>&1 \
    || { cat "$dir.configure.log"; exit 2; }
fi
cmake --build "$dir" -j "$jobs" --target yalo_fuzzers || exit 2
export ASAN_OPTIONS=detect_leaks=1:abort_on_error=0
export UBSAN_OPTIONS=print_stacktrace=1:halt_on_error=1
failed=0
summary=""
results="$dir/results"
rm -rf "$results"
mkdir -p "$results"

# One timed run of harness $1 over a working copy of its seeds $2; the outcome
# goes to $results/<harness>.
timed_run() {
  local name=$1 seeds=$2
  local work="$dir/corpus/$name" findings="$dir/findings/$name"
  mkdir -p "$work" "$findings"
  local status=ok
  if ! "$dir/bin/$name" -max_total_time="$seconds" -timeout=10 -rss_limit_mb=2048 -malloc_limit_mb="$malloc_mb" \
      -artifact_prefix="$findings/" \
      -print_final_stats=1 "$work" "$seeds" >"$dir/$name.log" 2>&1; then
    status=finding
  fi
  local runs
  runs=$(grep -o 'stat::number_of_executed_units: *[0-9]*' "$dir/$name.log" | grep -o '[0-9]*$' | tail -1)
  echo "$status ${runs:-?}" >"$results/$name"
}

while read -r name seeds; do
  [ -n "$name" ] || continue
  bin="$dir/bin/$name"
  if [ "$seconds" = 0 ]; then
    if ! "$bin" -runs=0 -malloc_limit_mb="$malloc_mb" "$seeds" >"$dir/$name.log" 2>&1; then
      echo "== $name: the seed corpus fails"; tail -40 "$dir/$name.log"; failed=1
    fi
    summary+="$name: corpus pass $(grep -c . <(find "$seeds" -type f)) inputs"$'\n'
    continue
  fi
  while [ "$(jobs -rp | wc -l)" -ge "$jobs" ]; do wait -n; done
  timed_run "$name" "$seeds" &
done < "$dir/fuzzers.txt"
wait

if [ "$seconds" != 0 ]; then
  while read -r name seeds; do
    [ -n "$name" ] || continue
    read -r status runs <"$results/$name"
    if [ "$status" != ok ]; then
      echo "== $name: finding"; tail -60 "$dir/$name.log"; failed=1
    fi
    summary+="$name: ${runs} executions in ${seconds} s"$'\n'
  done < "$dir/fuzzers.txt"
fi
printf '%s' "$summary"
exit $failed
