#!/usr/bin/env bash
# SPDX-License-Identifier: MIT
# Installs what is missing, builds and runs every test.
set -euo pipefail
cd "$(dirname "$0")/.."
bash scripts/deps.sh
bash scripts/build.sh
BUILD_DIR=${BUILD_DIR:-build}
export QT_QPA_PLATFORM=${QT_QPA_PLATFORM:-offscreen}
ctest --test-dir "$BUILD_DIR" --output-on-failure -j "$(nproc)" --timeout 600
# Then everything again under the sanitizers, with the fuzz targets (set ZORVEL_QUICK=1 to skip).
if [ "${ZORVEL_QUICK:-0}" != "1" ]; then
  bash scripts/sanitize.sh
fi
