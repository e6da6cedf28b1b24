#!/usr/bin/env bash
# SPDX-License-Identifier: MIT
# The archive's figures (docs/performance.md, "archive and verify"): run by hand, never part of
# the test suite. On the built tree (build/ or $BUILD_DIR):
#   1. archive and verify of journals of about 2,000, 20,000 and 100,000 documents on the
#      in-process emulated register, unpaced: wall time per document and peak memory
#      (EMULATOR=tcp: on kkm-emulator over TCP instead, so that the peak memory is the
#      archive's alone, not the emulated register's journal and reports beside it);
#      verify against decode --json of the same report files, decode against iconv (medians of
#      RUNS runs, 3 unless given);
#   2. (WIRE=1) archive of about 2,000 documents (WIRE_SHIFTS=40 shifts; 400 gives about
#      20,000) from kkm-emulator on a pty paced at 115200 baud: wall time over the wire time of
#      its bytes (counted from the driver's trace: both frames of each exchange, 4 header and 2
#      CRC bytes each), and the wall time a document.
set -euo pipefail
cd "$(dirname "$0")/.."
BUILD_DIR=${BUILD_DIR:-build}
cli=$PWD/$BUILD_DIR/bin/zorvel-cli
emu=$PWD/$BUILD_DIR/bin/kkm-emulator
work=$(mktemp -d)
trap 'rm -rf "$work"' EXIT
export ZORVEL_COMPONENT_REGISTRY=$PWD/$BUILD_DIR/share/zorvel/components
unset FISKOLAN_TRACE

scenario() {  # shifts of 45 to 55 receipts: about 50 documents a shift
  printf '{"journal": {"seed": 9, "shifts": %d, "receipts_per_shift": [45, 55]}, "clock": {"start": "2005-02-03 12:00:00"}%s}\n' "$1" "${2:-}"
}
measure() {  # label command...: prints "label seconds KiB"; a run that fails gives no figure
  local label=$1; shift
  if ! /usr/bin/time -f "$label %e %M" "$@" >/dev/null 2>"$work/time"; then
    cat "$work/time" >&2
    echo "archive-bench: $label failed" > "$work/failed"
  fi
  tail -1 "$work/time"
}
stop_if_failed() {  # after each measure, which runs in a process of its own
  if [ -e "$work/failed" ]; then cat "$work/failed" >&2; exit 1; fi
}

printf '%-10s %9s %9s %10s %9s %9s %9s %9s\n' documents archive_s ms_per_doc archive_KiB verify_s verify_KiB decode_s iconv_s
for shifts in ${SIZES-40 400 2000}; do
  scenario "$shifts" > "$work/s.json"
  rm -rf "$work/a"
  if [ "${EMULATOR:-}" = tcp ]; then
    : > "$work/tcp.out"
    "$emu" --tcp 0 --scenario "$work/s.json" > "$work/tcp.out" 2>/dev/null & tcp_pid=$!
    for _ in $(seq 100); do [ -s "$work/tcp.out" ] && break; sleep 0.1; done
    device=$(head -1 "$work/tcp.out")
  else
    device=emulator:$work/s.json
  fi
  read -r _ as ak < <(measure archive "$cli" --device "$device" archive "$work/a")
  stop_if_failed
  if [ "${EMULATOR:-}" = tcp ]; then kill "$tcp_pid" 2>/dev/null || true; wait "$tcp_pid" 2>/dev/null || true; fi
  docs=$(python3 -c "import json,sys;print(json.load(open(sys.argv[1]))['ranges']['kpk']['to'])" "$work/a/manifest.json")
  # Verify, decode and iconv one after the other, RUNS (3) times: the medians, so that a moment
  # of a shared machine's load falls on one run of one of them and not on their ratios.
  vss=() dss=() iss=()
  for _ in $(seq "${RUNS:-3}"); do
    read -r _ vs vk < <(measure verify "$cli" verify "$work/a")
    stop_if_failed
    vss+=("$vs")
    start=$(date +%s.%N)
    for f in activation shifts totals documents; do "$cli" decode "$work/a/$f.txt" >/dev/null; done
    dss+=("$(echo "$(date +%s.%N) - $start" | bc)")
    start=$(date +%s.%N)
    for f in activation shifts totals documents; do iconv -f cp1251 -t utf-8 "$work/a/$f.txt" >/dev/null; done
    iss+=("$(echo "$(date +%s.%N) - $start" | bc)")
  done
  median() { printf '%s\n' "$@" | sort -g | awk '{v[NR]=$1} END {print v[int((NR+1)/2)]}'; }
  vs=$(median "${vss[@]}") ds=$(median "${dss[@]}") is=$(median "${iss[@]}")
  printf '%-10s %9s %9.3f %10s %9s %9s %9.2f %9.2f\n' "$docs" "$as" "$(echo "$as * 1000 / $docs" | bc -l)" "$ak" "$vs" "$vk" "$ds" "$is"
done

if [ "${WIRE:-0}" = 1 ]; then
  wire_shifts=${WIRE_SHIFTS:-40}
  scenario "$wire_shifts" ', "faults": {"baud": 115200}' > "$work/paced.json"
  scenario "$wire_shifts" > "$work/unpaced.json"
  # The bytes: one traced run on an unpaced register.
  "$emu" --pty --scenario "$work/unpaced.json" > "$work/emu.out" 2>/dev/null & pid=$!
  for _ in $(seq 100); do [ -s "$work/emu.out" ] && break; sleep 0.1; done
  address=serial:$(head -1 "$work/emu.out")
  FISKOLAN_TRACE=$work/trace.txt "$cli" --device "$address" archive "$work/t" >/dev/null 2>"$work/traced.err" ||
    { cat "$work/traced.err" >&2; echo "archive-bench: the traced run failed" >&2; exit 1; }
  kill "$pid"; wait "$pid" 2>/dev/null || true
  bytes=$(python3 - "$work/trace.txt" <<'PY'
import sys
total = 0
for line in open(sys.argv[1], encoding="utf-8", errors="replace"):
    for mark in (" > ", " < "):
        at = line.find(mark)
        if at >= 0:
            text = line[at + 3:].strip()
            hidden = text.endswith("***")
            text = text[:-3] if hidden else text
            total += len(text) // 3 + (3 if hidden else 0) + 6
print(total)
PY
)
  wire=$(echo "$bytes * 10 / 115200" | bc -l)
  "$emu" --pty --scenario "$work/paced.json" > "$work/emu2.out" 2>/dev/null & pid=$!
  for _ in $(seq 100); do [ -s "$work/emu2.out" ] && break; sleep 0.1; done
  address=serial:$(head -1 "$work/emu2.out")
  read -r _ ws _ < <(measure wire "$cli" --device "$address?baud=115200" archive "$work/w")
  stop_if_failed
  kill "$pid"; wait "$pid" 2>/dev/null || true
  docs=$(python3 -c "import json,sys;print(json.load(open(sys.argv[1]))['ranges']['kpk']['to'])" "$work/w/manifest.json")
  printf 'pty at 115200: %s documents, %s bytes, wire %.1f s, archive %s s, wall/wire %.3f, %.1f ms a document\n' \
    "$docs" "$bytes" "$wire" "$ws" "$(echo "$ws / $wire" | bc -l)" "$(echo "$ws * 1000 / $docs" | bc -l)"
fi
