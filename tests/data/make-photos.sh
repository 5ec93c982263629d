#!/usr/bin/env bash
# Remakes the small test photos in photos/ from the full-size camera photos
# in PHOTOS (given explicitly): each scaled down to a few kilobytes, in the
# layout of its original (progressive or baseline, chroma sampling, grey,
# CMYK with the Adobe marker, EXIF and ICC kept), under the original's name.
# Oriented.jpg is Storm.jpg with an EXIF orientation of 6 (turned right).
#   bash tests/data/make-photos.sh /path/to/photos
set -euo pipefail
src="${1:?give the folder of full-size photos}"
out="$(cd "$(dirname "${BASH_SOURCE[0]}")" && pwd)/photos"
mkdir -p "$out"
make() {  # name size sampling progressive [more convert options]
  local interlace=None
  [ "$4" = yes ] && interlace=Plane
  convert "$src/$1" -resize "$2!" "${@:5}" -sampling-factor "$3" -interlace "$interlace" \
          +profile xmp -quality 80 "$out/$1"
}
make ColorfulCups.jpg 200x125 2x1 yes
make Dune.jpg 210x131 2x1 no
make Flow.jpg 320x180 1x1 yes
make FreshFlower.jpg 200x151 2x2 yes
make GreenMeadow.jpg 160x128 2x2 yes
# Softened: its fine grain would be finer than a thumbnail's pixels.
make Grey.jpg 320x200 1x1 no -blur 0x1
make Honeywave.jpg 135x240 2x1 no
make Path.jpg 320x200 1x1 no
make Shell.jpg 90x180 2x1 no
make Storm.jpg 240x160 2x1 no
make StormCmyk.jpg 120x80 1x1 no
make Wood.jpg 320x240 2x1 no
for f in "$out"/*.jpg; do
  { exiv2 -q -dt "$f"; exiv2 -q -M"del Exif.Photo.MakerNote" "$f"; } 2>/dev/null || true
done
cp "$out/Storm.jpg" "$out/Oriented.jpg"
exiv2 -q -M"set Exif.Image.Orientation 6" "$out/Oriented.jpg"
