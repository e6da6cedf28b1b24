#!/usr/bin/env bash
# SPDX-License-Identifier: MIT
# Builds the Debian packages zorvel (the window), zorvel-cli (the command line with the driver),
# zorvel-driver-dev (the headers for other drivers) and kkm-emulator: a release build for the prefix /usr in build-deb/ (or $PACKAGE_BUILD_DIR),
# without the tests, then CPack, then lintian on each. Prints the packages' paths, one a line.
#
# Reproducible: SOURCE_DATE_EPOCH (the last commit's date when unset) dates every file in the
# packages, and no path of this machine goes into the programs, so two builds of one tree give
# the same bytes. tests/install/reproducible-test.sh checks that.
set -euo pipefail
cd "$(dirname "$0")/.."
bash scripts/deps.sh
BUILD_DIR=${PACKAGE_BUILD_DIR:-build-deb}
mkdir -p "$BUILD_DIR"
build_abs=$(cd "$BUILD_DIR" && pwd)
if [ -z "${SOURCE_DATE_EPOCH:-}" ]; then
  SOURCE_DATE_EPOCH=$(git log -1 --format=%ct 2>/dev/null || true)
  [ -n "$SOURCE_DATE_EPOCH" ] || { echo "package.sh: no git history; set SOURCE_DATE_EPOCH" >&2; exit 2; }
fi
export SOURCE_DATE_EPOCH
# Debian's own hardening flags (fortified functions, stack protector, read-only relocations),
# and every symbol bound at start. dpkg-buildflags maps the source folder to "."; the build
# folder, wherever it lies, becomes "build" (the later map wins), so neither path is written
# into the programs.
map="-ffile-prefix-map=$PWD=. -ffile-prefix-map=$build_abs=build"
cxxflags="$(dpkg-buildflags --get CPPFLAGS) $(dpkg-buildflags --get CXXFLAGS) $map"
cflags="$(dpkg-buildflags --get CPPFLAGS) $(dpkg-buildflags --get CFLAGS) $map"
ldflags="$(dpkg-buildflags --get LDFLAGS) -Wl,-z,now"
BUILD_DIR="$BUILD_DIR" BUILD_TYPE=Release bash scripts/build.sh -DCMAKE_INSTALL_PREFIX=/usr \
  -DZORVEL_BUILD_TESTS=OFF "-DCMAKE_CXX_FLAGS=$cxxflags" "-DCMAKE_C_FLAGS=$cflags" \
  "-DCMAKE_EXE_LINKER_FLAGS=$ldflags" "-DCMAKE_MODULE_LINKER_FLAGS=$ldflags" \
  "-DCMAKE_SHARED_LINKER_FLAGS=$ldflags" "$@" >&2
rm -f "$BUILD_DIR"/*.deb
(cd "$BUILD_DIR" && cpack -G DEB) >&2
mapfile -t debs < <(find "$BUILD_DIR" -maxdepth 1 -name '*.deb' | sort)
[ "${#debs[@]}" -gt 0 ] || { echo "package.sh: cpack made no package" >&2; exit 1; }
for deb in "${debs[@]}"; do
  # Any tag at all, info and pedantic ones too, fails the build.
  lintian --pedantic --display-info --fail-on error,warning,info,pedantic "$deb" >&2
done
printf '%s\n' "${debs[@]}"
