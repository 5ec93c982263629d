#!/usr/bin/env bash
# Big real photos: 24, 61, 102, 150 and 300 megapixels, baseline and
# progressive, made by tiling a camera photo (Wood.jpg) with libvips (kept in a
# temporary folder, never in the checkout). For each: whether the workbench
# opens it and quenvale-clean cleans it, their peak memory and seconds, and
# djpeg's on the same file as the baseline of the same run. Then two forged
# files, which must be refused at once. Needs QUENVALE_PHOTOS (full-size
# photos) and about 2 GB of disk; the 300-megapixel rows need about 4 GB of
# memory. Not a test.
#   QUENVALE_PHOTOS=/path/to/photos bash bench/big-photos.sh [BUILD] [SIZES...]
set -euo pipefail
root="$(cd "$(dirname "${BASH_SOURCE[0]}")/../.." && pwd)"
bash "$root/scripts/setup.sh" libvips-tools
photos="${QUENVALE_PHOTOS:?set QUENVALE_PHOTOS to a folder of full-size camera photos}"
build="$(realpath -m "${1:-$root/build}")"
shift || true
sizes=("$@")
[ ${#sizes[@]} -gt 0 ] || sizes=(24 61 102 150 300)
cmake --build "$build" -j2 --target quenvale-clean quenvale-open-bench >/dev/null
work="$(mktemp -d)"
trap 'rm -rf "$work"' EXIT

declare -A geometry=([24]=6000x4000 [61]=9568x6376 [102]=12400x8256 [150]=15000x10000
                     [300]=30000x10000)
# Peak resident memory in MiB and seconds of a command, as "MiB s status".
measure() {
  local status=0
  /usr/bin/time -f "%M %e" -o "$work/time" "$@" >"$work/out" 2>&1 || status=$?
  read -r kib seconds < <(tail -1 "$work/time")
  echo "$((kib / 1024)) $seconds $status"
}

printf '%-22s %8s | %-8s %7s %6s | %-8s %7s %6s | %7s %6s\n' picture "file MB" workbench \
  "MiB" "s" clean "MiB" "s" "djpeg" "s"
tile="$work/tile.v"
vips replicate "$photos/Wood.jpg" "$tile" 12 6   # 30720 x 11520, a camera photo
for mp in "${sizes[@]}"; do
  IFS=x read -r w h <<<"${geometry[$mp]}"
  vips crop "$tile" "$work/crop.v" 0 0 "$w" "$h"
  for layout in baseline progressive; do
    file="$work/${mp}mp-$layout.jpg"
    if [ $layout = progressive ]; then
      vips jpegsave "$work/crop.v" "$file" --Q 90 --interlace
    else
      vips jpegsave "$work/crop.v" "$file" --Q 90
    fi
    read -r om os ostatus < <(measure env QT_QPA_PLATFORM=offscreen \
                               "$build/bin/quenvale-open-bench" "$file")
    opened=$([ "$ostatus" = 0 ] && echo opened || echo REFUSED)
    read -r cm cs cstatus < <(measure "$build/bin/quenvale-clean" "$file" "$work/out.jpg")
    cleaned=$([ "$cstatus" = 0 ] && echo cleaned || echo REFUSED)
    read -r dm ds _ < <(measure djpeg -outfile /dev/null "$file")
    printf '%-22s %8d | %-8s %7d %6.1f | %-8s %7d %6.1f | %7d %6.1f\n' \
      "${mp} MP $layout" "$(( $(stat -c %s "$file") / 1000000 ))" "$opened" "$om" "$os" \
      "$cleaned" "$cm" "$cs" "$dm" "$ds"
    rm -f "$file" "$work/out.jpg"
  done
  rm -f "$work/crop.v"
done

# A 753-byte kind of file claiming 10000 x 10000, and a scan bomb: a small
# progressive file with its last scan repeated 2,000 times.
python3 - "$work" <<'PY'
import struct, subprocess, sys
work = sys.argv[1]
small = subprocess.run(["cjpeg", "-quality", "75"], input=b"P5 16 16 255\n" + bytes(256),
                       capture_output=True, check=True).stdout
i = small.index(b"\xff\xc0")
claim = small[:i + 5] + struct.pack(">HH", 10000, 10000) + small[i + 9:]
open(f"{work}/claim.jpg", "wb").write(claim)
prog = subprocess.run(["cjpeg", "-progressive", "-quality", "75"],
                      input=b"P5 512 512 255\n" + bytes(512 * 512), capture_output=True,
                      check=True).stdout
last = prog.rindex(b"\xff\xda")
end = prog.rindex(b"\xff\xd9")
open(f"{work}/bomb.jpg", "wb").write(prog[:end] + prog[last:end] * 2000 + prog[end:])
PY
for forged in claim bomb; do
  file="$work/$forged.jpg"
  read -r cm cs cstatus < <(measure "$build/bin/quenvale-clean" "$file" "$work/out.jpg")
  printf '%-22s %8s bytes | clean: exit %s, %d MiB, %.2f s: %s\n' "$forged" \
    "$(stat -c %s "$file")" "$cstatus" "$cm" "$cs" "$(head -c 120 "$work/out")"
done
