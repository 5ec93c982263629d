#!/usr/bin/env bash
# Opens the real workbench under Xvfb on a photo, runs Start Clean and saves
# what the screen shows to docs/workbench.png (or the path given).
#
#     scripts/screenshot-workbench.sh [PHOTO] [OPERATION 0-6] [OUTPUT.png]
set -euo pipefail
root="$(cd "$(dirname "${BASH_SOURCE[0]}")/.." && pwd)"
build="${QUENVALE_BUILD_DIR:-$root/build}"
photo="${1:-${QUENVALE_PHOTOS:-$root/tests/data/photos}/Dune.jpg}"
operation="${2:-1}"
output="${3:-$root/docs/workbench.png}"

cmake -S "$root" -B "$build" -G Ninja -DCMAKE_BUILD_TYPE=Release >/dev/null
cmake --build "$build" -j2 --target quenvale-workbench-demo
mkdir -p "$(dirname "$output")"
QT_QPA_PLATFORM=xcb xvfb-run -a -s "-screen 0 1280x900x24" \
  "$build/workbench/tools/quenvale-workbench-demo" "$photo" "$operation" "$output"
