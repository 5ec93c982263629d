#!/usr/bin/env bash
# Opens the real workbench under Xvfb and saves what the screen shows to docs/:
#   docs/workbench.png          Flow.jpg fitted in the maximised workbench
#   docs/workbench-changes.png  Clean Hot Pixel on Wood.jpg, "Show changes" on,
#                               "Next change": its first hot pixel at 800% in both panes
#   docs/workbench-small.png    the workbench at its smallest with a median chosen
#                               (both sliders greyed) and the tooltip of Save picture
#
#     scripts/screenshot-workbench.sh [PHOTOS-FOLDER]
set -euo pipefail
root="$(cd "$(dirname "${BASH_SOURCE[0]}")/.." && pwd)"
build="${QUENVALE_BUILD_DIR:-$root/build}"
# The small test photos unless full-size ones are given (an argument or QUENVALE_PHOTOS).
photos="${1:-${QUENVALE_PHOTOS:-$root/tests/data/photos}}"

cmake -S "$root" -B "$build" -G Ninja -DCMAKE_BUILD_TYPE=Release >/dev/null
cmake --build "$build" -j2 --target quenvale-workbench-demo
mkdir -p "$root/docs"
demo="$build/bin/quenvale-workbench-demo"
run() {
  QT_QPA_PLATFORM=xcb xvfb-run -a -s "-screen 0 1600x1000x24" "$demo" "$@"
}
run "$photos/Flow.jpg" "$root/docs/workbench.png" --maximised
run "$photos/Wood.jpg" "$root/docs/workbench-changes.png" --maximised --operation 1 \
  --show-changes --next-change 1
run "$photos/Flow.jpg" "$root/docs/workbench-small.png" --smallest --choose 4 --tooltip 1023
