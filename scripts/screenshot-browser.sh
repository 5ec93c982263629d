#!/usr/bin/env bash
# Starts the browser in a folder under a virtual X server and saves a picture
# of the screen. Usage: screenshot-browser.sh [folder] [output.png] [build dir]
set -euo pipefail
root="$(cd "$(dirname "${BASH_SOURCE[0]}")/.." && pwd)"
folder="${1:-${QUENVALE_PHOTOS:-$root/tests/data/photos}}"
output="$(realpath -m "${2:-$root/docs/browser.png}")"
build="$(realpath -m "${3:-$root/build}")"
program="$build/app/quenvale"
[ -x "$program" ] || { echo "no program at $program; build it first" >&2; exit 1; }
mkdir -p "$(dirname "$output")"

inner="$(mktemp)"
trap 'rm -f "$inner"' EXIT
cat >"$inner" <<'INNER'
#!/usr/bin/env bash
set -euo pipefail
program="$1"; folder="$2"; output="$3"
cd "$folder"
QT_QPA_PLATFORM=xcb "$program" &
pid=$!
# The thumbnails are all loaded before the window shows; wait for the window.
for _ in $(seq 1 100); do
  if xwininfo -root -tree 2>/dev/null | grep -q '"Quenvale"'; then break; fi
  sleep 0.2
done
sleep 1
import -window root "$output"
kill "$pid"
wait "$pid" 2>/dev/null || true
INNER
chmod +x "$inner"
xvfb-run -a -s "-screen 0 1280x900x24" "$inner" "$program" "$folder" "$output"
echo "saved $output"
