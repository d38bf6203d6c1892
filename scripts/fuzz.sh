#!/usr/bin/env bash
# Builds the libFuzzer targets and runs each for the given number of seconds (default 20),
# several at a time (NB_JOBS caps the parallelism). Crashes are left in build/fuzz/artifacts.
set -euo pipefail
cd "$(dirname "$0")/.."
seconds="${1:-20}"

cmake --preset fuzz
cmake --build --preset fuzz -j "${NB_JOBS:-$(nproc)}"

out=build/fuzz/artifacts
mkdir -p "$out"
mapfile -t targets < <(find build/fuzz/fuzz -maxdepth 1 -type f -name 'fuzz_*' -executable | sort)
[ ${#targets[@]} -gt 0 ] || { echo "no fuzz targets"; exit 0; }

run_one() {
  local bin="$1" seconds="$2" out="$3"
  local name="${bin##*/fuzz_}"
  local work="build/fuzz/work/$name"
  rm -rf "$work"; mkdir -p "$work"
  if [ -d "fuzz/corpus/$name" ]; then cp -r "fuzz/corpus/$name/." "$work/"; fi
  if "$bin" -max_total_time="$seconds" -rss_limit_mb=2048 -timeout=10 \
       -artifact_prefix="$out/$name-" "$work" >"build/fuzz/work/$name.log" 2>&1; then
    echo "fuzz $name: ok"
  else
    echo "fuzz $name: FAILED"; tail -n 40 "build/fuzz/work/$name.log"; return 1
  fi
}
export -f run_one
jobs="${NB_JOBS:-$(nproc)}"
printf '%s\n' "${targets[@]}" | xargs -P "$(( jobs > 4 ? jobs / 2 : 2 ))" -I{} \
  bash -c 'run_one "$@"' _ {} "$seconds" "$out"
