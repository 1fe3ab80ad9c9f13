#!/bin/sh
# SPDX-License-Identifier: MIT
# The emulator ctest runs the Windows tests with: wine-run.sh WINE PROGRAM ARGS...
# Wine 8 itself now and then dies by a signal when a process ends while one
# of its own threads is ending too (a SIGSEGV inside its ntdll, after the
# program has printed its result). A fault of the program never ends wine
# that way: wine turns it into an exit code. So only a death by signal is
# run again, at most twice, and said so.
wine=$1
shift
tries=0
while :; do
    "$wine" "$@"
    status=$?
    tries=$((tries + 1))
    if [ "$status" -le 128 ] || [ "$status" -gt 192 ] || [ "$tries" -ge 3 ]; then
        exit "$status"
    fi
    echo "wine-run: wine died by signal $((status - 128)); running $1 again" >&2
done
