#!/bin/sh
# Builds quenvale_bench in its own build folder and runs it on the benchmark
# photo. The table of megapixels per second and the ratios (fast / literal,
# decode / djpeg, encode / cjpeg, each / memcpy) follow the benchmark output.
# Arguments go to the program, e.g. --benchmark_filter='Memcpy|Fast'.
set -e
root=$(cd "$(dirname "$0")/../.." && pwd)
build=${QUENVALE_BENCH_BUILD:-"$root/build-bench"}
photos=${QUENVALE_PHOTOS:?set QUENVALE_PHOTOS to a folder of full-size camera photos}
# The peers measured beside the benchmark: djpeg and cjpeg, and jpegpixi for
# the save that keeps the encoding.
bash "$root/scripts/setup.sh" jpegpixi
cmake -S "$root" -B "$build" -G Ninja -DCMAKE_BUILD_TYPE=Release -DQUENVALE_PHOTOS="$photos" \
      > /dev/null
cmake --build "$build" -j2 --target quenvale_bench
exec "$build/bin/quenvale_bench" --benchmark_color=false "$@"
