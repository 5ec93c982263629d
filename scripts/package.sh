#!/usr/bin/env bash
# Builds the Debian package of Quenvale into build-package/ and prints its path:
# the programs, their manual pages, the help page, the desktop entry, the
# AppStream metadata and the icons, without tests, benchmarks or developer
# tools. Then checks it: lintian (no error), the desktop entry, the AppStream
# metadata and the package's contents list (tests/package/check-contents.sh).
# Install it with: sudo apt-get install ./build-package/quenvale_*.deb
set -euo pipefail
root="$(cd "$(dirname "${BASH_SOURCE[0]}")/.." && pwd)"
bash "$root/scripts/setup.sh" dpkg-dev file lintian appstream \
  desktop-file-utils librsvg2-bin
build="$root/build-package"

# Debian's own compiler and linker flags, all of its hardening included (stack
# protector, fortified functions, read-only relocations bound at start), which
# lintian checks the programs for.
eval "$(DEB_BUILD_MAINT_OPTIONS=hardening=+all dpkg-buildflags --export=sh)"
# Given on the command line, not through the environment, so a build folder
# configured before takes them too. Full debugging information is left out: the
# programs are stripped.
cxxflags="$CPPFLAGS ${CXXFLAGS//-g /}"

cmake -S "$root" -B "$build" -G Ninja -DCMAKE_BUILD_TYPE=Release \
  -DCMAKE_CXX_FLAGS="$cxxflags" -DCMAKE_EXE_LINKER_FLAGS="$LDFLAGS" \
  -DCMAKE_INSTALL_PREFIX=/usr -DCMAKE_STRIP="$root/packaging/strip.sh" \
  -DQUENVALE_BUILD_TESTS=OFF -DQUENVALE_BUILD_BENCHMARKS=OFF >/dev/null
cmake --build "$build" -j2 >/dev/null
rm -f "$build"/quenvale_*.deb
(cd "$build" && cpack -G DEB >/dev/null)
deb="$(ls "$build"/quenvale_*.deb)"

# The parts a desktop reads, checked by the desktop's own validators.
desktop-file-validate "$root/res/org.quenvale.quenvale.desktop"
appstreamcli validate --no-net --pedantic "$root/res/org.quenvale.quenvale.metainfo.xml" >/dev/null
bash "$root/tests/package/check-contents.sh" "$deb" >&2
# lintian's errors fail the package; its warnings are shown.
lintian --fail-on error "$deb" >&2 \
  || { echo "lintian found errors in $deb" >&2; exit 1; }
echo "$deb"
