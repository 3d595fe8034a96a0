#!/usr/bin/env bash
# The whole test run: host build under ASan/UBSan with every C++ test, the Java
# tests in a JVM, the armhf build with its tests under qemu-arm and the digest
# comparison against the host, the threaded tests under ThreadSanitizer, and every
# fuzz target for 30 s from its seeds. The public corpus must be there: without it
# the run fails rather than skipping the tests that read it.
set -euo pipefail
cd "$(dirname "$0")/.."
start=$(date +%s)
jobs=$(nproc)

step() { printf '\n=== %s (%ss)\n' "$1" "$(( $(date +%s) - start ))"; }

step "dependencies"
bash scripts/install-deps.sh

step "corpus"
for folder in jpeg jpeg-bad gif gif-bad; do
  if [ ! -d "../shared/corpus/$folder" ] || [ -z "$(ls -A "../shared/corpus/$folder")" ]; then
    echo "the corpus folder ../shared/corpus/$folder is missing or empty: the corpus tests need it" >&2
    exit 1
  fi
done
# Tests that read the corpus fail instead of skipping when it cannot be read.
export KAVRO_CORPUS_REQUIRED=1

step "configure"
cmake --preset default >/dev/null
cmake --preset asan >/dev/null
cmake --preset tsan >/dev/null
cmake --preset armhf -DKAVRO_HOST_DIGESTS="$PWD/build/default/digests.txt" >/dev/null
cmake --preset fuzz >/dev/null

step "build: host (default, asan, tsan), armhf, and the fuzz targets (clang) beside them"
# The fuzz build runs beside the others on a share of the cores.
cmake --build --preset fuzz -j "$(( jobs / 3 + 1 ))" >build/fuzz-build.log 2>&1 &
fuzz_build=$!
for p in default asan tsan armhf; do
  cmake --build --preset "$p" -j "$jobs"
done
if ! wait "$fuzz_build"; then
  tail -n 40 build/fuzz-build.log >&2
  echo "the fuzz build failed (build/fuzz-build.log)" >&2
  exit 1
fi

step "host digests"
./build/default/tools/digest/kavro_digest > build/default/digests.txt
lines=$(wc -l < build/default/digests.txt)
echo "$lines digests"
[ "$lines" -ge 50 ] || { echo "only $lines digests: at least 50 expected" >&2; exit 1; }
# The scalar kernels (KAVRO_SCALAR_KERNELS) give the same bytes as the vector ones.
KAVRO_SCALAR_KERNELS=1 ./build/default/tools/digest/kavro_digest > build/default/digests-scalar.txt
if ! cmp -s build/default/digests.txt build/default/digests-scalar.txt; then
  diff -u build/default/digests.txt build/default/digests-scalar.txt >&2 || true
  echo "the scalar kernels' digests differ from the vector kernels'" >&2
  exit 1
fi
echo "scalar kernels: the same $lines digests"

step "C++ tests under ASan/UBSan"
ctest --preset asan -j "$jobs" --no-tests=error

step "Java tests in the JVM"
ctest --test-dir build/default -L jvm --output-on-failure -j "$jobs" --no-tests=error

step "armhf tests under qemu-arm, and digests against the host"
ctest --preset armhf -j "$jobs" --no-tests=error

step "threaded tests under TSan"
ctest --preset tsan -j "$jobs" --no-tests=error

step "fuzz targets, 30 s each from their seeds (any finding fails)"
bash scripts/fuzz.sh ci 30

step "all passed"
echo "total: $(( $(date +%s) - start )) s"
