#!/usr/bin/env bash
# Runs one libFuzzer target for a given time over a seed corpus.
#   scripts/fuzz.sh TARGET [SECONDS] [SEED_DIR...]
# Targets are the fuzz/fuzz_*.cpp files (for example fuzz_detect). Seeds default to
# the shared corpus and the JPEG fixtures; new inputs go to build/fuzz/corpus-TARGET.
set -euo pipefail
cd "$(dirname "$0")/.."
target=${1:?usage: scripts/fuzz.sh TARGET [SECONDS] [SEED_DIR...]}
seconds=${2:-60}
shift $(( $# >= 2 ? 2 : 1 ))
seeds=("$@")
if [ ${#seeds[@]} -eq 0 ] && [ -d ../shared/corpus ]; then
  seeds=(../shared/corpus/jpeg ../shared/corpus/jpeg-bad ../shared/corpus/gif ../shared/corpus/gif-bad tests/jpeg/fixtures)
fi
bash scripts/install-deps.sh
cmake --preset fuzz >/dev/null
cmake --build --preset fuzz --target "$target"
work=build/fuzz/corpus-$target
mkdir -p "$work"
export ASAN_OPTIONS=detect_leaks=1:abort_on_error=1
exec ./build/fuzz/fuzz/"$target" -max_total_time="$seconds" -print_final_stats=1 \
  -rss_limit_mb=2048 -timeout=10 "$work" "${seeds[@]}"
