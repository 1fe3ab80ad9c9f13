#!/usr/bin/env bash
# SPDX-License-Identifier: MIT
# The Debian packages built the standard way, dpkg-buildpackage -us -uc -b
# (any further options are passed on), which leaves them beside the tree;
# then copied into build-deb/, with the debug symbols' packages, for
# `apt install ./build-deb/*.deb`.
set -euo pipefail
cd "$(dirname "$0")/.."
dpkg-buildpackage -us -uc -b "$@"
changes=$(packaging/built-files.sh changes)
rm -rf build-deb && mkdir build-deb
packaging/built-files.sh all | xargs cp -t build-deb "$changes"
ls build-deb
