#!/usr/bin/env bash
# SPDX-License-Identifier: MIT
# Runs several soaks, each with a seed of its own, at most JOBS at once, and
# adds up their figures: completions, wrong completions, completions of a
# request that never left, losses, unplugs and the connections the hosts
# ended after them, blocking reaps let go (usbfs stack), and how many runs
# passed. Each run's output is kept in the output folder.
#   soak/long_run.sh [-j JOBS] <soak program> <output folder> <runs> <first seed> -- [soak options]
# e.g., 6 runs of 10 minutes with every class, on each attachment in turn:
#   soak/long_run.sh -j 6 build/soak/velmo_soak out/stand-in 6 1000 -- --faults all --seconds 600
#   soak/long_run.sh -j 6 build/soak/velmo_soak_usbfs out/usbfs 6 2000 -- --faults all --seconds 600
# velmo_soak_usbfs runs under umockdev's preload, which this script finds
# when LD_PRELOAD does not name it already. JOBS defaults to the runs.
set -euo pipefail
jobs=0
if [ "${1:-}" = "-j" ]; then
  jobs=$2
  shift 2
fi
program=$1 out=$2 runs=$3 first_seed=$4
shift 4
[ "${1:-}" = "--" ] && shift
[ "$jobs" -gt 0 ] || jobs=$runs
if [[ "$(basename "$program")" == *usbfs* && "${LD_PRELOAD:-}" != *umockdev-preload* ]]; then
  preload=$(ldconfig -p | sed -n 's/.*libumockdev-preload\.so\.0 .*=> //p' | head -n 1)
  [ -n "$preload" ] || { echo "libumockdev-preload.so.0 not found (package umockdev)" >&2; exit 2; }
  export LD_PRELOAD="$preload${LD_PRELOAD:+:$LD_PRELOAD}"
fi
mkdir -p "$out"
failed_runs=0
running=()
# Waits for the oldest run still under way.
wait_oldest() {
  wait "${running[0]}" || failed_runs=$((failed_runs + 1))
  running=("${running[@]:1}")
}
for ((i = 0; i < runs; i++)); do
  [ "${#running[@]}" -lt "$jobs" ] || wait_oldest
  seed=$((first_seed + i))
  "$program" --seed "$seed" "$@" >"$out/seed-$seed.txt" 2>&1 &
  running+=($!)
done
while [ "${#running[@]}" -gt 0 ]; do
  wait_oldest
done
outputs=()
for ((i = 0; i < runs; i++)); do
  outputs+=("$out/seed-$((first_seed + i)).txt")
done
sum() { cat "${outputs[@]}" | sed -n "$1" | awk '{ s += $1 } END { print s + 0 }'; }
echo "runs: $runs, failed: $failed_runs"
echo "completions: $(sum 's/^requests: .* queued (.*), \([0-9]*\) completed,.*/\1/p')"
echo "wrong completions: $(sum 's/^wrong completions: \([0-9]*\).*/\1/p')"
echo "completions of a request that never left: $(sum 's/^completions of a request that never left: \([0-9]*\).*/\1/p')"
echo "losses: $(sum 's/^losses: \([0-9]*\).*/\1/p')"
echo "unplugs: $(sum 's/^faults injected:.* unplug \([0-9]*\).*/\1/p'), connections the hosts ended after one: $(sum 's/^connection: .* cycles, \([0-9]*\) ended by the host.*/\1/p')"
# On the usbfs stack only: each a read that a kernel would have left hanging.
if grep -q '^usbfs: ' "${outputs[@]}"; then
  echo "usbfs blocking reaps let go: $(sum 's/^usbfs: \([0-9]*\) blocking reaps.*/\1/p')"
fi
[ "$failed_runs" -eq 0 ]
