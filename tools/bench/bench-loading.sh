#!/usr/bin/env bash
# Loads folders of 1,000 and 10,000 mixed photos (hard links of the shared
# photos, made under a temporary folder) in the browser, first with an empty
# thumbnail cache (cold) and then with the cache that run wrote (warm), and in
# the same run makes 70-pixel thumbnails of the same folders with
# vipsthumbnail. Prints the window's times, the rates, their ratios to
# vipsthumbnail, the GUI thread's worst lateness and the peak memory.
#
#   bench-loading.sh [build dir] [sizes...]   (default: build beside the sources; 1000 10000)
#
# OLD_BENCH=path/to/an/earlier/quenvale-load-bench adds that loader's rate on
# the same folders (it has no cache: each of its runs is cold).
set -euo pipefail
root="$(cd "$(dirname "${BASH_SOURCE[0]}")/../.." && pwd)"
build="$(realpath -m "${1:-$root/build}")"
shift || true
sizes=("$@")
[ ${#sizes[@]} -gt 0 ] || sizes=(1000 10000)
bench="$build/bin/quenvale-load-bench"
photos="${QUENVALE_PHOTOS:?set QUENVALE_PHOTOS to a folder of full-size camera photos}"
[ -x "$bench" ] || { echo "build quenvale-load-bench first" >&2; exit 1; }
bash "$root/scripts/setup.sh" libvips-tools

work="$(mktemp -d)"
trap 'rm -rf "$work"' EXIT
mapfile -t sources < <(ls "$photos"/*.jpg)

rate() { awk -v n="$1" -v s="$2" 'BEGIN { printf "%.1f", n / s }'; }
field() { awk -v k="$1" '{ for (i = 1; i < NF; i++) if ($i == k) print $(i + 1) }'; }

for size in "${sizes[@]}"; do
  folder="$work/photos$size"
  mkdir -p "$folder"
  for i in $(seq 0 $((size - 1))); do
    src="${sources[$((i % ${#sources[@]}))]}"
    name="$folder/$(printf 'p%05d' "$i")_$(basename "$src")"
    ln "$src" "$name" 2>/dev/null || cp "$src" "$name"
  done
  cat "${sources[@]}" >/dev/null  # every reader starts from the page cache
  echo "== $size photos"
  export XDG_CACHE_HOME="$work/cache$size"
  for pass in cold warm; do
    result=$(/usr/bin/time -f "time_peak_kb %M" "$bench" "$folder" 2>&1 | grep -v XDG_RUNTIME)
    echo "$result" | sed "s/^/quenvale $pass  /"
    declare "q_$pass=$(echo "$result" | field pictures_per_second)"
  done
  out="$work/vips$size"; mkdir -p "$out"
  start=$(date +%s.%N)
  /usr/bin/time -f "%M" -o "$work/vips.mem" \
    vipsthumbnail --size 70 -o "$out/%s.jpg" "$folder"/*.jpg 2>/dev/null || true
  end=$(date +%s.%N)
  v_rate=$(rate "$size" "$(awk -v a="$start" -v b="$end" 'BEGIN { print b - a }')")
  echo "vipsthumbnail  pictures_per_second $v_rate peak_kb $(cat "$work/vips.mem")"
  awk -v c="$q_cold" -v w="$q_warm" -v v="$v_rate" 'BEGIN {
    printf "ratio cold / vipsthumbnail %.2f, warm / vipsthumbnail %.2f\n", c / v, w / v }'
  if [ -n "${OLD_BENCH:-}" ] && [ -x "$OLD_BENCH" ]; then
    old=$("$OLD_BENCH" "$folder" 2>&1 | field pictures_per_second)
    echo "earlier loader pictures_per_second $old"
    awk -v c="$q_cold" -v o="$old" -v v="$v_rate" 'BEGIN {
      printf "ratio cold / earlier loader %.2f, earlier loader / vipsthumbnail %.2f\n", c / o, o / v }'
  fi
  rm -rf "$folder" "$out"
done
