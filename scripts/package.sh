#!/usr/bin/env bash
# Builds the Debian package of Ardmark from this tree the Debian way (debian/, debhelper and the
# CMake build, tests off) and writes ardmark_<version>_<arch>.deb into the output folder:
# the first argument, else build-pkg/ in the tree. Prints the path of the package.
set -euo pipefail
cd "$(dirname "$0")/.."
tree=$PWD
out=$(realpath -m "${1:-$tree/build-pkg}")

# The version lives in the top CMakeLists; the changelog must say the same.
version=$(sed -n 's/^project(Ardmark VERSION \([0-9.]*\).*/\1/p' CMakeLists.txt)
logged=$(dpkg-parsechangelog -l debian/changelog -S Version)
if [ -z "$version" ] || [ "$logged" != "$version" ]; then
  echo "package: CMakeLists.txt says version '$version', debian/changelog '$logged';" \
       "add a changelog entry (dch -v $version)" >&2
  exit 1
fi
missing=()
for tool in dpkg-buildpackage dh; do
  command -v "$tool" >/dev/null || missing+=("$tool")
done
if [ ${#missing[@]} -gt 0 ]; then
  echo "package: ${missing[*]} not found; install them with: apt-get install dpkg-dev debhelper" >&2
  exit 1
fi

# The build runs on a copy of the tree (tracked and new files, not ignored ones), always at one
# place, so the compiler cache finds the objects of the last package build.
src=$out/src
mkdir -p "$out"
rm -rf "$src"
mkdir -p "$src"
git ls-files -z --cached --others --exclude-standard |
  while IFS= read -r -d '' f; do [ -e "$f" ] && printf '%s\0' "$f"; done |
  tar --null -T - -cf - | tar -xf - -C "$src"

jobs=${ARDMARK_PACKAGE_JOBS:-3}
export CCACHE_BASEDIR=$src CCACHE_NOHASHDIR=1
# ARDMARK_PACKAGE_OPTIONS adds Debian build options (CI passes "noopt": it checks that the
# package builds and is sound, not how fast it runs, and an unoptimised build is quicker).
export DEB_BUILD_OPTIONS="nocheck noddebs parallel=$jobs ${ARDMARK_PACKAGE_OPTIONS:-}"
start=$(date +%s)
(cd "$src" && dpkg-buildpackage -b -us -uc) >"$out/build.log" 2>&1 || {
  tail -40 "$out/build.log" >&2
  echo "package: the build failed; the whole log is $out/build.log" >&2
  exit 1
}
arch=$(dpkg-architecture -qDEB_HOST_ARCH)
deb=$out/ardmark_${version}_${arch}.deb
[ -f "$deb" ] || { echo "package: $deb was not made (see $out/build.log)" >&2; exit 1; }
echo "package: built in $(( $(date +%s) - start )) s"
echo "$deb"
