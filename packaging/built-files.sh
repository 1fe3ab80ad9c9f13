#!/usr/bin/env bash
# SPDX-License-Identifier: MIT
# What the last `dpkg-buildpackage -b` of this tree left beside it, by the
# .changes file it wrote: `changes` prints that file's path, `all` every
# .deb it names, `debs` those to install (without the debug symbols').
set -euo pipefail
cd "$(dirname "$0")/.."
changes=$(realpath ..)/$(dpkg-parsechangelog -S Source)_$(dpkg-parsechangelog -S Version)_$(dpkg-architecture -qDEB_HOST_ARCH).changes
[ -f "$changes" ] || { echo "$changes not found: build the packages first (dpkg-buildpackage -us -uc -b)" >&2; exit 1; }
every_deb() {
  sed -n '/^Files:/,/^[^ ]/s/^ .* \([^ ]*\.deb\)$/\1/p' "$changes" | sed "s|^|$(dirname "$changes")/|"
}
case "${1:-}" in
  changes) echo "$changes" ;;
  all) every_deb ;;
  debs) every_deb | grep -v -- '-dbgsym_' ;;
  *) echo "usage: $0 changes|all|debs" >&2; exit 2 ;;
esac
