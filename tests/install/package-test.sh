#!/usr/bin/env bash
# Builds the Debian package from the build tree's install rules and checks what it holds:
# the programs, the driver with an entry naming it where the package puts it (not CPack's
# staging folder), the Qt runtime among its dependencies, and no error from lintian.
# Usage: package-test.sh BUILD_DIR WITH_WINDOW(0|1)
set -euo pipefail
build=$(cd "$1" && pwd)
with_window=$2
work=$(mktemp -d)
trap 'rm -rf "$work"' EXIT
fail() { echo "FAIL: $*" >&2; exit 1; }

(cd "$work" && cpack --config "$build/CPackConfig.cmake" -G DEB -B "$work" >"$work/cpack.log" 2>&1) ||
  { cat "$work/cpack.log"; fail "cpack"; }
mapfile -t debs < <(find "$work" -maxdepth 1 -name 'zorvel_*.deb')
[ "${#debs[@]}" = 1 ] || { cat "$work/cpack.log"; fail "expected one package, found ${#debs[@]}"; }
deb=${debs[0]}

dpkg-deb -c "$deb" | awk '{print $6}' | sed 's|^\./|/|' >"$work/files"
has() { grep -qx "$1" "$work/files" || fail "the package lacks $1"; }
has /usr/bin/zorvel-cli
has /usr/bin/kkm-emulator
has /usr/share/man/man1/zorvel-cli.1.gz
has /usr/share/man/ru/man1/zorvel-cli.1.gz
has /usr/share/bash-completion/completions/zorvel-cli
has /usr/share/zsh/vendor-completions/_zorvel-cli
has /usr/share/man/man1/kkm-emulator.1.gz
has /usr/share/doc/zorvel/copyright
has /usr/share/doc/zorvel/changelog.gz
# The kit for other drivers: the interface, its pkg-config file, the check tool, the sample.
has /usr/include/zorvel/component.h
has /usr/include/zorvel/members.h
has /usr/share/pkgconfig/zorvel-driver.pc
has /usr/bin/zorvel-driver-check
has /usr/share/doc/zorvel/driver-interface.md
has /usr/share/doc/zorvel/examples/sample-driver/sample_driver.c
if [ "$with_window" = 1 ]; then
  has /usr/bin/zorvel
  has /usr/share/applications/zorvel.desktop
  has /usr/share/man/ru/man1/zorvel.1.gz
  has /usr/share/icons/hicolor/48x48/apps/zorvel.png
fi
if grep -q '^/usr/local/' "$work/files"; then fail "files under /usr/local"; fi

lib=$(grep '/libfiskolan\.so$' "$work/files" || true)
[ "$(printf '%s\n' "$lib" | grep -c .)" = 1 ] || fail "expected one driver library, found: $lib"
dpkg-deb -x "$deb" "$work/root"
entry=$work/root/usr/share/zorvel/components/AddIn.Fiskolan.component
[ -f "$entry" ] || fail "no registry entry in the package"
inproc=$(sed -n 's/^inproc=//p' "$entry")
[ "$inproc" = "$lib" ] || fail "the entry names '$inproc'; the package puts the library at $lib"

# The package's files at their own paths, as apt-get would put them, but seen only inside a
# mount namespace of this test: its /usr laid over the machine's. The installed zorvel-cli must
# find its driver through the packaged entry, with a clean environment.
overlay='mount -t overlay overlay -o "lowerdir=$1/usr:/usr" /usr'
if unshare -m sh -c "$overlay" sh "$work/root" 2>/dev/null; then
  mkdir -p "$work/home"
  set +e
  env -i PATH=/usr/bin:/bin HOME="$work/home" LD_DEBUG=files LD_DEBUG_OUTPUT="$work/ld" \
    timeout 120 unshare -m sh -c \
    "$overlay && exec /usr/bin/zorvel-cli kkm-state" \
    sh "$work/root" >"$work/run.out" 2>"$work/run.err"
  status=$?
  set -e
  [ "$status" = 0 ] || { cat "$work/run.out" "$work/run.err"; fail "packaged zorvel-cli kkm-state exited with $status"; }
  grep -q '^Результат: (0) ' "$work/run.err" || { cat "$work/run.err"; fail "no result line with code 0"; }
  cat "$work"/ld.* | grep -q "file=$lib " || fail "the packaged driver $lib was not loaded"
  echo "packaged zorvel-cli ran at /usr/bin and loaded $lib"
else
  echo "NOTE: no mount namespace with an overlay here (needs root); the packaged programs were not run"
fi

depends=$(dpkg-deb -f "$deb" Depends)
for p in libqt6core6 libqt6widgets6 libc6 libstdc++6; do
  printf '%s\n' "$depends" | tr ',' '\n' | grep -q "^ *$p\b" || fail "Depends lacks $p: $depends"
done
if [ "$with_window" = 1 ]; then
  printf '%s\n' "$depends" | grep -q 'qt6-qpa-plugins' || fail "Depends lacks qt6-qpa-plugins: $depends"
fi

command -v lintian >/dev/null || fail "lintian is not installed (scripts/deps.sh installs it)"
# Exit status 1 is findings of error level, which the lines below show; more is lintian failing.
set +e
lintian --tag-display-limit 0 "$deb" >"$work/lintian.log" 2>&1
status=$?
set -e
[ "$status" -le 1 ] || { cat "$work/lintian.log"; fail "lintian failed with status $status"; }
if grep -q '^E: ' "$work/lintian.log"; then
  cat "$work/lintian.log"
  fail "lintian reports errors"
fi
grep -E '^(W|E): ' "$work/lintian.log" || true
echo "package $(basename "$deb"): Depends: $depends"
