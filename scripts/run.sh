#!/usr/bin/env bash
# Installs what is missing, builds, and runs the utility on the built-in emulated register:
# the window when there is a display, otherwise a report through the command line.
set -euo pipefail
cd "$(dirname "$0")/.."
bash scripts/deps.sh
bash scripts/build.sh
bin=${BUILD_DIR:-build}/bin
if [ -n "${DISPLAY:-}${WAYLAND_DISPLAY:-}" ] && [ -x "$bin/zorvel" ]; then
  exec "$bin/zorvel" "$@"
elif [ -x "$bin/zorvel-cli" ]; then
  exec "$bin/zorvel-cli" kkm-state "$@"
else
  echo "The window and the command line are not built yet; built so far:"
  ls "$bin"
fi
