#!/usr/bin/env bash
# SPDX-License-Identifier: MIT
# The test of debian/control's Build-Depends, as a distribution's build
# daemon makes it: a clean minimal Debian 12 (debootstrap minbase) with
# build-essential and the Build-Depends alone, and in it, as a user,
# dpkg-buildpackage -us -uc -b on the committed tree (git archive HEAD). The
# packages and the log land in the folder named (default build-chroot/).
# CI does not run it: it needs root, mounts and a Debian mirror, and costs
# 100 s on 2 cores with a mirror nearby (the chroot 50, its packages 25, the
# build 45), minutes more with one far away, of CI's 25 minutes; CI's
# package stage builds the same packages, where only a build dependency
# missing from the list goes unseen. Run it after changing Build-Depends or
# what the CMake files look for.
# Needs root and debootstrap; CHROOT_MIRROR names the Debian mirror,
# CHROOT_JOBS the build jobs (all CPUs).
set -euo pipefail
cd "$(dirname "$0")/.."
out=$(realpath -m "${1:-build-chroot}")
mirror=${CHROOT_MIRROR:-$(awk '/^URIs:/{print $2; exit}' /etc/apt/sources.list.d/debian.sources 2>/dev/null ||
                           echo http://deb.debian.org/debian)}
[ "$(id -u)" -eq 0 ] || { echo "debootstrap and chroot need root" >&2; exit 1; }
command -v debootstrap >/dev/null || { echo "debootstrap not found (apt-get install debootstrap)" >&2; exit 1; }
jobs=${CHROOT_JOBS:-$(nproc)}
root=$(mktemp -d)
chmod 755 "$root"
# A mount that will not go must not take the host's /dev with it: rm stays
# on the chroot's own file system.
cleanup() {
  for m in dev/pts dev proc; do umount "$root/$m" 2>/dev/null || umount -l "$root/$m" 2>/dev/null || true; done
  rm -rf --one-file-system "$root"
}
trap cleanup EXIT
mkdir -p "$out"
debootstrap --variant=minbase bookworm "$root" "$mirror" >"$out/debootstrap.log" 2>&1 ||
  { tail -20 "$out/debootstrap.log"; exit 1; }
cp /etc/resolv.conf "$root/etc/resolv.conf"
mount --bind /proc "$root/proc"
mount --bind /dev "$root/dev"
mount --bind /dev/pts "$root/dev/pts"
mkdir -p "$root/build/src"
git archive HEAD | tar -x -C "$root/build/src"
inside() { chroot "$root" /usr/bin/env -i PATH=/usr/sbin:/usr/bin:/sbin:/bin HOME=/root LC_ALL=C.UTF-8 "$@"; }
inside sh -c 'apt-get update -qq && cd /build/src &&
              DEBIAN_FRONTEND=noninteractive apt-get build-dep -y -qq --no-install-recommends ./' \
  >"$out/build-deps.log" 2>&1 || { tail -20 "$out/build-deps.log"; exit 1; }
inside sh -c 'useradd -m builder && chown -R builder /build'
inside su builder -s /bin/sh -c "cd /build/src && dpkg-buildpackage -us -uc -b -J$jobs" >"$out/build.log" 2>&1 ||
  { tail -40 "$out/build.log"; exit 1; }
cp "$root"/build/*.deb "$root"/build/*.changes "$root"/build/*.buildinfo "$out"/
echo "built in a clean chroot with $(inside dpkg-query -W -f '.\n' | wc -l) packages installed, in $SECONDS s:"
ls "$out"/*.deb
