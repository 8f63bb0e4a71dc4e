#!/usr/bin/env bash
# CI's budget, measured as CI meets it: a fresh clone of the committed head,
# no compiler cache, the phases of .ci/run on CPUS (2 cores by default), each
# with its wall time and CPU-seconds (user + system), then the tree's size,
# the slowest build steps and the slowest tests.
#   ci-budget.sh [work-folder]     (default: a new folder under /tmp)
# CPUS=0,1 JOBS=2 by default; KEEP=1 keeps the clone afterwards.
set -uo pipefail
root=$(cd "$(dirname "$0")/.." && pwd)
cpus=${CPUS:-0,1}
jobs=${JOBS:-2}
work=${1:-$(mktemp -d "${TMPDIR:-/tmp}/yalo-ci-budget.XXXXXX")}
clone="$work/clone"
report="$work/ci-budget.txt"
rm -rf "$clone"
git clone -q "$root" "$clone" || exit 2
cd "$clone" || exit 2
export CCACHE_DISABLE=1 CI=true
: >"$report"
echo "ci-budget: head $(git rev-parse --short HEAD), cores $cpus, JOBS=$jobs, clone $clone" | tee -a "$report"

total_wall=0
total_cpu=0
failed=0
# phase <name> <command...>: runs the command pinned to the cores and adds a
# line "name wall cpu status" to the report.
phase() {
  local name=$1
  shift
  local t="$work/$name.time"
  /usr/bin/time -f "%e %U %S" -o "$t" taskset -c "$cpus" "$@" >"$work/$name.log" 2>&1
  local rc=$?
  # GNU time puts "Command exited with non-zero status N" before its figures.
  read -r wall user sys < <(tail -1 "$t" 2>/dev/null) || { wall=0 user=0 sys=0; }
  local cpu
  cpu=$(python3 -c "print(round($user + $sys))")
  total_wall=$(python3 -c "print(round($total_wall + $wall))")
  total_cpu=$((total_cpu + cpu))
  printf '%-14s wall %6.0f s   cpu %6d s   %s\n' "$name" "$wall" "$cpu" "$([ $rc = 0 ] && echo ok || echo "FAILED ($rc)")" |
    tee -a "$report"
  [ $rc = 0 ] || failed=1
}

asan=build/asan
phase packages make deps
phase configure cmake -S . -B $asan -G Ninja -DCMAKE_BUILD_TYPE=Debug -DYALO_SANITIZE=ON -DYALO_BUILD_TESTS=ON
phase build cmake --build $asan -j "$jobs"
phase test make test JOBS="$jobs"
phase fuzz-corpus make fuzz FUZZ_SECONDS=0 JOBS="$jobs"
printf '%-14s wall %6d s   cpu %6d s\n' total "$total_wall" "$total_cpu" | tee -a "$report"
echo "sanitizer tree: $(du -sh $asan | cut -f1)" | tee -a "$report"
grep -E '^[0-9]+% tests passed|tests failed out of|Retried tests|passed on their retry' "$work/test.log" |
  tee -a "$report"

# The slowest steps of the build and the slowest tests.
python3 - "$asan" <<'EOF' | tee -a "$report"
import os, re, sys
tree = sys.argv[1]
rows = []
with open(os.path.join(tree, ".ninja_log")) as f:
    for line in f:
        if line.startswith("#"):
            continue
        start, end, _, out, _ = line.rstrip("\n").split("\t")
        rows.append((int(end) - int(start), out))
links = [r for r in rows if not r[1].endswith(".o")]
objs = [r for r in rows if r[1].endswith(".o")]
print("build steps: %d compiles %.0f s, %d links %.0f s (wall time of the steps)" % (
    len(objs), sum(d for d, _ in objs) / 1000, len(links), sum(d for d, _ in links) / 1000))
print("slowest compiles:")
for d, o in sorted(objs, reverse=True)[:8]:
    print("  %6.1f s  %s" % (d / 1000, o))
print("slowest links:")
for d, o in sorted(links, reverse=True)[:8]:
    print("  %6.1f s  %s" % (d / 1000, o))
times = []
cost = os.path.join(tree, "Testing", "Temporary", "CTestCostData.txt")
if os.path.exists(cost):
    with open(cost) as f:
        for line in f:
            parts = line.split()
            if len(parts) == 3 and re.match(r"^[0-9.]+$", parts[2]):
                times.append((float(parts[2]), parts[0]))
print("tests: %d, %.0f s added up" % (len(times), sum(t for t, _ in times)))
print("slowest tests:")
for t, n in sorted(times, reverse=True)[:15]:
    print("  %6.1f s  %s" % (t, n))
EOF
echo "ci-budget: report in $report"
if [ "${KEEP:-0}" != 1 ]; then rm -rf "$clone"; fi
exit $failed
