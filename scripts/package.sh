#!/usr/bin/env bash
# Builds the Debian package: a release build for the prefix /usr in build-deb/ (or
# $PACKAGE_BUILD_DIR), without the tests, then CPack, then lintian. Prints the package's path.
set -euo pipefail
cd "$(dirname "$0")/.."
bash scripts/deps.sh
BUILD_DIR=${PACKAGE_BUILD_DIR:-build-deb}
# Debian's own hardening flags (fortified functions, stack protector, read-only relocations),
# and every symbol bound at start.
cxxflags="$(dpkg-buildflags --get CPPFLAGS) $(dpkg-buildflags --get CXXFLAGS)"
ldflags="$(dpkg-buildflags --get LDFLAGS) -Wl,-z,now"
BUILD_DIR="$BUILD_DIR" BUILD_TYPE=Release bash scripts/build.sh -DCMAKE_INSTALL_PREFIX=/usr \
  -DZORVEL_BUILD_TESTS=OFF "-DCMAKE_CXX_FLAGS=$cxxflags" "-DCMAKE_EXE_LINKER_FLAGS=$ldflags" \
  "-DCMAKE_MODULE_LINKER_FLAGS=$ldflags" "-DCMAKE_SHARED_LINKER_FLAGS=$ldflags" "$@"
rm -f "$BUILD_DIR"/zorvel_*.deb
(cd "$BUILD_DIR" && cpack -G DEB)
deb=$(ls "$BUILD_DIR"/zorvel_*.deb)
lintian "$deb"
echo "$deb"
