#!/usr/bin/env bash
# Builds the optimised host build and runs every benchmark program of bench/,
# each comparing this library with its peers in the same run.
set -euo pipefail
cd "$(dirname "$0")/.."
bash scripts/install-deps.sh
cmake --preset default >/dev/null
cmake --build --preset default -j "$(nproc)"
mkdir -p bench-output
shopt -s nullglob
ran=0
for b in build/default/bench/bench_*; do
  [ -x "$b" ] || continue
  echo "== $(basename "$b")"
  if [ "$(basename "$b")" = bench_gif_speed ]; then
    # Against the library of the commit before the GIF speed work, built aside.
    "$b" "$(bash bench/make_baseline.sh)" bench-output
  else
    "$b" bench-output
  fi
  ran=$((ran + 1))
done
echo "$ran benchmark program(s) ran; files they wrote are in bench-output/"
