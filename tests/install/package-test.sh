#!/usr/bin/env bash
# SPDX-License-Identifier: MIT
# Builds the Debian packages from the build tree's install rules and checks what each holds:
# zorvel (the window), zorvel-cli (the command line, the driver with an entry naming it where
# the package puts it, the check tool and the sample driver), zorvel-driver-dev (the headers and
# the pkg-config file) and kkm-emulator; each with its own copyright and changelog; no
# Qt anywhere in zorvel-cli or kkm-emulator; the three installed together run zorvel-cli
# through the packaged driver; lintian --pedantic --display-info finds nothing in any of them.
# Usage: package-test.sh BUILD_DIR WITH_WINDOW(0|1)
set -euo pipefail
build=$(cd "$1" && pwd)
with_window=$2
work=$(mktemp -d)
trap 'rm -rf "$work"' EXIT
fail() { echo "FAIL: $*" >&2; exit 1; }

(cd "$work" && cpack --config "$build/CPackConfig.cmake" -G DEB -B "$work" >"$work/cpack.log" 2>&1) ||
  { cat "$work/cpack.log"; fail "cpack"; }
names=(zorvel-cli zorvel-driver-dev kkm-emulator)
[ "$with_window" = 1 ] && names+=(zorvel)
mapfile -t debs < <(find "$work" -maxdepth 1 -name '*.deb' | sort)
[ "${#debs[@]}" = "${#names[@]}" ] ||
  { cat "$work/cpack.log"; fail "expected ${#names[@]} packages, found ${#debs[@]}: ${debs[*]:-none}"; }
declare -A deb
for name in "${names[@]}"; do
  deb[$name]=$(find "$work" -maxdepth 1 -name "${name}_*.deb")
  [ -n "${deb[$name]}" ] || fail "no package $name"
  [ "$(dpkg-deb -f "${deb[$name]}" Package)" = "$name" ] || fail "${deb[$name]} is not the package $name"
  dpkg-deb -c "${deb[$name]}" | awk '{print $6}' | sed 's|^\./|/|' >"$work/$name.files"
done
has() { grep -qx "$2" "$work/$1.files" || fail "the package $1 lacks $2"; }
lacks() { if grep -q "$2" "$work/$1.files"; then fail "the package $1 holds $(grep "$2" "$work/$1.files" | head -1)"; fi; }

# Each package: its own copyright (the project's licence) and the changelog, compressed.
for name in "${names[@]}"; do
  has "$name" "/usr/share/doc/$name/copyright"
  has "$name" "/usr/share/doc/$name/changelog.gz"
  dpkg-deb --fsys-tarfile "${deb[$name]}" | tar -xOf - "./usr/share/doc/$name/copyright" |
    grep -x 'License: Expat' >/dev/null || fail "$name's copyright names no Expat licence"
  if grep -q '^/usr/local/' "$work/$name.files"; then fail "$name has files under /usr/local"; fi
done

has zorvel-cli /usr/bin/zorvel-cli
has zorvel-cli /usr/share/man/man1/zorvel-cli.1.gz
has zorvel-cli /usr/share/man/ru/man1/zorvel-cli.1.gz
has zorvel-cli /usr/share/bash-completion/completions/zorvel-cli
has zorvel-cli /usr/share/zsh/vendor-completions/_zorvel-cli
has zorvel-cli /usr/share/zorvel/components/AddIn.Fiskolan.component
# The kit for other drivers: the check tool and the sample run with zorvel-cli; the interface
# and its pkg-config file are the development package, architecture-independent, which needs
# the tool its pkg-config file names.
lacks zorvel-cli '^/usr/include/'
lacks zorvel-cli 'pkgconfig'
has zorvel-driver-dev /usr/include/zorvel/component.h
has zorvel-driver-dev /usr/include/zorvel/members.h
has zorvel-driver-dev /usr/share/pkgconfig/zorvel-driver.pc
[ "$(dpkg-deb -f "${deb[zorvel-driver-dev]}" Architecture)" = all ] ||
  fail "zorvel-driver-dev is not Architecture: all"
[ "$(dpkg-deb -f "${deb[zorvel-driver-dev]}" Section)" = libdevel ] ||
  fail "zorvel-driver-dev is not in the section libdevel"
