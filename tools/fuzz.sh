#!/usr/bin/env bash
# Builds the libFuzzer targets in their own clang tree (build-fuzz, AddressSanitizer and
# UndefinedBehaviorSanitizer) and runs each for SECONDS (default 20), starting from its seed corpus
# in tests/fuzz/corpus/<target>/. Every seed is first run once whole, so the inputs of faults found
# earlier stay regression cases. Stops at the first finding; its input is kept in
# build-fuzz/fuzz-artifacts/<target>/.
#
#   tools/fuzz.sh [SECONDS] [TARGET...]     e.g. tools/fuzz.sh 3600 pipe_frame_fuzz
set -euo pipefail
root=$(cd "$(dirname "$0")/.." && pwd)
cd "$root"

seconds=${1:-20}
shift $(($# > 0 ? 1 : 0))

bash tools/setup.sh

export CCACHE_BASEDIR="$root" CCACHE_NOHASHDIR=1 CCACHE_MAXSIZE=5G
CC=clang CXX=clang++ cmake -S . -B build-fuzz -G Ninja -DCMAKE_BUILD_TYPE=RelWithDebInfo -DVELLIX_FUZZ=ON >/dev/null
cmake --build build-fuzz -j "$(nproc)" --target fuzz_targets

targets=("$@")
if ((${#targets[@]} == 0)); then
  for corpus in tests/fuzz/corpus/*/; do targets+=("$(basename "$corpus")"); done
fi

export ASAN_OPTIONS=${ASAN_OPTIONS:-detect_leaks=1} UBSAN_OPTIONS=${UBSAN_OPTIONS:-print_stacktrace=1}
for target in "${targets[@]}"; do
  program="build-fuzz/tests/fuzz/$target"
  seeds="tests/fuzz/corpus/$target"
  work="build-fuzz/fuzz-corpus/$target"
  artifacts="build-fuzz/fuzz-artifacts/$target"
  mkdir -p "$work" "$artifacts"
  echo "== $target: seeds, then ${seconds} s"
  "$program" -artifact_prefix="$artifacts/" "$seeds"/* >/dev/null 2>"$artifacts/seeds.log" ||
    { cat "$artifacts/seeds.log"; exit 1; }
  # New inputs go to the work corpus, never into the repository's seeds.
  "$program" -max_total_time="$seconds" -max_len=16384 -timeout=10 -rss_limit_mb=2048 -print_final_stats=1 \
    -artifact_prefix="$artifacts/" "$work" "$seeds" 2>"$artifacts/run.log" ||
    { tail -n 60 "$artifacts/run.log"; exit 1; }
  grep -E '^stat::number_of_executed_units|^stat::average_exec_per_sec' "$artifacts/run.log" | tr '\n' ' '
  echo
done
