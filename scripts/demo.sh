#!/usr/bin/env bash
# Runs the furthest part of the live-class road that exists in the optimised tree.
set -euo pipefail
dir=${1:-build/release}
bin="$dir/bin"
work=$(mktemp -d "${TMPDIR:-/tmp}/yalo-demo.XXXXXX")
export XDG_DATA_HOME="$work/local" XDG_CONFIG_HOME="$work/roaming"
echo "demo: application-data folders under $work"
if [ -x "$bin/yalo_demo" ]; then
  "$bin/yalo_demo" "$work"
else
  echo "demo: yalo_demo is not built"
  exit 1
fi
echo "demo: done; output under $work"
