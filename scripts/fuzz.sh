#!/usr/bin/env bash
# The libFuzzer targets of fuzz/ (preset `fuzz`: clang, ASan + UBSan, -O2).
#
#   scripts/fuzz.sh run TARGET [SECONDS]   one target from its seeds; new inputs go
#                                          to build/fuzz/corpus-TARGET
#   scripts/fuzz.sh ci [SECONDS]           every target for SECONDS (at most 30) from
#                                          its seeds, all at once; fails on any finding
#   scripts/fuzz.sh campaign DIR UNTIL LANE...   (run a copy of this script, with
#                                          KAVRO_ROOT set, to edit the tree meanwhile)
#                                          a long campaign until UNTIL (a `date -d`
#                                          time) on one pinned core per LANE; a lane is
#                                          a target or targets joined by commas, which
#                                          share the lane's time in turn. Corpora,
#                                          logs, findings and figures go under DIR.
#   scripts/fuzz.sh seeds TARGET DIR       links the target's seed files into DIR
#   scripts/fuzz.sh targets                the target names
#   scripts/fuzz.sh flags TARGET           its libFuzzer flags (input limit, dictionary)
#
# Each target has its own input limit, dictionary and seed formats (below). Seeds
# are links to files of ../shared/corpus chosen by their first bytes, so a JPEG
# target never starts from a PNG or a text file.
set -euo pipefail
# KAVRO_ROOT: the source tree, for a copy of this script run from elsewhere.
cd "${KAVRO_ROOT:-$(dirname "$0")/..}"
root=$PWD
dicts=$root/fuzz/dict
corpus=$root/../shared/corpus
bin=$root/build/fuzz/fuzz

# target: max_len dictionary seed-formats
declare -A MAXLEN=(
  [fuzz_detect]=65536 [fuzz_exif]=65536 [fuzz_jpeg_entropy]=65536
  [fuzz_jpeg_decode]=65536 [fuzz_jpeg_sample]=65536 [fuzz_jpeg_region]=65536
  [fuzz_gif_decode]=65536 [fuzz_gif_sample]=65536 [fuzz_encoder]=4096
  [fuzz_stats]=4096 [fuzz_idct_fixed]=4096 [fuzz_jpeg_callbacks]=65536
  [fuzz_jpeg_scaled_decode]=65536 [fuzz_jpeg_region_entry]=65536 [fuzz_contact]=65536
  [fuzz_jpeg_iter]=65536 [fuzz_jpeg_split]=65536)
declare -A DICT=(
  [fuzz_detect]=detect [fuzz_exif]=jpeg [fuzz_jpeg_entropy]=jpeg
  [fuzz_jpeg_decode]=jpeg [fuzz_jpeg_sample]=jpeg [fuzz_jpeg_region]=jpeg
  [fuzz_gif_decode]=gif [fuzz_gif_sample]=gif [fuzz_encoder]=
  [fuzz_stats]= [fuzz_idct_fixed]= [fuzz_jpeg_callbacks]=jpeg
  [fuzz_jpeg_scaled_decode]=jpeg [fuzz_jpeg_region_entry]=jpeg [fuzz_contact]=detect
  [fuzz_jpeg_iter]=jpeg [fuzz_jpeg_split]=jpeg)
declare -A SEEDS=(
  [fuzz_detect]="jpeg gif png" [fuzz_exif]=jpeg [fuzz_jpeg_entropy]=jpeg
  [fuzz_jpeg_decode]=jpeg [fuzz_jpeg_sample]=jpeg [fuzz_jpeg_region]=jpeg
  [fuzz_gif_decode]=gif [fuzz_gif_sample]=gif [fuzz_encoder]=gif
  [fuzz_stats]=none [fuzz_idct_fixed]=none [fuzz_jpeg_callbacks]=jpeg
  [fuzz_jpeg_scaled_decode]=jpeg [fuzz_jpeg_region_entry]=jpeg [fuzz_contact]="jpeg gif"
  [fuzz_jpeg_iter]=jpeg [fuzz_jpeg_split]=jpeg)