dpkg-deb -f "${deb[zorvel-driver-dev]}" Depends | grep -F "zorvel-cli (>= $(dpkg-deb -f "${deb[zorvel-cli]}" Version))" >/dev/null ||
  fail "zorvel-driver-dev does not depend on zorvel-cli: $(dpkg-deb -f "${deb[zorvel-driver-dev]}" Depends)"
if grep -v '^/usr/include/\|^/usr/share/pkgconfig/\|^/usr/share/doc/zorvel-driver-dev/\|/$' \
    "$work/zorvel-driver-dev.files" | grep . >/dev/null; then
  fail "zorvel-driver-dev holds more than the kit: $(grep -v '^/usr/include/\|^/usr/share/pkgconfig/\|^/usr/share/doc/zorvel-driver-dev/\|/$' "$work/zorvel-driver-dev.files" | head -3)"
fi
has zorvel-cli /usr/bin/zorvel-driver-check
has zorvel-cli /usr/share/man/man1/zorvel-driver-check.1.gz
has zorvel-cli /usr/share/doc/zorvel/examples/sample-driver/sample_driver.c
# The documents the manual pages name, those over 4 KiB compressed as Debian does.
has zorvel-cli /usr/share/doc/zorvel/README.md.gz
has zorvel-cli /usr/share/doc/zorvel/driver-interface.md.gz
has zorvel-cli /usr/share/doc/zorvel/data.md.gz
has zorvel-cli /usr/share/doc/zorvel/link-protocol.md.gz
lacks zorvel-cli '^/usr/bin/zorvel$'
lacks zorvel-cli 'libfiskolan-settings'
lacks zorvel-cli '^/usr/bin/kkm-emulator$'
lacks zorvel-cli '^/usr/share/doc/zorvel/[^/]*\.md$'
has kkm-emulator /usr/bin/kkm-emulator
has kkm-emulator /usr/share/man/man1/kkm-emulator.1.gz
has kkm-emulator /usr/share/man/ru/man1/kkm-emulator.1.gz
lacks kkm-emulator '^/usr/bin/zorvel'
lacks kkm-emulator 'libfiskolan'
if [ "$with_window" = 1 ]; then
  has zorvel /usr/bin/zorvel
  has zorvel /usr/share/applications/zorvel.desktop
  has zorvel /usr/share/man/man1/zorvel.1.gz
  has zorvel /usr/share/man/ru/man1/zorvel.1.gz
  has zorvel /usr/share/icons/hicolor/48x48/apps/zorvel.png
  lacks zorvel '^/usr/bin/zorvel-cli$'
  lacks zorvel '/libfiskolan\.so$'
  grep -q '/zorvel/libfiskolan-settings\.so$' "$work/zorvel.files" ||
    fail "the package zorvel lacks the driver's settings window"
fi
# Not one path in two packages: they install side by side.
cat "$work"/*.files | grep -v '/$' | sort | uniq -d >"$work/shared"
[ ! -s "$work/shared" ] || fail "files in more than one package: $(head -3 "$work/shared")"

lib=$(grep '/libfiskolan\.so$' "$work/zorvel-cli.files" || true)
[ "$(printf '%s\n' "$lib" | grep -c .)" = 1 ] || fail "expected one driver library, found: $lib"
root=$work/root
for name in "${names[@]}"; do
  dpkg-deb -x "${deb[$name]}" "$root"
  dpkg-deb -x "${deb[$name]}" "$work/$name.root"
done
entry=$root/usr/share/zorvel/components/AddIn.Fiskolan.component
[ -f "$entry" ] || fail "no registry entry in the package"
inproc=$(sed -n 's/^inproc=//p' "$entry")
[ "$inproc" = "$lib" ] || fail "the entry names '$inproc'; the package puts the library at $lib"

# No Qt for a headless machine: neither zorvel-cli's nor kkm-emulator's Depends name a Qt
# package, and none of their programs or libraries links a Qt library.
for name in zorvel-cli kkm-emulator; do
  depends=$(dpkg-deb -f "${deb[$name]}" Depends)
  printf '%s\n' "$depends" | grep 'libc6' >/dev/null || fail "$name's Depends lacks libc6: $depends"
  if printf '%s\n' "$depends" | grep -i 'qt' >/dev/null; then fail "$name depends on Qt: $depends"; fi
  mapfile -t elfs < <(find "$work/$name.root" -type f -exec sh -c \
    'for f; do [ "$(head -c4 "$f" | od -An -tx1 | tr -d " ")" = 7f454c46 ] && echo "$f"; done' sh {} +)
  [ "${#elfs[@]}" -gt 0 ] || fail "no program in $name"
  for elf in "${elfs[@]}"; do
    ldd "$elf" >"$work/ldd" 2>&1 || { cat "$work/ldd"; fail "ldd $elf"; }
    if grep -q 'libQt' "$work/ldd"; then fail "${elf#"$work/$name.root"} of $name links Qt"; fi
  done
done
if [ "$with_window" = 1 ]; then
  depends=$(dpkg-deb -f "${deb[zorvel]}" Depends)
  version=$(dpkg-deb -f "${deb[zorvel-cli]}" Version)
  for p in "zorvel-cli (= $version)" qt6-qpa-plugins libqt6widgets6 libqt6core6; do
    printf '%s\n' "$depends" | tr ',' '\n' | sed 's/^ *//' | grep -F "$p" >/dev/null ||
      fail "zorvel's Depends lacks $p: $depends"
  done
