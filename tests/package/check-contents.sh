#!/usr/bin/env bash
# Checks the contents list and control fields of the Debian package DEB: every
# file a person needs is there (programs, help page, manual pages, desktop
# entry, AppStream metadata, icons, copyright, changelog), and nothing else is:
# no test, benchmark, fuzzer or developer tool. Skips, saying so, where the
# packaging tools are missing. Usage: check-contents.sh DEB
set -euo pipefail
root="$(cd "$(dirname "${BASH_SOURCE[0]}")/../.." && pwd)"
deb="${1:?usage: check-contents.sh DEB}"
if ! command -v dpkg-deb >/dev/null; then
  echo "package contents: skipped, dpkg-deb is not installed (bash scripts/package.sh installs it)"
  exit 0
fi

failed=0
fail() { echo "package contents: $*" >&2; failed=1; }

# Every file and link, without directories, as "path" or "path -> target".
listed="$(dpkg-deb -c "$deb" | awk '$1 !~ /^d/ { $1=$2=$3=$4=$5=""; sub(/^ +/, ""); print }' |
          sed 's|^\./||' | sort)"

expected=(
  "usr/bin/quenvale -> ../lib/quenvale/quenvale"
  usr/bin/quenvale-clean
  usr/bin/quenvale-import
  usr/lib/quenvale/quenvale
  usr/lib/quenvale/help.htm
  usr/share/applications/org.quenvale.quenvale.desktop
  usr/share/metainfo/org.quenvale.quenvale.metainfo.xml
  usr/share/icons/hicolor/scalable/apps/quenvale.svg
  usr/share/man/man1/quenvale.1.gz
  usr/share/man/man1/quenvale-clean.1.gz
  usr/share/man/man1/quenvale-import.1.gz
  usr/share/doc/quenvale/copyright
  usr/share/doc/quenvale/changelog.gz
)
for size in 16 22 24 32 48 64 128 256; do
  expected+=("usr/share/icons/hicolor/${size}x${size}/apps/quenvale.png")
done

for path in "${expected[@]}"; do
  grep -qxF -- "$path" <<<"$listed" || fail "missing: $path"
done
# Whatever is not asked for is a stray: a test, a benchmark, a tool, a build file.
while IFS= read -r path; do
  printf '%s\n' "${expected[@]}" | grep -qxF -- "$path" || fail "not meant for the package: $path"
done <<<"$listed"

field() { dpkg-deb -f "$deb" "$1"; }
version="$(sed -n 's/^project(Quenvale VERSION \([0-9.]*\).*/\1/p' "$root/CMakeLists.txt")"
[ "$(field Package)" = quenvale ] || fail "Package is '$(field Package)'"
[ "$(field Version)" = "$version" ] || fail "Version is '$(field Version)', the project's is $version"
[ "$(field Section)" = graphics ] || fail "Section is '$(field Section)'"
[ -n "$(field Maintainer)" ] || fail "no Maintainer"
# The dependencies come from the programs' libraries; these three are the ones
# without which nothing starts.
for library in libqt6widgets6 libjpeg62-turbo libexiv2; do
  grep -q "$library" <<<"$(field Depends)" || fail "Depends lacks $library: $(field Depends)"
done
# The software centre shows the metadata's latest release as the version.
grep -q "<release version=\"$version\" date=\"" "$root/res/org.quenvale.quenvale.metainfo.xml" ||
  fail "the metainfo's releases do not name version $version"

if [ "$failed" -ne 0 ]; then
  echo "package contents: $deb FAILED" >&2
  exit 1
fi
echo "package contents: $deb holds the $(wc -l <<<"$listed") files it should, and nothing else"
