#!/usr/bin/env bash
# Installs what is missing, builds the whole tree and runs every test.
set -euo pipefail
cd "$(dirname "$0")/.."
preset="${1:-debug}"

scripts/install-deps.sh
cmake --preset "$preset"
cmake --build --preset "$preset" -j "${NB_JOBS:-$(nproc)}"
ctest --preset "$preset"
