#!/usr/bin/env bash
# Builds the shared library of an earlier commit (default: 7e3b943, the commit
# before the GIF speed work) in a detached worktree under build/, for
# bench_gif_speed to load beside this build's. Prints the library's path.
#   bash bench/make_baseline.sh [COMMIT]
set -euo pipefail
cd "$(dirname "$0")/.."
commit=${1:-7e3b943}
dir=build/baseline-$commit
if [ ! -d "$dir" ]; then
  git worktree add --detach "$dir" "$commit" >/dev/null 2>&1
fi
cmake -S "$dir" -B "$dir/build" -G Ninja -DCMAKE_BUILD_TYPE=RelWithDebInfo -DKAVRO_BUILD_BENCH=OFF -DKAVRO_BUILD_TESTS=OFF \
  -DKAVRO_BUILD_JAVA=OFF -DKAVRO_BUILD_EXAMPLES=OFF >/dev/null
cmake --build "$dir/build" -j "${JOBS:-4}" --target kavrocodec >/dev/null
echo "$PWD/$dir/build/libkavrocodec.so"
