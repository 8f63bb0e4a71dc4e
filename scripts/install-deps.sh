#!/usr/bin/env bash
# Installs every Debian and npm package that the build, the tests and the demo
# need. The lists live in scripts/packages/*.apt and *.npm (one name a line).
# Quick when everything is present: one dpkg query, no network.
set -euo pipefail
here=$(cd "$(dirname "$0")" && pwd)
root=$(cd "$here/.." && pwd)

mapfile -t apt_pkgs < <(cat "$here"/packages/*.apt 2>/dev/null | sed 's/#.*//' | tr -s ' \t' '\n' | grep -v '^$' | sort -u)

missing=()
if [ ${#apt_pkgs[@]} -gt 0 ]; then
  status=$(dpkg-query -W -f='${Package} ${Status}\n' "${apt_pkgs[@]}" 2>/dev/null || true)
  for p in "${apt_pkgs[@]}"; do
    base=${p%%:*}
    if ! grep -q "^$base install ok installed" <<<"$status"; then
      missing+=("$p")
    fi
  done
fi

SUDO=""
if [ "$(id -u)" != 0 ]; then SUDO="sudo"; fi

if [ ${#missing[@]} -gt 0 ]; then
  echo "install-deps: installing ${missing[*]}"
  export DEBIAN_FRONTEND=noninteractive
  # Several trees may run this at once: one installer at a time, the others
  # wait for it instead of failing on the package manager's lock.
  exec 9>/tmp/yalo-install-deps.lock
  flock 9
  $SUDO apt-get update -qq
  # Services pulled in by packages (nginx, coturn) must not start on their
  # own: the tests start their own instances on free ports.
  policy=/usr/sbin/policy-rc.d
  added_policy=0
  if [ ! -e "$policy" ]; then
    printf '#!/bin/sh\nexit 101\n' | $SUDO tee "$policy" >/dev/null
    $SUDO chmod +x "$policy"
    added_policy=1
  fi
  $SUDO apt-get install -y -qq --no-install-recommends "${missing[@]}"
  if [ $added_policy = 1 ]; then $SUDO rm -f "$policy"; fi
  flock -u 9
fi

# npm packages go into the project's own node_modules.
mapfile -t npm_pkgs < <(cat "$here"/packages/*.npm 2>/dev/null | sed 's/#.*//' | tr -s ' \t' '\n' | grep -v '^$' | sort -u)
if [ ${#npm_pkgs[@]} -gt 0 ]; then
  need=0
  for p in "${npm_pkgs[@]}"; do
    name=${p%@*}; [ -n "$name" ] || name=$p
    [ -d "$root/node_modules/$name" ] || need=1
  done
  if [ $need = 1 ]; then
    echo "install-deps: npm install ${npm_pkgs[*]}"
    (cd "$root" && flock /tmp/yalo-install-deps.lock npm install --no-save --no-audit --no-fund "${npm_pkgs[@]}")
  fi
fi
echo "install-deps: all present"
