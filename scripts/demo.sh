#!/usr/bin/env bash
# Builds the library and runs the demo on built-in inputs (plus any files named):
#   scripts/demo.sh [INPUT...]
# Results go to demo-output/.
set -euo pipefail
cd "$(dirname "$0")/.."
bash scripts/install-deps.sh
cmake --preset default >/dev/null
cmake --build --preset default -j "$(nproc)" --target kavro_demo
inputs=()
for f in "$@"; do inputs+=("$(realpath "$f")"); done
exec ./build/default/examples/kavro_demo "$PWD/demo-output" "${inputs[@]}"
