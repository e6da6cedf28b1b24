#!/usr/bin/env bash
# SPDX-License-Identifier: MIT
# Runs the fuzz targets of an already built sanitizer tree, each from a copy of its seed corpus,
# and prints per target the inputs run, exec/s, coverage (cov, ft) and what it found.
#
#   bash scripts/fuzz.sh [-j N] [target ...]
#
#   BUILD_DIR      the tree (default build-asan)
#   FUZZ_SECONDS   time budget per target (default 20), unless FUZZ_RUNS is set
#   FUZZ_RUNS      run budget per target (libFuzzer -runs), e.g. 10000000
#   FUZZ_JOBS      targets run at once (default 1; -j N says the same)
#   FUZZ_FORK      worker processes per target (libFuzzer -fork; default none: one process). A
#                  run budget then counts the inputs of all workers; a crash, a timeout or an
#                  out-of-memory of any worker still ends the target's run.
#   FUZZ_TIMEOUT   hard bound in seconds per target process (default: budget + 120 for a time
#                  budget, 14400 for a run budget)
#   FUZZ_MAX_LEN   longest input for every target (default: the table below, else libFuzzer's)
#   FUZZ_SCALE_BY_TIME  0: no target's inputs get energy by their running time (see flags_for)
#   FUZZ_LOG_DIR   where each target's log, corpus and summary go (default: a new temporary
#                  folder, removed afterwards unless a target found something)
# Artifacts (the inputs that found a fault) go to $BUILD_DIR/fuzz-<target>-*. The exit status
# is 1 when any target found a fault or did not finish within its bound.
set -euo pipefail
cd "$(dirname "$0")/.."
BUILD_DIR=${BUILD_DIR:-build-asan}
jobs=${FUZZ_JOBS:-1}
while getopts "j:" opt; do
  case $opt in
    j) jobs=$OPTARG ;;
    *) echo "usage: $0 [-j N] [target ...]" >&2; exit 2 ;;
  esac
done
shift $((OPTIND - 1))
[[ $jobs =~ ^[1-9][0-9]*$ ]] || { echo "fuzz.sh: -j needs a whole number from 1" >&2; exit 2; }

if [ -n "${FUZZ_RUNS:-}" ]; then
  budget=(-runs="$FUZZ_RUNS")
  bound=${FUZZ_TIMEOUT:-14400}
  told="$FUZZ_RUNS runs"
else
  seconds=${FUZZ_SECONDS:-20}
  budget=(-max_total_time="$seconds")
  bound=${FUZZ_TIMEOUT:-$((seconds + 120))}
  told="${seconds}s"
fi
fork=()
[ -z "${FUZZ_FORK:-}" ] || fork=(-fork="$FUZZ_FORK" -ignore_crashes=0 -ignore_timeouts=0 -ignore_ooms=0)
export ASAN_OPTIONS=${ASAN_OPTIONS:-detect_leaks=1:abort_on_error=1:strict_string_checks=1}
export UBSAN_OPTIONS=${UBSAN_OPTIONS:-print_stacktrace=1:halt_on_error=1}
export LSAN_OPTIONS=${LSAN_OPTIONS:-suppressions=$PWD/tests/fuzz/lsan.supp:print_suppressions=0}

shopt -s nullglob
targets=()
if [ $# -gt 0 ]; then
  for name in "$@"; do targets+=("$BUILD_DIR/bin/fuzz_$name"); done
else
  targets=("$BUILD_DIR"/bin/fuzz_*)
fi
[ ${#targets[@]} -gt 0 ] || { echo "fuzz.sh: no fuzz targets in $BUILD_DIR/bin" >&2; exit 1; }

keep_logs=${FUZZ_LOG_DIR:+1}
logs=${FUZZ_LOG_DIR:-$(mktemp -d)}
mkdir -p "$logs"
artifacts=$(cd "$BUILD_DIR" && pwd)

# The longest input of the targets whose cost grows with its length, where libFuzzer's own
# bound of 4096 bytes lets a long run slow down to a fraction of its start: the line of the
# link target holds a frame of the largest size (1029 bytes) and room around it; the script
# of linkclient holds pieces of at most 257 bytes.
max_len_for() {
  if [ -n "${FUZZ_MAX_LEN:-}" ]; then echo "$FUZZ_MAX_LEN"; return; fi
  case $1 in
    link) echo 1536 ;;
    linkclient) echo 1024 ;;
    *) echo 0 ;;
  esac
}

