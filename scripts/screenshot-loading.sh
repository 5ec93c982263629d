#!/usr/bin/env bash
# Starts the browser in a large folder under a virtual X server with an empty
# thumbnail cache and saves a picture of the screen while the thumbnails are
# still arriving. Usage: screenshot-loading.sh folder [output.png] [delay] [build dir]
set -euo pipefail
root="$(cd "$(dirname "${BASH_SOURCE[0]}")/.." && pwd)"
bash "$root/scripts/setup.sh" imagemagick
folder="$(realpath "$1")"
output="$(realpath -m "${2:-$root/docs/browser-loading.png}")"
delay="${3:-0.8}"
build="$(realpath -m "${4:-$root/build}")"
program="$build/bin/quenvale"
[ -x "$program" ] || { echo "no program at $program; build it first" >&2; exit 1; }
mkdir -p "$(dirname "$output")"

home="$(mktemp -d)"
inner="$(mktemp)"
trap 'rm -rf "$inner" "$home"' EXIT
cat >"$inner" <<'INNER'
#!/usr/bin/env bash
set -euo pipefail
program="$1"; folder="$2"; output="$3"; delay="$4"
cd "$folder"
QT_QPA_PLATFORM=xcb "$program" &
pid=$!
for _ in $(seq 1 200); do
  if xwininfo -root -tree 2>/dev/null | grep -q '"Quenvale"'; then break; fi
  sleep 0.05
done
sleep "$delay"
import -window root "$output"
kill "$pid"
wait "$pid" 2>/dev/null || true
INNER
chmod +x "$inner"
XDG_CACHE_HOME="$home/cache" XDG_CONFIG_HOME="$home/config" \
  xvfb-run -a -s "-screen 0 1280x900x24" "$inner" "$program" "$folder" "$output" "$delay"
echo "saved $output"
