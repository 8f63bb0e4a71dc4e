#!/usr/bin/env bash
# Runs the furthest part of the live-class road that exists in the optimised tree.
set -euo pipefail
dir=${1:-build/release}
bin="$(cd "$dir" && pwd)/bin"
work=$(mktemp -d "${TMPDIR:-/tmp}/yalo-demo.XXXXXX")
export XDG_DATA_HOME="$work/local" XDG_CONFIG_HOME="$work/roaming"
echo "demo: application-data folders under $work"
if [ -x "$bin/yalo_demo" ]; then
  "$bin/yalo_demo" "$work"
else
  echo "demo: yalo_demo is not built"
  exit 1
fi

# The add-on's example: a live class driven from Node.js against the local
# peers (streaming service double, nginx-rtmp, upload routes).
here=$(cd "$(dirname "$0")/.." && pwd)
if [ -f "$bin/yms_engine_node.node" ] && [ -x "$bin/ytesting_live_peers" ]; then
  echo "demo: Node.js example: a live class through the add-on and the streaming engine"
  mkdir -p "$work/node"
  coproc PEERS { "$bin/ytesting_live_peers" --data-home "$XDG_DATA_HOME" --uploads "$work/node/uploads"; }
  read -r peers <&"${PEERS[0]}"
  service=$(node -e 'process.stdout.write(JSON.parse(process.argv[1]).service)' "$peers")
  status=0
  YALO_SYNTHETIC_CAMERAS=${YALO_SYNTHETIC_CAMERAS:-"Cam|cam-0|640x480@20"} \
    node "$here/YmsNode/examples/live_class.js" --service "$service" --seconds 6 --out "$work/node" \
    --addon "$bin/yms_engine_node.node" || status=$?
  exec {PEERS[1]}>&-
  wait "$PEERS_PID" || true
  if [ "$status" -ne 0 ]; then
    echo "demo: the Node.js example failed ($status)"
    exit 1
  fi
  echo "demo: Node.js example done; its pictures: $work/node/pull-first.png, $work/node/pull-later.png"
fi
echo "demo: done; output under $work"