fi

# The packages' files at their own paths, as apt-get would put them, but seen only inside a
# mount namespace of this test: their /usr laid over the machine's. The installed zorvel-cli
# must find its driver through the packaged entry, with a clean environment.
overlay='mount -t overlay overlay -o "lowerdir=$1/usr:/usr" /usr'
if unshare -m sh -c "$overlay" sh "$root" 2>/dev/null; then
  mkdir -p "$work/home"
  set +e
  env -i PATH=/usr/bin:/bin HOME="$work/home" LD_DEBUG=files LD_DEBUG_OUTPUT="$work/ld" \
    timeout 120 unshare -m sh -c \
    "$overlay && exec /usr/bin/zorvel-cli kkm-state" \
    sh "$root" >"$work/run.out" 2>"$work/run.err"
  status=$?
  set -e
  [ "$status" = 0 ] || { cat "$work/run.out" "$work/run.err"; fail "packaged zorvel-cli kkm-state exited with $status"; }
  grep -q '^Результат: (0) ' "$work/run.err" || { cat "$work/run.err"; fail "no result line with code 0"; }
  [ -s "$work/run.out" ] || fail "packaged zorvel-cli kkm-state wrote no journal"
  cat "$work"/ld.* | grep "file=$lib " >/dev/null || fail "the packaged driver $lib was not loaded"
  echo "packaged zorvel-cli ran at /usr/bin and loaded $lib"
else
  echo "NOTE: no mount namespace with an overlay here (needs root); the packaged programs were not run"
fi

# lintian as a Debian packager runs it: every tag, info and pedantic ones too. An override
# the package ships counts only when lintian uses it; one it does not use is a tag of its own.
# A tree configured as scripts/package.sh does it (Debian's build flags, the multiarch library
# folder) must give no tag at all. Another tree, a developer's, differs from it in two ways that
# show as tags of their own and are only noted: no hardening flags, and the driver under
# lib/zorvel, for which CPack adds ldconfig calls; and other code generation, so the overrides
# written for the release build's binaries may go unused.
command -v lintian >/dev/null || fail "lintian is not installed (scripts/deps.sh installs it)"
cache=$build/CMakeCache.txt
if grep -q '^CMAKE_CXX_FLAGS:STRING=.*-D_FORTIFY_SOURCE' "$cache" &&
   grep -q '^CMAKE_INSTALL_LIBDIR:PATH=lib/.*-linux-gnu' "$cache"; then
  as_configured='^$'
else
  as_configured='^[IW]: [a-z0-9-]+: (hardening-no-bindnow|hardening-no-fortify-functions|maintscript-calls-ldconfig|unused-override|mismatched-override) '
  echo "NOTE: $build is not configured as scripts/package.sh does; its hardening and ldconfig tags are only shown"
fi
for name in "${names[@]}"; do
  set +e
  lintian --pedantic --display-info --tag-display-limit 0 "${deb[$name]}" >"$work/lintian.log" 2>&1
  status=$?
  set -e
  grep -E "$as_configured" "$work/lintian.log" | sed 's/^/NOTE: /' || true
  if [ "$status" != 0 ] || grep -Ev "$as_configured" "$work/lintian.log" | grep '^[EWIPX]: ' >/dev/null; then
    cat "$work/lintian.log"
    fail "lintian on $name: status $status"
  fi
  echo "package $(basename "${deb[$name]}"): Depends: $(dpkg-deb -f "${deb[$name]}" Depends)"
done
