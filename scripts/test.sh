#!/usr/bin/env bash
# The whole test run: host build under ASan/UBSan with every C++ test, the Java
# tests in a JVM, the armhf build with its tests under qemu-arm and the digest
# comparison against the host, and the threaded tests under ThreadSanitizer.
set -euo pipefail
cd "$(dirname "$0")/.."
start=$(date +%s)
jobs=$(nproc)

step() { printf '\n=== %s (%ss)\n' "$1" "$(( $(date +%s) - start ))"; }

step "dependencies"
bash scripts/install-deps.sh

step "configure"
cmake --preset default >/dev/null
cmake --preset asan >/dev/null
cmake --preset tsan >/dev/null
cmake --preset armhf -DKAVRO_HOST_DIGESTS="$PWD/build/default/digests.txt" >/dev/null

step "build: host (default, asan, tsan) and armhf"
for p in default asan tsan armhf; do
  cmake --build --preset "$p" -j "$jobs"
done

step "host digests"
./build/default/tools/digest/kavro_digest > build/default/digests.txt
wc -l < build/default/digests.txt

step "C++ tests under ASan/UBSan"
ctest --preset asan -j "$jobs"

step "Java tests in the JVM"
ctest --test-dir build/default -L jvm --output-on-failure -j "$jobs"

step "armhf tests under qemu-arm, and digests against the host"
ctest --preset armhf -j "$jobs"

step "threaded tests under TSan"
ctest --preset tsan -j "$jobs"

step "all passed"
echo "total: $(( $(date +%s) - start )) s"
