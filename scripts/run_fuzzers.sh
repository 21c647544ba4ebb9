#!/usr/bin/env bash
# Builds every fuzz target with clang (libFuzzer, ASan, UBSan) and runs each
# for SECONDS seconds, several at a time. New inputs stay in build-fuzz/; any
# crash, leak or time-out is copied into the target's corpus in fuzz/corpus/,
# where the normal test suite replays it from then on (commit it together
# with the fix). Prints executions and coverage per target.
#   run_fuzzers.sh [SECONDS] [TARGET ...]
set -euo pipefail
cd "$(dirname "$0")/.."
secs=${1:-60}
shift || true
build=${FUZZ_BUILD:-build-fuzz}
jobs=${FUZZ_JOBS:-$(nproc)}

cmake -S . -B "$build" -DCMAKE_BUILD_TYPE=RelWithDebInfo -DCMAKE_C_COMPILER=clang-14 \
  -DCMAKE_CXX_COMPILER=clang++-14 -DPRAVIK_FUZZ=ON -DPRAVIK_BUILD_BENCH=OFF >/dev/null
mapfile -t all < <(cmake --build "$build" --target help | sed -n 's/^\.\.\. \(.*\)_fuzzer$/\1/p' | sort)
targets=("$@")
[ ${#targets[@]} -gt 0 ] || targets=("${all[@]}")
cmake --build "$build" -j "$(nproc)" --target "${targets[@]/%/_fuzzer}" >/dev/null

run_one() {
  local t=$1 work=$build/fuzz-work/$t
  mkdir -p "$work/corpus" "$work/artifacts"
  # close_fd_mask=1: what a target prints on standard output (decoder notes)
  # would fill the log; libFuzzer reports on standard error.
  "$build/fuzz/${t}_fuzzer" -max_total_time="$secs" -print_final_stats=1 -max_len=65536 -close_fd_mask=1 \
    -artifact_prefix="$work/artifacts/" "$work/corpus" "fuzz/corpus/$t" >"$work/log" 2>&1 || true
}
running=0
for t in "${targets[@]}"; do
  run_one "$t" &
  running=$((running + 1))
  if [ "$running" -ge "$jobs" ]; then wait -n; running=$((running - 1)); fi
done
wait

found=0
printf '%-26s %14s %8s %8s %s\n' target executions cov ft findings
for t in "${targets[@]}"; do
  work=$build/fuzz-work/$t
  execs=$(sed -n 's/^stat::number_of_executed_units: *//p' "$work/log" | tail -1)
  cov=$(grep -o 'cov: [0-9]*' "$work/log" | tail -1 | cut -d' ' -f2)
  ft=$(grep -o 'ft: [0-9]*' "$work/log" | tail -1 | cut -d' ' -f2)
  n=0
  for a in "$work"/artifacts/*; do
    [ -f "$a" ] || continue
    dest=fuzz/corpus/$t/regression-$(sha1sum "$a" | cut -c1-16)
    cp "$a" "$dest"
    echo "  $t: $(basename "$a") -> $dest" >&2
    rm -f "$a"
    n=$((n + 1))
  done
  found=$((found + n))
  printf '%-26s %14s %8s %8s %s\n' "$t" "${execs:-?}" "${cov:-?}" "${ft:-?}" "$n"
done
if [ "$found" -gt 0 ]; then
  echo "$found finding(s) copied into fuzz/corpus/: make test replays them; fix and commit them." >&2
  exit 1
fi
