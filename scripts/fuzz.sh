#!/usr/bin/env bash
# Builds the libFuzzer harnesses with clang under AddressSanitizer and
# UndefinedBehaviorSanitizer (build-fuzz/) and runs each for SECONDS (default
# 60), one after the other, from the seed corpus in tools/fuzz/corpus/. Exits
# non-zero at the first harness that finds a crash, a leak, a timeout or
# memory beyond its limit; the input is kept in build-fuzz/findings/HARNESS/.
# With QUENVALE_FUZZ_SEED set, each run starts from that random seed, so the
# same tree makes the same inputs: the test command's short runs are a check
# that gives the same answer every time, the long runs explore.
#   bash scripts/fuzz.sh [SECONDS] [HARNESS...]
set -euo pipefail
root="$(cd "$(dirname "${BASH_SOURCE[0]}")/.." && pwd)"
seconds="${1:-60}"
shift || true
harnesses=("$@")
if [ ${#harnesses[@]} -eq 0 ]; then
  harnesses=(fuzz_picture_loading fuzz_progressive_dc fuzz_keep_encoding)
fi
build="$root/build-fuzz"
cmake -S "$root" -B "$build" -G Ninja -DCMAKE_BUILD_TYPE=RelWithDebInfo \
      -DCMAKE_CXX_COMPILER=clang++ -DQUENVALE_FUZZ=ON -DQUENVALE_BUILD_TESTS=OFF \
      -DQUENVALE_BUILD_BENCHMARKS=OFF -DQUENVALE_BUILD_GUI=OFF >/dev/null
cmake --build "$build" -j2 --target "${harnesses[@]}"

seed_args=()
if [ -n "${QUENVALE_FUZZ_SEED:-}" ]; then
  seed_args=(-seed="$QUENVALE_FUZZ_SEED")
fi
for h in "${harnesses[@]}"; do
  seeds="$root/tools/fuzz/corpus/${h#fuzz_}"
  corpus="$build/corpus/$h"
  findings="$build/findings/$h"
  mkdir -p "$corpus" "$findings"
  echo "== $h for $seconds s"
  # The corpus grown by earlier runs is kept; the seeds come first.
  (cd "$findings" && "$build/bin/$h" -max_total_time="$seconds" -timeout=10 \
     -rss_limit_mb=2048 -max_len=65536 -print_final_stats=1 "${seed_args[@]}" \
     -artifact_prefix="$findings/" "$corpus" "$seeds")
done