TARGETS=(fuzz_detect fuzz_exif fuzz_jpeg_entropy fuzz_jpeg_decode fuzz_jpeg_sample fuzz_jpeg_region
         fuzz_gif_decode fuzz_gif_sample fuzz_encoder fuzz_stats fuzz_idct_fixed fuzz_jpeg_callbacks
         fuzz_jpeg_scaled_decode fuzz_jpeg_region_entry fuzz_contact fuzz_jpeg_iter fuzz_jpeg_split)

die() { echo "fuzz.sh: $*" >&2; exit 1; }

known() { [ -n "${MAXLEN[$1]:-}" ] || die "unknown target '$1' (scripts/fuzz.sh targets)"; }

build() {
  bash scripts/install-deps.sh
  cmake --preset fuzz >/dev/null
  cmake --build --preset fuzz -j "${KAVRO_JOBS:-6}" "$@"
}

# The format of a file by its first bytes.
format_of() {
  local magic
  magic=$(head -c 4 "$1" | od -An -tx1 | tr -d ' \n')
  case $magic in
    ffd8*) echo jpeg ;;
    47494638) echo gif ;;
    89504e47) echo png ;;
    *) echo other ;;
  esac
}

# The corpus files with their formats, read once.
declare -A FORMAT=()
scan_corpus() {
  [ ${#FORMAT[@]} -eq 0 ] || return 0
  [ -d "$corpus" ] || die "the corpus $corpus is missing"
  local f
  # The JPEG fixtures of the tests seed the JPEG targets too (RGB, CMYK, YCCK and
  # progressive pictures among them).
  for f in "$corpus"/jpeg/* "$corpus"/jpeg-bad/* "$corpus"/gif/* "$corpus"/gif-bad/* \
           "$root"/tests/jpeg/fixtures/*.jpg "$root"/tests/jpeg/fixtures/progressive/*.jpg; do
    [ -f "$f" ] && [ -s "$f" ] || continue
    FORMAT[$f]=$(format_of "$f")
  done
}

# Links the seed files of a target into a directory; fails when there are none.
seeds() {
  local target=$1 dir=$2 f fmt n=0
  known "$target"
  scan_corpus
  mkdir -p "$dir"
  # Inputs a target once failed on (fuzz/regressions/TARGET, also replayed by a
  # ctest through the target's entry function) start every run of it.
  if [ -d "$root/fuzz/regressions/$target" ]; then
    for f in "$root/fuzz/regressions/$target"/*; do
      [ -f "$f" ] && ln -sf "$f" "$dir/regression-$(basename "$f")"
    done
  fi
  # Targets whose inputs are no image files start from an empty corpus.
  [ "${SEEDS[$target]}" != none ] || return 0
  for f in "${!FORMAT[@]}"; do
    fmt=${FORMAT[$f]}
    case " ${SEEDS[$target]} " in *" $fmt "*) ;; *) continue ;; esac
    # PNG seeds (detection only) are headers: large ones only slow the runs.
    if [ "$fmt" = png ] && [ "$(stat -c %s "$f")" -gt 65536 ]; then continue; fi
    ln -sf "$(readlink -f "$f")" "$dir/$(basename "$(dirname "$f")")-$(basename "$f")"
    n=$((n + 1))
  done
  [ "$n" -gt 0 ] || die "no seeds for $target"
}

# libFuzzer arguments of a target.
flags() {
  local target=$1
  local out=(-max_len="${MAXLEN[$target]}" -rss_limit_mb=2048 -timeout=10 -print_final_stats=1)
  if [ -n "${DICT[$target]}" ]; then out+=(-dict="$dicts/${DICT[$target]}.dict"); fi
  printf '%s\n' "${out[@]}"
}

export ASAN_OPTIONS=${ASAN_OPTIONS:-detect_leaks=1:abort_on_error=1:allocator_may_return_null=1}
export UBSAN_OPTIONS=${UBSAN_OPTIONS:-print_stacktrace=1:halt_on_error=1}

run_one() {
  local target=$1 seconds=${2:-60}
  known "$target"
  build --target "$target"
  local work=build/fuzz/corpus-$target seedDir=build/fuzz/seeds-$target
  rm -rf "$seedDir"
  seeds "$target" "$seedDir"
  mkdir -p "$work"
  mapfile -t args < <(flags "$target")
  exec "$bin/$target" "${args[@]}" -max_total_time="$seconds" "$work" "$seedDir"
}

# Every target at once, each for at most 30 seconds from its seeds; a crash, leak,
# timeout or out-of-memory of any target fails the step (its log is printed).
ci() {
  local seconds=${1:-30}
  [ "$seconds" -le 30 ] || die "the CI step runs each target for at most 30 s"
  tmp=$(mktemp -d)
  trap 'rm -rf "$tmp"' EXIT
  local target src
  # Every target of fuzz/ must be in the tables above, so none is left out of CI.
  for src in fuzz/fuzz_*.cpp; do
    known "$(basename "$src" .cpp)"
  done
  for target in "${TARGETS[@]}"; do
    [ -x "$bin/$target" ] || die "$bin/$target is not built (cmake --build --preset fuzz)"
    seeds "$target" "$tmp/seeds-$target"
    mkdir -p "$tmp/work-$target" "$tmp/findings-$target"
    mapfile -t args < <(flags "$target")
    # Each target's exit status goes to a file of its own: a plain `wait` on every job
    # then cannot lose a status to a pid the shell has already reaped.
    ( rc=0
      "$bin/$target" "${args[@]}" -max_total_time="$seconds" -artifact_prefix="$tmp/findings-$target/" \
        "$tmp/work-$target" "$tmp/seeds-$target" >"$tmp/$target.log" 2>&1 || rc=$?
      echo "$rc" >"$tmp/$target.rc" ) &
  done
  wait
  local failed=0 runs
  for target in "${TARGETS[@]}"; do
    if [ "$(cat "$tmp/$target.rc" 2>/dev/null)" != 0 ]; then
      echo "--- $target found a fault:" >&2
      tail -n 60 "$tmp/$target.log" >&2
      failed=1
    fi
    runs=$(sed -n 's/^stat::number_of_executed_units: *//p' "$tmp/$target.log")
    printf '%-20s %10s runs in %s s\n' "$target" "${runs:-?}" "$seconds"
  done
  if [ "$failed" -ne 0 ]; then
    rm -rf build/fuzz/ci-findings
    mkdir -p build/fuzz/ci-findings
    cp -r "$tmp"/findings-* "$tmp"/*.log build/fuzz/ci-findings/
    die "findings (see above; inputs and logs in build/fuzz/ci-findings)"
  fi
}

# One lane: its targets in turn on one core, each for its share of the time left,
# restarted after a finding (kept under DIR/findings) until the share is used.
lane() {
  local dir=$1 until=$2 core=$3 list=$4
  IFS=, read -r -a targets <<<"$list"
  local n=${#targets[@]} k=0 target
  for target in "${targets[@]}"; do
    local now left share stop
    now=$(date +%s)
    left=$((until - now))
    share=$((left / (n - k)))
    stop=$((now + share))
    mkdir -p "$dir/corpus-$target" "$dir/findings"
    mapfile -t args < <(flags "$target")
    local run=0
    while [ "$(date +%s)" -lt $((stop - 5)) ]; do
      run=$((run + 1))
      local log=$dir/logs/$target.core$core.run$run.log
      taskset -c "$core" "$dir/bin/$target" "${args[@]}" -max_total_time=$((stop - $(date +%s))) \
        -artifact_prefix="$dir/findings/$target-" "$dir/corpus-$target" "$dir/seeds-$target" \
        >"$log" 2>&1 || echo "$(date +%T) $target core $core run $run stopped: $(grep -m1 -E 'ERROR|deadly|Timeout|leak' "$log" || echo 'exit status')" >>"$dir/findings.txt"
    done
    k=$((k + 1))
  done
}

# The figures of every lane's current run: time, target, executions, coverage.
figures() {
  local dir=$1 log line
  {
    echo "== $(date +%T)"
    for log in "$dir"/logs/*.log; do
      [ -f "$log" ] || continue
      line=$(grep -aE '^#[0-9]+' "$log" | tail -n 1 || true)
      printf '%s %s\n' "$(basename "$log" .log)" "${line:-starting}"
    done
  } >>"$dir/figures.txt"
}

campaign() {
  local dir=$1 until
  until=$(date -d "$2" +%s) || die "bad time '$2'"
  # A clock time already past today means tomorrow's.
  [ "$until" -gt "$(date +%s)" ] || until=$((until + 86400))
  shift 2
  [ $# -gt 0 ] || die "campaign needs at least one lane"
  build
  mkdir -p "$dir/logs" "$dir/bin"
  dir=$(readlink -f "$dir")
  # The campaign runs its own copies: later builds and edits do not touch them.
  cp "$bin"/fuzz_* "$dir/bin/"
  mkdir -p "$dir/dict"
  cp "$root"/fuzz/dict/*.dict "$dir/dict/"
  dicts=$dir/dict
  local lane_list target
  for lane_list in "$@"; do
    IFS=, read -r -a ts <<<"$lane_list"
    for target in "${ts[@]}"; do
      known "$target"
      [ -d "$dir/seeds-$target" ] || seeds "$target" "$dir/seeds-$target"
    done
  done
  # Cores: KAVRO_FUZZ_CORES (a list) or the last cores of the machine.
  local cores
  read -r -a cores <<<"${KAVRO_FUZZ_CORES:-$(seq $(($(nproc) - $#)) $(($(nproc) - 1)) | tr '\n' ' ')}"
  [ ${#cores[@]} -ge $# ] || die "fewer cores than lanes"
  local i=0 pids=()
  for lane_list in "$@"; do
    lane "$dir" "$until" "${cores[$i]}" "$lane_list" &
    pids+=($!)
    echo "lane $i on core ${cores[$i]}: $lane_list" >>"$dir/lanes.txt"
    i=$((i + 1))
  done
  # Figures at 10 minutes, then every 10 minutes, and at the end.
  (while [ "$(date +%s)" -lt "$until" ]; do sleep 600; figures "$dir"; done) &
  local monitor=$!
  wait "${pids[@]}" || true
  kill "$monitor" 2>/dev/null || true
  figures "$dir"
  summary "$dir"
}

# Per target: runs, executions and the last coverage of each run, from the final stats.
summary() {
  local dir=$1 target log
  {
    echo "== summary $(date +%T)"
    for target in "${TARGETS[@]}"; do
      local execs=0 seconds=0 cov=""
      for log in "$dir"/logs/"$target".core*.log; do
        [ -f "$log" ] || continue
        local e t
        e=$(sed -n 's/^stat::number_of_executed_units: *//p' "$log")
        # A run stopped by a finding prints no final stats: its last status line counts.
        [ -n "$e" ] || e=$(grep -aE '^#[0-9]+' "$log" | tail -n 1 | sed -n 's/^#\([0-9]*\).*/\1/p')
        t=$(grep -aE '^#[0-9]+' "$log" | tail -n 1 | sed -n 's/.* cov: \([0-9]*\) ft: \([0-9]*\).*/cov \1 ft \2/p')
        execs=$((execs + ${e:-0}))
        cov="$cov ${t:-?}"
      done
      if [ "$execs" -gt 0 ]; then
        printf '%-20s %12d executions; last cov per run:%s\n' "$target" "$execs" "$cov"
      fi
    done
  } >>"$dir/figures.txt"
}

case ${1:-} in
  run) shift; run_one "$@" ;;
  ci) shift; ci "$@" ;;
  campaign) shift; campaign "$@" ;;
  seeds) shift; seeds "$@" ;;
  summary) shift; summary "$@" ;;
  flags) shift; known "$1"; flags "$1" ;;
  targets) printf '%s\n' "${TARGETS[@]}" ;;
  *) sed -n '2,20p' "$0"; exit 2 ;;
esac
