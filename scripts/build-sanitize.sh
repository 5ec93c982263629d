#!/usr/bin/env bash
# Configures and builds the core, its tests and the command-line programs
# under AddressSanitizer and UndefinedBehaviorSanitizer into build-sanitize/.
set -euo pipefail
root="$(cd "$(dirname "${BASH_SOURCE[0]}")/.." && pwd)"
cmake -S "$root" -B "$root/build-sanitize" -G Ninja -DCMAKE_BUILD_TYPE=RelWithDebInfo \
      -DQUENVALE_SANITIZE=ON -DQUENVALE_BUILD_GUI=OFF -DQUENVALE_BUILD_BENCHMARKS=OFF >/dev/null
cmake --build "$root/build-sanitize" -j2
