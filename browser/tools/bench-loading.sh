#!/usr/bin/env bash
# Loads a folder of 200 photos (copies of the shared photos, mixed sizes) in the
# browser and, in the same run, makes 70-pixel thumbnails of the same folder with
# vipsthumbnail; prints both rates, their ratio and the browser's peak memory.
# A second folder of 200 fifteen-megapixel photos measures memory.
#
#   bench-loading.sh [build dir]   (default: build beside the sources)
set -euo pipefail
root="$(cd "$(dirname "${BASH_SOURCE[0]}")/../.." && pwd)"
build="$(realpath -m "${1:-$root/build}")"
bench="$build/browser/tools/quenvale-load-bench"
photos="${QUENVALE_PHOTOS:?set QUENVALE_PHOTOS to a folder of full-size camera photos}"
[ -x "$bench" ] || { echo "build quenvale-load-bench first" >&2; exit 1; }
command -v vipsthumbnail >/dev/null || { echo "vipsthumbnail missing (libvips-tools)" >&2; exit 1; }

work="$(mktemp -d)"
trap 'rm -rf "$work"' EXIT
mixed="$work/mixed"; big="$work/big"; out="$work/vips"
mkdir -p "$mixed" "$big" "$out"
mapfile -t sources < <(ls "$photos"/*.jpg)
for i in $(seq 0 199); do
  src="${sources[$((i % ${#sources[@]}))]}"
  cp "$src" "$mixed/$(printf 'p%03d' "$i")_$(basename "$src")"
done
# Fifteen megapixels, baseline: the camera case. Flow itself is progressive.
djpeg "$photos/Flow.jpg" | cjpeg -quality 92 -sample 2x2 >"$work/flow-baseline.jpg"
for i in $(seq 0 199); do cp "$work/flow-baseline.jpg" "$big/$(printf 'b%03d' "$i").jpg"; done
flowprog="$work/flowprog"; mkdir -p "$flowprog"
for i in $(seq 0 39); do cp "$photos/Flow.jpg" "$flowprog/$(printf 'f%03d' "$i").jpg"; done

sync
cat "$mixed"/* "$big"/* "$flowprog"/* >/dev/null  # both readers start from the page cache

rate() { awk -v n="$1" -v s="$2" 'BEGIN { printf "%.2f", n / s }'; }

vips_run() {
  local folder="$1" n start end
  n=$(ls "$folder" | wc -l)
  rm -f "$out"/*
  start=$(date +%s.%N)
  /usr/bin/time -f "%M" -o "$work/vips.mem" vipsthumbnail --size 70 -o "$out/%s.jpg" "$folder"/*.jpg
  end=$(date +%s.%N)
  vips_rate=$(rate "$n" "$(awk -v a="$start" -v b="$end" 'BEGIN { print b - a }')")
  vips_peak=$(cat "$work/vips.mem")
}

for folder in "$mixed" "$big" "$flowprog"; do
  echo "== $(basename "$folder"): $(ls "$folder" | wc -l) photos, $(du -sh "$folder" | cut -f1)"
  result=$(/usr/bin/time -f "time_peak_kb %M" "$bench" "$folder" 2>&1)
  echo "$result" | sed 's/^/quenvale  /'
  q_rate=$(echo "$result" | awk '/pictures_per_second/ { print $4 }')
  vips_run "$folder"
  echo "vips      pictures_per_second $vips_rate peak_kb $vips_peak"
  awk -v q="$q_rate" -v v="$vips_rate" 'BEGIN { printf "ratio quenvale / vipsthumbnail: %.2f\n", q / v }'
done
