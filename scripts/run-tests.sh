#!/usr/bin/env bash
# Runs the tests of a tree. A failed test runs once more before it counts as
# failed (timing tests against real peers on a loaded machine); every test that
# needed that second run is printed at the end of the run and kept, with the
# time of the run, in <tree>/Testing/RetriedTests.log and at the end of
# <tree>/Testing/Temporary/LastTest.log, so a flake is seen even when the run
# is green.
# Usage: run-tests.sh <tree> <jobs> [ctest arguments...]
set -uo pipefail
dir=$1
jobs=$2
shift 2
cd "$dir" || exit 2
failedLog=Testing/Temporary/LastTestsFailed.log
retriedLog=Testing/RetriedTests.log
mkdir -p Testing/Temporary
rm -f "$failedLog"

names() { [ -f "$1" ] && cut -d: -f2- "$1" | sort -u; }

ctest --output-on-failure -j "$jobs" "$@"
rc=$?
first=$(names "$failedLog" || true)
if [ $rc -eq 0 ] || [ -z "$first" ]; then
  echo "Retried tests: none"
  echo "$(date -u '+%Y-%m-%d %H:%M:%S') retried: none" >> "$retriedLog"
  exit $rc
fi

echo "== running the failed tests once more"
# ctest reads the list of failed tests from $failedLog; it writes it anew only
# when some fail again.
ctest --output-on-failure -j "$jobs" --rerun-failed "$@"
rc=$?
second=""
if [ $rc -ne 0 ]; then second=$(names "$failedLog" || true); fi
passedOnRetry=$(comm -23 <(echo "$first") <(echo "$second") | sed '/^$/d')
{
  echo
  echo "Tests that failed and passed on their retry (flaky; find the cause):"
  if [ -n "$passedOnRetry" ]; then echo "$passedOnRetry" | sed 's/^/  /'; else echo "  none"; fi
  if [ -n "$second" ]; then
    echo "Tests that failed twice:"
    echo "$second" | sed 's/^/  /'
  fi
} | tee -a Testing/Temporary/LastTest.log
stamp=$(date -u '+%Y-%m-%d %H:%M:%S')
if [ -n "$passedOnRetry" ]; then
  echo "$passedOnRetry" | sed "s/^/$stamp retried: /" >> "$retriedLog"
else
  echo "$stamp retried: none" >> "$retriedLog"
fi
exit $rc
