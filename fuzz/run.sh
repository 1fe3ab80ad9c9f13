#!/usr/bin/env bash
# SPDX-License-Identifier: MIT
# Runs every fuzz target for the given number of seconds, all at once, each
# from its seed corpus in the repository (left unchanged) into a scratch
# corpus in the build folder, and prints each target's executions and
# coverage. Fails when a target finds a crash, a leak, a time-out or a
# disagreement; the input that did it is left in the build folder.
#   fuzz/run.sh <build folder of the fuzz project> <seconds>
set -euo pipefail
build=$(cd "$1" && pwd)
seconds=$2
here=$(cd "$(dirname "$0")" && pwd)

declare -A corpus=([hex_text_fuzz]=hex [hex_record_fuzz]=hex [frame_parser_fuzz]=frame_parser)
declare -A pid
for target in "${!corpus[@]}"; do
  mkdir -p "$build/work/$target"
  "$build/$target" -max_total_time="$seconds" -max_len=8192 -timeout=10 -print_final_stats=1 \
    -artifact_prefix="$build/$target-" "$build/work/$target" "$here/corpus/${corpus[$target]}" \
    >"$build/$target.log" 2>&1 &
  pid[$target]=$!
done

status=0
for target in "${!corpus[@]}"; do
  if wait "${pid[$target]}"; then
    runs=$(sed -n 's/^stat::number_of_executed_units: *//p' "$build/$target.log")
    figures=$(grep -o 'cov: [0-9]* ft: [0-9]*' "$build/$target.log" | tail -n 1)
    echo "$target: $runs runs in ${seconds} s, $figures"
  else
    status=1
    echo "$target: FOUND SOMETHING (input left as $build/$target-*)"
    tail -n 40 "$build/$target.log"
  fi
done
exit $status
