#!/usr/bin/env bash
# Sets up, builds and starts Quenvale in the folder this script is called from.
set -euo pipefail
root="$(cd "$(dirname "${BASH_SOURCE[0]}")/.." && pwd)"
bash "$root/scripts/setup.sh"
bash "$root/scripts/build.sh"
exec "$root/build/bin/quenvale" "$@"
