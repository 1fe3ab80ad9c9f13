#!/bin/sh
# SPDX-License-Identifier: MIT
# One row of velmo.exe's outcome table under wine:
#   windows_tool_test.sh DIR EXIT OUT ERR -- PROGRAM ARGS...
# runs PROGRAM ARGS... in DIR and fails unless it exits with EXIT and its
# stdout and stderr hold OUT and ERR (empty: not looked at).
dir=$1 exit_code=$2 out=$3 err=$4
shift 5
cd "$dir" || exit 1
"$@" >stdout.$$ 2>stderr.$$
status=$?
failed=0
if [ "$status" -ne "$exit_code" ]; then
    echo "exit code $status, expected $exit_code" >&2
    failed=1
fi
if [ -n "$out" ] && ! grep -qF -- "$out" stdout.$$; then
    echo "stdout lacks: $out" >&2
    failed=1
fi
if [ -n "$err" ] && ! grep -qF -- "$err" stderr.$$; then
    echo "stderr lacks: $err" >&2
    failed=1
fi
if [ "$failed" -ne 0 ]; then
    echo "--- stdout:" >&2
    cat stdout.$$ >&2
    echo "--- stderr:" >&2
    cat stderr.$$ >&2
fi
rm -f stdout.$$ stderr.$$
exit "$failed"
