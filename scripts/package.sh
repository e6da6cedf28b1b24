#!/usr/bin/env bash
# Builds the Debian package: a release build for the prefix /usr in build-deb/ (or
# $PACKAGE_BUILD_DIR), without the tests, then CPack, then lintian. Prints the package's path.
set -euo pipefail
cd "$(dirname "$0")/.."
bash scripts/deps.sh
BUILD_DIR=${PACKAGE_BUILD_DIR:-build-deb}
BUILD_DIR="$BUILD_DIR" BUILD_TYPE=Release bash scripts/build.sh -DCMAKE_INSTALL_PREFIX=/usr \
  -DZORVEL_BUILD_TESTS=OFF "$@"
rm -f "$BUILD_DIR"/zorvel_*.deb
(cd "$BUILD_DIR" && cpack -G DEB)
deb=$(ls "$BUILD_DIR"/zorvel_*.deb)
lintian "$deb"
echo "$deb"
