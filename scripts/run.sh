#!/usr/bin/env bash
# SPDX-License-Identifier: MIT
# Installs what is missing, builds, and runs the utility on the built-in emulated register:
# the window when there is a display, otherwise a report through the command line (the
# activation totals into build/activation-report.txt, or the zorvel-cli request given).
set -euo pipefail
cd "$(dirname "$0")/.."
bash scripts/deps.sh
bash scripts/build.sh
bin=${BUILD_DIR:-build}/bin
if [ -n "${DISPLAY:-}${WAYLAND_DISPLAY:-}" ] && [ -x "$bin/zorvel" ]; then
  exec "$bin/zorvel" "$@"
elif [ -x "$bin/zorvel-cli" ] && [ $# -gt 0 ]; then
  exec "$bin/zorvel-cli" "$@"
elif [ -x "$bin/zorvel-cli" ]; then
  out="$(cd "$bin/.." && pwd)/activation-report.txt"
  status=0
  "$bin/zorvel-cli" --file "$out" --if-exists overwrite report --type activation || status=$?
  echo "Файл отчета: $out"
  exit "$status"
else
  echo "The window and the command line are not built yet; built so far:"
  ls "$bin"
fi
