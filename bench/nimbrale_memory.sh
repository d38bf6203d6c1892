#!/usr/bin/env bash
# The memory benchmark against KeePassXC: installs KeePassXC (outside the test command, which
# never needs it), then runs the release build's bench_nimbrale_memory under a virtual X server.
set -euo pipefail
cd "$(dirname "$0")/.."
if ! command -v keepassxc-cli >/dev/null; then
  sudo=""
  [ "$(id -u)" -eq 0 ] || sudo="sudo"
  $sudo apt-get update
  DEBIAN_FRONTEND=noninteractive $sudo apt-get install -y keepassxc
fi
exec xvfb-run -a "${NB_BUILD:-build/release}/bench/bench_nimbrale_memory" "$@"
