#!/usr/bin/env bash
# SPDX-License-Identifier: MIT
# Many registers at once, measured: `zorvel-cli archive --devices` against `kkm-emulator
# --registers` on pseudo-terminals paced at a serial speed, side by side in one run:
#   1. REGISTERS registers at once (default 8), then the largest of them alone again: the batch's
#      wall time ÷ that register's wall time alone, and the CPU per register in the batch ÷ alone;
#   2. MANY registers (default 32) with --jobs JOBS (default 8): wall time ÷ the one register's;
#   3. the parent's own peak memory (VmHWM) in both batches.
# Usage: bench/many-registers.sh [BUILD_DIR]   (DOCUMENTS=2000 BAUD=115200 REGISTERS=8 MANY=32 JOBS=8;
# MANY=0 leaves the second batch out)
set -euo pipefail
cd "$(dirname "$0")/.."
BUILD=${1:-build}
DOCUMENTS=${DOCUMENTS:-2000}
BAUD=${BAUD:-115200}
REGISTERS=${REGISTERS:-8}
MANY=${MANY:-32}
JOBS=${JOBS:-8}
CLI=$BUILD/bin/zorvel-cli
EMULATOR=$BUILD/bin/kkm-emulator
work=$(mktemp -d)
emulator_pid=
cleanup() {
  [[ -n $emulator_pid ]] && kill "$emulator_pid" 2>/dev/null && wait "$emulator_pid" 2>/dev/null
  rm -rf "$work"
}
trap cleanup EXIT

# About 19 documents a shift with 15 to 21 receipts each.
shifts=$(( (DOCUMENTS + 18) / 19 ))
echo "{\"journal\": {\"seed\": 4, \"shifts\": $shifts, \"receipts_per_shift\": [15, 21]}," \
  "\"faults\": {\"baud\": $BAUD}}" > "$work/scenario.json"

# Starts N registers; their device list into $work/devices-N.txt.
start_registers() {
  local n=$1
  [[ -n $emulator_pid ]] && kill "$emulator_pid" && wait "$emulator_pid" 2>/dev/null || true
  : > "$work/ready"
  "$EMULATOR" --pty --registers "$n" --scenario "$work/scenario.json" > "$work/ready" 2>/dev/null &
  emulator_pid=$!
  for _ in $(seq 300); do
    [[ $(wc -l < "$work/ready") -ge $n ]] && break
    sleep 0.1
  done
  [[ $(wc -l < "$work/ready") -ge $n ]] ||
    { echo "many-registers: only $(wc -l < "$work/ready") of $n registers came up" >&2; exit 1; }
  awk '{ printf "r%d %s\n", NR, $1 }' "$work/ready" > "$work/devices-$n.txt"
}

# Runs zorvel-cli with its arguments; prints "wall cpu parent_hwm_kib" (seconds, seconds, KiB):
# the wall time, the CPU of it and every child it waited for, and its own peak memory.
measure() {
  local start end hwm=0 pid line
  start=$(date +%s.%N)
  /usr/bin/time -f '%U %S' -o "$work/time" "$CLI" "$@" > "$work/out" 2> "$work/err" &
  local timer=$!
  # The parent is the timer's child; its own VmHWM, sampled until it ends.
  sleep 0.2
  pid=$(pgrep -P "$timer" | head -1 || true)
  while kill -0 "$timer" 2>/dev/null; do
    if [[ -n $pid ]] && line=$(grep VmHWM "/proc/$pid/status" 2>/dev/null); then
      hwm=$(awk '{ print $2 }' <<< "$line")
    fi
    sleep 0.2
  done
  wait "$timer" || { echo "zorvel-cli failed:" >&2; cat "$work/out" "$work/err" >&2; exit 1; }
  end=$(date +%s.%N)
  read -r user sys < "$work/time"
  echo "$(echo "$end - $start" | bc -l) $(echo "$user + $sys" | bc -l) $hwm"
}

echo "journal: $shifts shifts, baud $BAUD"
start_registers "$REGISTERS"
read -r batch_wall batch_cpu batch_hwm < <(measure archive --devices "$work/devices-$REGISTERS.txt" "$work/batch")
# The largest register of the batch (the most documents) is the slowest alone.
largest=$(for m in "$work"/batch/*/manifest.json; do
  python3 -c 'import json,sys; m=json.load(open(sys.argv[1])); r=m["ranges"]["kpk"]; print(r["to"]-r["from"]+1, m["identity"]["factoryNumber"])' "$m"
done | sort -n | tail -1)
documents=${largest%% *}
factory=${largest##* }
k=$(( 10#$factory - 12345678 + 1 ))
address=$(sed -n "${k}p" "$work/ready" | cut -d' ' -f1)
read -r alone_wall alone_cpu alone_hwm < <(measure --device "$address" archive "$work/alone")
printf '%d registers at once: %.1f s; register %d (%d documents) alone: %.1f s; ratio %.3f\n' \
  "$REGISTERS" "$batch_wall" "$k" "$documents" "$alone_wall" "$(echo "$batch_wall / $alone_wall" | bc -l)"
printf 'CPU per register: batch %.2f s, alone %.2f s, ratio %.3f\n' \
  "$(echo "$batch_cpu / $REGISTERS" | bc -l)" "$alone_cpu" \
  "$(echo "$batch_cpu / $REGISTERS / $alone_cpu" | bc -l)"

if [[ $MANY -eq 0 ]]; then
  printf 'parent VmHWM: %d registers %d KiB (one archive alone: %d KiB)\n' "$REGISTERS" "$batch_hwm" "$alone_hwm"
  "$CLI" verify "$work/batch" > /dev/null || { echo "many-registers: verify failed" >&2; exit 1; }
  echo "verify: every archive holds"
  exit 0
fi
start_registers "$MANY"
read -r many_wall many_cpu many_hwm < <(measure archive --devices "$work/devices-$MANY.txt" --jobs "$JOBS" "$work/many")
printf '%d registers, --jobs %d: %.1f s; ratio to one register alone %.3f\n' \
  "$MANY" "$JOBS" "$many_wall" "$(echo "$many_wall / $alone_wall" | bc -l)"
printf 'parent VmHWM: %d registers %d KiB, %d registers %d KiB (one archive alone: %d KiB)\n' \
  "$REGISTERS" "$batch_hwm" "$MANY" "$many_hwm" "$alone_hwm"
"$CLI" verify "$work/batch" > /dev/null && "$CLI" verify "$work/many" > /dev/null ||
  { echo "many-registers: verify failed" >&2; exit 1; }
echo "verify: every archive holds"
