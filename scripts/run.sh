#!/usr/bin/env bash
# Installs what is missing, builds the application (release), installs it into a prefix and
# starts it on this user's local vault. NB_PREFIX names the prefix (default: build/install).
# No sync server and no keyring are needed.
set -euo pipefail
cd "$(dirname "$0")/.."
prefix="${NB_PREFIX:-$PWD/build/install}"

scripts/install-deps.sh
cmake --preset release
# Every program the install step puts into the prefix, and no tests.
cmake --build --preset release -j "${NB_JOBS:-$(nproc)}" \
  --target nimbrale nimbrale-nmh nimbrale-autofill nimbrale-safari
cmake --install build/release --prefix "$prefix"
# polkit reads its actions only from the system's own directory.
if [ "$(id -u)" -eq 0 ]; then
  cmake --install build/release --component polkit
else
  echo "note: unlocking with system authentication needs the polkit action, which only root can" \
       "install: sudo cmake --install build/release --component polkit" >&2
fi
exec "$prefix/bin/nimbrale" "$@"
