#!/usr/bin/env bash
# The check before a release: builds the package, installs it with apt into a fresh Debian 12
# root (made by debootstrap once and kept as ~/.cache/ardmark/bookworm-root.tar), and runs the
# installed program there as a testing office's user would: set up a data root, print the
# answer sheet, scan filled sheet images of it, post, print letters, read the manual page.
# Needs root (debootstrap, chroot) and the network (the root's packages). The filled sheet
# images come from ardmark-sim, a build tool that is not in the package: it runs from the build
# tree ($BUILD_DIR, default build/, configured and built here when missing).
# Usage: scripts/package-check.sh [work folder, default build-pkg/]
set -euo pipefail
cd "$(dirname "$0")/.."
tree=$PWD
work=$(realpath -m "${1:-$tree/build-pkg}")
build=$(realpath -m "${BUILD_DIR:-$tree/build}")
cache=${ARDMARK_CHECK_CACHE:-$HOME/.cache/ardmark}
mirror=${ARDMARK_CHECK_MIRROR:-http://deb.debian.org/debian}

if [ "$(id -u)" -ne 0 ]; then
  echo "package-check: debootstrap and chroot need root; run it as root" >&2
  exit 1
fi
for tool in debootstrap pdftoppm pdfinfo; do
  command -v "$tool" >/dev/null || {
    echo "package-check: $tool not found; apt-get install debootstrap poppler-utils" >&2
    exit 1
  }
done

step() { printf '\n== %s\n' "$*"; }

step "The package"
deb=$(bash scripts/package.sh "$work" | tail -1)
echo "$deb"

step "ardmark-sim from the build tree $build"
if [ ! -f "$build/build.ninja" ]; then
  cmake -S . -B "$build" -G Ninja -DCMAKE_BUILD_TYPE=RelWithDebInfo -DARDMARK_BUILD_TESTS=OFF \
    -DARDMARK_BUILD_BENCH=OFF >/dev/null
fi
cmake --build "$build" --target ardmark-sim -j "${ARDMARK_PACKAGE_JOBS:-3}" >/dev/null
sim=$build/sim/ardmark-sim

step "A fresh Debian 12 root"
mkdir -p "$cache"
base=$cache/bookworm-root.tar
if [ ! -f "$base" ]; then
  made=$(mktemp -d)
  debootstrap --variant=minbase bookworm "$made" "$mirror" >"$work/debootstrap.log" 2>&1 || {
    tail -20 "$work/debootstrap.log" >&2
    rm -rf "$made"
    exit 1
  }
  tar -C "$made" -cf "$base.part" . && mv "$base.part" "$base"
  rm -rf "$made"
fi
root=$work/check-root
cleanup() {
  for m in dev/pts dev proc; do
    mountpoint -q "$root/$m" 2>/dev/null && umount -l "$root/$m"
  done
  rm -rf "$root"
}
trap cleanup EXIT
cleanup
mkdir -p "$root"
tar -C "$root" -xf "$base"
# The cache was made in a private temporary folder; the root itself is open to its users.
chmod 755 "$root"
mount -t proc proc "$root/proc"
mount --bind /dev "$root/dev"
mount --bind /dev/pts "$root/dev/pts"
cp /etc/resolv.conf "$root/etc/resolv.conf"
in_root() { chroot "$root" env -i PATH=/usr/sbin:/usr/bin:/sbin:/bin LANG=C.UTF-8 "$@"; }

step "apt install ./$(basename "$deb")"
cp "$deb" "$root/tmp/"
in_root apt-get update -qq
in_root env DEBIAN_FRONTEND=noninteractive apt-get install -y -qq --no-install-recommends \
  "/tmp/$(basename "$deb")" >"$work/apt-install.log" 2>&1 || {
  tail -30 "$work/apt-install.log" >&2
  exit 1
}
in_root dpkg -L ardmark | sed -n '/\/usr\/bin\/\|\/usr\/lib\/ardmark\/\|\/usr\/share\/ardmark\//p'
# Everything the program may write goes into the user's data root: the installed directories
# must hold only the package's own files afterwards.
in_root sh -c 'find /usr/bin /usr/lib/ardmark /usr/share/ardmark -newer /var/lib/dpkg/info/ardmark.list ! -type d' >"$work/before.txt"

in_root useradd -m office
home=$root/home/office
# As the user at a terminal: no display, no runtime directory.
as_user() {
  chroot --userspec=office:office "$root" env -i HOME=/home/office USER=office LANG=C.UTF-8 \
    PATH=/usr/bin:/bin "$@"
}
fail() {
  echo "package-check: FAILED: $*" >&2
  exit 1
}

step "ardmark --version"
if ! as_user ardmark --version; then
  echo "(no --version in this build; --help instead)"
  as_user ardmark --help | head -5 || fail "ardmark --help"
fi

step "init, a testing period and its rules"
as_user ardmark init --service-user PK --service-code 13579 --master-password checkmaster \
  --volra-password checkvolra || fail "init"
as_user ardmark periods add 1 "Fall 2026" 08/01/2026 12/31/2026 || fail "periods add"
as_user ardmark rules load --period 1 /usr/share/ardmark/sample-rules.json || fail "rules load"
as_user ardmark tests set --period 1 S01 --scan yes --print yes || fail "tests set"

step "sheets print"
as_user ardmark sheets print --app 101 --pdf /home/office/sheet-101.pdf || fail "sheets print"
pdfinfo "$home/sheet-101.pdf" | grep '^Pages:'

step "Filled sheets drawn from the printed one (outside the root), then ardmark scan"
pdftoppm -r 200 -gray -png -singlefile "$home/sheet-101.pdf" "$work/sheet-101"
rm -rf "$work/scans"
"$sim" images --app 101 --count 12 --seed 11 --dpi 200 --blank "$work/sheet-101.png" \
  --out "$work/scans" >/dev/null
cp -r "$work/scans" "$home/scans"
chroot "$root" chown -R office:office /home/office/scans
as_user ardmark scan --period 1 --date 09/15/2026 --form 1 --inst CHEK --images /home/office/scans ||
  fail "scan"
# Sheets the reader was unsure of wait for review; the office accepts them as read.
for id in $(as_user ardmark review list --period 1 | tail -n +2 | cut -d, -f1); do
  as_user ardmark review accept --period 1 --sheet "$id" >/dev/null || fail "review accept $id"
done

step "post and letters"
as_user ardmark post --period 1 || fail "post"
as_user ardmark letters --period 1 --master --all --pdf /home/office/letters.pdf || fail "letters"
pages=$(pdfinfo "$home/letters.pdf" | awk '/^Pages:/ {print $2}')
echo "letters.pdf: $pages pages"
[ "${pages:-0}" -gt 0 ] || fail "letters.pdf has no pages"

step "man ardmark"
if in_root test -e /usr/share/man/man1/ardmark.1.gz; then
  in_root env DEBIAN_FRONTEND=noninteractive apt-get install -y -qq --no-install-recommends \
    man-db >/dev/null
  as_user man -P cat ardmark | head -15 || fail "man ardmark"
else
  echo "(the package has no manual page yet)"
fi

step "Nothing left behind"
in_root sh -c 'find /usr/bin /usr/lib/ardmark /usr/share/ardmark -newer /var/lib/dpkg/info/ardmark.list ! -type d' >"$work/after.txt"
if ! cmp -s "$work/before.txt" "$work/after.txt"; then
  diff "$work/before.txt" "$work/after.txt" >&2 || true
  fail "files were written into the installed directories"
fi
left=$(in_root find /tmp -mindepth 1 -user office)
[ -z "$left" ] || fail "left in /tmp: $left"
echo "no files written beside the programs, none left in /tmp"
echo
echo "package-check: passed ($deb)"
