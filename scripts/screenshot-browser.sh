#!/usr/bin/env bash
# Starts the browser in a folder under a virtual X server and saves a picture
# of the screen. Usage: screenshot-browser.sh [folder] [output.png] [build dir]
set -euo pipefail
root="$(cd "$(dirname "${BASH_SOURCE[0]}")/.." && pwd)"
bash "$root/scripts/setup.sh" imagemagick
folder="${1:-${QUENVALE_PHOTOS:-$root/tests/data/photos}}"
output="$(realpath -m "${2:-$root/docs/browser.png}")"
build="$(realpath -m "${3:-$root/build}")"
program="$build/bin/quenvale"
[ -x "$program" ] || { echo "no program at $program; build it first" >&2; exit 1; }
mkdir -p "$(dirname "$output")"

inner="$(mktemp)"
home="$(mktemp -d)"  # a cache and settings of its own: the picture is the same each time
trap 'rm -rf "$inner" "$home"' EXIT
cat >"$inner" <<'INNER'
#!/usr/bin/env bash
set -euo pipefail
program="$1"; folder="$2"; output="$3"
cd "$folder"
QT_QPA_PLATFORM=xcb "$program" &
pid=$!
# The window shows at once and the thumbnails arrive after it: wait for both.
for _ in $(seq 1 100); do
  if xwininfo -root -tree 2>/dev/null | grep -qE '"([^"]* - )?Quenvale"'; then break; fi
  sleep 0.2
done
sleep 3
import -window root "$output"
kill "$pid"
wait "$pid" 2>/dev/null || true
INNER
chmod +x "$inner"
XDG_CACHE_HOME="$home/cache" XDG_CONFIG_HOME="$home/config" \
  xvfb-run -a -s "-screen 0 1280x900x24" "$inner" "$program" "$folder" "$output"
echo "saved $output"
