#!/usr/bin/env bash
# SPDX-License-Identifier: MIT
# Runs several soaks at once, each with a seed of its own, and adds up
# their figures: completions, wrong completions, completions of a request
# that never left, losses, blocking reaps let go (usbfs stack), and how
# many runs passed. Each run's output is kept in the output folder.
#   soak/long_run.sh <soak program> <output folder> <runs> <first seed> -- [soak options]
# e.g. soak/long_run.sh build/soak/velmo_soak out 8 1000 -- --faults all --seconds 300
# For velmo_soak_usbfs, set LD_PRELOAD to umockdev's preload first.
set -euo pipefail
program=$1 out=$2 runs=$3 first_seed=$4
shift 4
[ "${1:-}" = "--" ] && shift
mkdir -p "$out"
pids=()
for ((i = 0; i < runs; i++)); do
  seed=$((first_seed + i))
  "$program" --seed "$seed" "$@" >"$out/seed-$seed.txt" 2>&1 &
  pids+=($!)
done
failed_runs=0
for pid in "${pids[@]}"; do
  wait "$pid" || failed_runs=$((failed_runs + 1))
done
sum() { cat "$out"/seed-*.txt | sed -n "$1" | awk '{ s += $1 } END { print s + 0 }'; }
echo "runs: $runs, failed: $failed_runs"
echo "completions: $(sum 's/^requests: .* queued (.*), \([0-9]*\) completed,.*/\1/p')"
echo "wrong completions: $(sum 's/^wrong completions: \([0-9]*\).*/\1/p')"
echo "completions of a request that never left: $(sum 's/^completions of a request that never left: \([0-9]*\).*/\1/p')"
echo "losses: $(sum 's/^losses: \([0-9]*\).*/\1/p')"
# On the usbfs stack only: each a read that a kernel would have left hanging.
if grep -q '^usbfs: ' "$out"/seed-*.txt; then
  echo "usbfs blocking reaps let go: $(sum 's/^usbfs: \([0-9]*\) blocking reaps.*/\1/p')"
fi
[ "$failed_runs" -eq 0 ]
