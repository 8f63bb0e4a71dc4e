#!/usr/bin/env bash
# Runs the live-class demo from the optimised tree: the acts of yalo_demo
# (common library and crash kit, the media engine's RTMP room, the RTC room
# and the RTMP room of two live-room pages), then the Node.js example. All
# outputs go to <tree>/demo/<run>/, listed in its index.txt.
set -euo pipefail
dir=${1:-build/release}
bin="$(cd "$dir" && pwd)/bin"
here=$(cd "$(dirname "$0")/.." && pwd)
run="$(cd "$dir" && pwd)/demo/$(date +%Y%m%d-%H%M%S)"
mkdir -p "$run"
export XDG_DATA_HOME="$run/home/local" XDG_CONFIG_HOME="$run/home/roaming"
# Temporary files and caches (Mesa's shader cache) of every process stay in
# the run folder as well (yalo_demo lists tmp/ and cache/ in index.txt).
mkdir -p "$run/tmp" "$run/cache"
export TMPDIR="$run/tmp" XDG_CACHE_HOME="$run/cache"
export MESA_SHADER_CACHE_DIR="$run/cache/mesa_shader_cache" MESA_GLSL_CACHE_DIR="$run/cache/mesa_shader_cache"
# yalo_demo names the run folder ("outputs in") as it starts.
status=0
if [ -x "$bin/yalo_demo" ]; then
  "$bin/yalo_demo" "$run" --more-acts || status=$?
else
  echo "demo: yalo_demo is not built"
  exit 1
fi

# Act 3: the add-on's example, a live class driven from Node.js against the
# local peers (streaming service double, nginx-rtmp, upload routes).
node_status=1
if [ -f "$bin/yms_engine_node.node" ] && [ -x "$bin/ytesting_live_peers" ]; then
  echo "demo: ---- act 3 (Node.js example: the add-on and the streaming engine)"
  out="$run/act3-node"
  mkdir -p "$out"
  coproc PEERS { "$bin/ytesting_live_peers" --data-home "$XDG_DATA_HOME" --uploads "$out/uploads"; }
  read -r peers <&"${PEERS[0]}"
  service=$(node -e 'process.stdout.write(JSON.parse(process.argv[1]).service)' "$peers")
  node_status=0
  YALO_SYNTHETIC_CAMERAS=${YALO_SYNTHETIC_CAMERAS:-"Cam|cam-0|640x480@20"} \
    node "$here/YmsNode/examples/live_class.js" --service "$service" --seconds 6 --out "$out" \
    --addon "$bin/yms_engine_node.node" > >(tee "$out/example.txt") 2>&1 || node_status=$?
  exec {PEERS[1]}>&-
  wait "$PEERS_PID" || true
  {
    echo "act3-node/pull-first.png"
    echo "    the Node.js example's pulled stream drawn at its start (the synthetic camera)"
    echo "act3-node/pull-later.png"
    echo "    the same stream drawn later"
    echo "act3-node/example.txt"
    echo "    the example's output: its steps, checks and summary"
    echo "act3-node/engine-log"
    echo "    the streaming engine's log files (enciphered lines; $bin/yalo_log_reader <file> prints"
    echo "    their text with the engine's log_key setting, --key <key> with another key)"
    echo "act3-node/uploads"
    echo "    the log archives the engine uploaded to the peers program"
    echo "home/local/YALOLiveStreamStu/config.ini"
    echo "    the streaming engine's settings the peers program wrote (log upload address, RTC information key)"
  } >> "$run/index.txt"
  if [ "$node_status" -eq 0 ]; then
    result="act 3 (Node.js example): passed"
  else
    result="act 3 (Node.js example): FAILED ($node_status)"
  fi
else
  result="act 3 (Node.js example): FAILED (yms_engine_node.node or ytesting_live_peers is not built)"
fi
echo "demo: $result"
echo "$result" >> "$run/summary.txt"

if [ "$status" -ne 0 ] || [ "$node_status" -ne 0 ]; then
  echo "demo: an act failed; see $run/summary.txt"
  status=1
else
  echo "demo: every act passed"
fi
echo "demo: start with $run/index.txt"
exit "$status"
