#!/usr/bin/env bash
# SPDX-License-Identifier: MIT
# The whole test suite again, built with clang under AddressSanitizer and
# UndefinedBehaviorSanitizer, with the fuzz targets; then each fuzz target for a bounded time.
set -euo pipefail
cd "$(dirname "$0")/.."
BUILD_DIR=${SANITIZE_BUILD_DIR:-build-asan}
CC=clang CXX=clang++ BUILD_DIR="$BUILD_DIR" BUILD_TYPE=Debug bash scripts/build.sh \
  -DZORVEL_SANITIZE=ON -DZORVEL_FUZZ=ON
export ASAN_OPTIONS=${ASAN_OPTIONS:-detect_leaks=1:abort_on_error=1:strict_string_checks=1}
export UBSAN_OPTIONS=${UBSAN_OPTIONS:-print_stacktrace=1:halt_on_error=1}
export LSAN_OPTIONS=${LSAN_OPTIONS:-suppressions=$PWD/tests/fuzz/lsan.supp:print_suppressions=0}
export QT_QPA_PLATFORM=${QT_QPA_PLATFORM:-offscreen}
ctest --test-dir "$BUILD_DIR" --output-on-failure -j "$(nproc)" --timeout 900
# Every fuzz target for FUZZ_SECONDS (20) from its seeds, four at a time.
BUILD_DIR="$BUILD_DIR" FUZZ_JOBS="${FUZZ_JOBS:-4}" bash scripts/fuzz.sh
