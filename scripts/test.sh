#!/usr/bin/env bash
# Sets up, builds and runs every test; exits non-zero when any test fails.
# Then builds the core, its tests and the command-line programs again under
# AddressSanitizer and UndefinedBehaviorSanitizer (build-sanitize/) and runs
# the core's tests there, 2,000 damaged pictures included. Last, each
# libFuzzer harness runs for 60 seconds under both sanitizers (build-fuzz/).
# Then the Debian package is built (build-package/) and checked: lintian, the
# desktop entry, the AppStream metadata and what the package holds.
set -euo pipefail
root="$(cd "$(dirname "${BASH_SOURCE[0]}")/.." && pwd)"
QUENVALE_WITH_BROWSER_TESTS=1 bash "$root/scripts/setup.sh"
bash "$root/scripts/build.sh"
cd "$root/build"
QT_QPA_PLATFORM=offscreen ctest --output-on-failure -j2

echo "== The core's tests under AddressSanitizer and UndefinedBehaviorSanitizer"
bash "$root/scripts/build-sanitize.sh"
cd "$root/build-sanitize"
ctest --output-on-failure -j2

echo "== Each fuzzing harness for 60 s under AddressSanitizer and UndefinedBehaviorSanitizer"
QUENVALE_FUZZ_SEED=1 bash "$root/scripts/fuzz.sh" 60

echo "== The Debian package, checked by lintian and against its contents list"
bash "$root/scripts/package.sh"
