#!/bin/bash
# Speed of a series run: 50 photos of mixed sizes cleaned with the default
# operation, (1) one quenvale-clean per file from a shell loop, the baseline,
# (2) quenvale-clean -d over the whole series, (3) the series dialog's run.
# Usage: series/tools/bench-series.sh [BUILD_DIR] [COUNT]
set -euo pipefail
here=$(cd "$(dirname "$0")/../.." && pwd)
build=${1:-$here/build}
count=${2:-50}
photos=${QUENVALE_PHOTOS:?set QUENVALE_PHOTOS to a folder of full-size camera photos}

cmake --build "$build" -j2 --target quenvale-clean quenvale-series-bench >/dev/null
clean=$build/bin/quenvale-clean
bench=$build/bin/quenvale-series-bench

work=$(mktemp -d)
trap 'rm -rf "$work"' EXIT
mkdir "$work/in" "$work/loop" "$work/cli" "$work/dialog"
mapfile -t sources < <(ls "$photos"/*.jpg | sort)
inputs=()
for ((i = 0; i < count; i++)); do
    src=${sources[i % ${#sources[@]}]}
    dst=$(printf '%s/in/P%03d_%s' "$work" "$i" "$(basename "$src")")
    cp "$src" "$dst"
    inputs+=("$dst")
done
cat "${inputs[@]}" >/dev/null  # the files come from the page cache in every run

now() { date +%s.%N; }
start=$(now)
i=0
for f in "${inputs[@]}"; do
    "$clean" "$f" "$(printf '%s/loop/S%05d.jpg' "$work" "$i")" >/dev/null
    i=$((i + 1))
done
loop=$(echo "$(now) - $start" | bc -l)

start=$(now)
"$clean" -d "$work/cli" -t S "${inputs[@]}" >/dev/null
cli=$(echo "$(now) - $start" | bc -l)

start=$(now)
QT_QPA_PLATFORM=offscreen "$bench" "$work/dialog" "${inputs[@]}" >"$work/dialog.txt"
dialog=$(echo "$(now) - $start" | bc -l)
cat "$work/dialog.txt"

# The three runs must have written the same pictures.
for f in "$work"/loop/*.jpg; do
    cmp -s "$f" "$work/cli/$(basename "$f")" || { echo "differs: $f"; exit 1; }
done
mapfile -t made < <(ls "$work/dialog" | sort)
[ "${#made[@]}" -eq "$count" ] || { echo "the dialog wrote ${#made[@]} pictures"; exit 1; }
for ((i = 0; i < count; i++)); do
    cmp -s "$work/dialog/${made[i]}" "$(printf '%s/loop/S%05d.jpg' "$work" "$i")" ||
        { echo "differs: ${made[i]}"; exit 1; }
done

printf '%-34s %7.2f s  %6.2f pictures/s  %5.2fx\n' \
    "shell loop of quenvale-clean" "$loop" "$(echo "$count / $loop" | bc -l)" 1 \
    "quenvale-clean -d (series)" "$cli" "$(echo "$count / $cli" | bc -l)" \
    "$(echo "$loop / $cli" | bc -l)" \
    "series dialog (process included)" "$dialog" "$(echo "$count / $dialog" | bc -l)" \
    "$(echo "$loop / $dialog" | bc -l)"