# The targets whose inputs each drive one of several ways through the code, at very different
# costs (one driver method or all nine, one way out of the device dump or the whole of it, the
# dump cut short or whole inside a report run): the inputs that run longer find more features,
# and without this their share of the corpus grows until they are most of what runs. libFuzzer
# then gives an input energy in inverse proportion to its running time (at most 30 times).
# FUZZ_SCALE_BY_TIME=0 leaves it off.
flags_for() {
  [ "${FUZZ_SCALE_BY_TIME:-1}" = 1 ] || return 0
  case $1 in
    devinfo|driver|dump|takereport) echo -entropic_scale_per_exec_time=1 ;;
  esac
}

# One target: its run, then one summary line in $logs/<name>.summary.
fuzz_one() {
  local target=$1 name work log status
  name=$(basename "$target"); name=${name#fuzz_}
  work="$logs/$name.corpus"; log="$logs/$name.log"
  rm -rf "$work"; mkdir -p "$work"
  [ -d "tests/fuzz/corpus/$name" ] && cp -r "tests/fuzz/corpus/$name/." "$work/"
  status=0
  local max_len; max_len=$(max_len_for "$name")
  [ "$max_len" -gt 0 ] && limit=(-max_len="$max_len") || limit=()
  local extra; read -ra extra <<<"$(flags_for "$name")"
  timeout -k 10 "$bound" "$target" "${budget[@]}" ${fork[@]+"${fork[@]}"} ${limit[@]+"${limit[@]}"} ${extra[@]+"${extra[@]}"} -timeout=10 -rss_limit_mb=2048 \
    -print_final_stats=1 -artifact_prefix="$artifacts/fuzz-$name-" "$work" >"$log" 2>&1 ||
    status=$?
  local inputs rate cov ft last finding
  inputs=$(grep -ao 'stat::number_of_executed_units: *[0-9]*' "$log" | grep -o '[0-9]*$' || true)
  rate=$(grep -ao 'stat::average_exec_per_sec: *[0-9]*' "$log" | grep -o '[0-9]*$' || true)
  last=$(grep -a '^#[0-9]' "$log" | tail -n 1 || true)
  [ -n "$inputs" ] || inputs=$(sed -n 's/^#\([0-9]*\).*/\1/p' <<<"$last")
  # A forked run prints no final statistics, and the "exec/s N" of its status lines is its last
  # job's: its rate is the inputs over the time the last status line gives.
  if [ -z "$rate" ]; then
    local secs
    secs=$(grep -o 'time: [0-9]*s' <<<"$last" | grep -o '[0-9]*' || true)
    if [ -n "$secs" ] && [ "$secs" -gt 0 ] && [ -n "$inputs" ]; then
      rate=$((inputs / secs))
    else
      rate=$(grep -o 'exec/s:\? [0-9]*' <<<"$last" | grep -o '[0-9]*$' || true)
    fi
  fi
  cov=$(grep -o 'cov: [0-9]*' <<<"$last" | grep -o '[0-9]*$' || true)
  ft=$(grep -o 'ft: [0-9]*' <<<"$last" | grep -o '[0-9]*$' || true)
  if [ "$status" -eq 0 ]; then
    finding="no finding"
  elif [ "$status" -eq 124 ] || [ "$status" -eq 137 ]; then
    finding="FAULT: not done within ${bound}s"
  else
    finding="FAULT: $(grep -aE 'SUMMARY: |ERROR: |deadly signal|runtime error' "$log" | head -n 1 |
      cut -c1-160) (artifact $(sed -n 's/.*Test unit written to \(.*\)$/\1/p' "$log" | head -n 1))"
  fi
  printf 'fuzz %-11s %10s inputs %7s exec/s  cov %5s  ft %6s  %s\n' "$name" "${inputs:-?}" \
    "${rate:-?}" "${cov:-?}" "${ft:-?}" "$finding" >"$logs/$name.summary"
  [ "$status" -eq 0 ]
}

echo "fuzz: ${#targets[@]} targets, $told each, $jobs at a time, logs in $logs"
failed=0
for target in "${targets[@]}"; do
  [ -x "$target" ] || { echo "fuzz.sh: no target $target" >&2; failed=1; continue; }
  while [ "$(jobs -rp | wc -l)" -ge "$jobs" ]; do wait -n || true; done
  fuzz_one "$target" &
done
wait || true

for target in "${targets[@]}"; do
  name=$(basename "$target"); name=${name#fuzz_}
  if [ -f "$logs/$name.summary" ]; then
    cat "$logs/$name.summary"
    grep -q 'no finding$' "$logs/$name.summary" || {
      failed=1
      tail -n 40 "$logs/$name.log"
    }
  else
    failed=1
  fi
done
if [ "$failed" -ne 0 ]; then
  echo "fuzz: a target found a fault; logs and corpora kept in $logs" >&2
  exit 1
fi
[ -n "$keep_logs" ] || rm -rf "$logs"
