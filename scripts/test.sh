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
# Then everything again under the sanitizers, with the fuzz targets, and the release packages as
# scripts/package.sh builds them, each checked by lintian (set ZORVEL_QUICK=1 to skip both): the
# release build's code differs from the developer's, and its packages are what users install.
if [ "${ZORVEL_QUICK:-0}" != "1" ]; then
  bash scripts/sanitize.sh
  PACKAGE_BUILD_DIR=${PACKAGE_BUILD_DIR:-build-deb} bash scripts/package.sh
fi
