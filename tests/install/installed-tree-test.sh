#!/usr/bin/env bash
# SPDX-License-Identifier: MIT
# Installs the build tree into a temporary prefix and runs the installed zorvel-cli on the
# built-in emulated register with a clean environment. It must find its driver through the
# registry entry installed beside it and load the installed library, never the build tree's.
# Usage: installed-tree-test.sh BUILD_DIR SYSTEM_REGISTRY_DIR WITH_WINDOW(0|1)
set -euo pipefail
build=$(cd "$1" && pwd)
system_registry=$2
with_window=$3
work=$(mktemp -d)
trap 'rm -rf "$work"' EXIT
fail() { echo "FAIL: $*" >&2; exit 1; }

prefix=$work/prefix
cmake --install "$build" --prefix "$prefix" >"$work/install.log" 2>&1 ||
  { cat "$work/install.log"; fail "cmake --install --prefix $prefix"; }

# The tree: programs, the one driver library and the entry naming it inside this prefix.
for f in bin/zorvel-cli bin/kkm-emulator share/man/man1/zorvel-cli.1.gz \
         share/man/ru/man1/zorvel-cli.1.gz share/man/man1/kkm-emulator.1.gz \
         share/man/ru/man1/kkm-emulator.1.gz \
         share/bash-completion/completions/zorvel-cli share/zsh/vendor-completions/_zorvel-cli \
         share/doc/zorvel-cli/copyright share/doc/zorvel-cli/changelog.gz \
         share/doc/kkm-emulator/copyright share/doc/zorvel/README.md.gz \
         share/man/man1/zorvel-driver-check.1.gz; do
  [ -e "$prefix/$f" ] || fail "not installed: $f"
done
if [ "$with_window" = 1 ]; then
  for f in bin/zorvel share/applications/zorvel.desktop share/man/man1/zorvel.1.gz \
           share/man/ru/man1/zorvel.1.gz share/doc/zorvel/copyright; do
    [ -e "$prefix/$f" ] || fail "not installed: $f"
  done
  for size in 16 32 48 64 128 256; do
    icon=$prefix/share/icons/hicolor/${size}x${size}/apps/zorvel.png
    [ -f "$icon" ] || fail "no icon $icon"
    # A PNG of the size its folder says: the width and height words of the IHDR chunk.
    head=$(od -An -tx1 -N24 "$icon" | tr -d ' \n')
    [ "${head:0:16}" = 89504e470d0a1a0a ] || fail "$icon is not a PNG"
    [ $((16#${head:32:8})) = "$size" ] && [ $((16#${head:40:8})) = "$size" ] ||
      fail "$icon is not ${size}x${size}"
  done
fi
for page in "$prefix"/share/man/man1/*.gz "$prefix"/share/man/ru/man1/*.gz; do
  gzip -t "$page" || fail "$page is not gzip"
done
# Each language in its own folder: the English page under man1, the Russian one under ru/man1.
for program in zorvel-cli kkm-emulator; do
  gzip -dc "$prefix/share/man/man1/$program.1.gz" | grep -x '.SH NAME' >/dev/null ||
    fail "share/man/man1/$program.1.gz is not the English page"
  gzip -dc "$prefix/share/man/ru/man1/$program.1.gz" | grep -x '.SH ИМЯ' >/dev/null ||
    fail "share/man/ru/man1/$program.1.gz is not the Russian page"
done

mapfile -t libs < <(find "$prefix" -name 'libfiskolan.so*')
[ "${#libs[@]}" = 1 ] || fail "expected one driver library, found: ${libs[*]:-none}"
lib=${libs[0]}
# The driver and the programs without a window need no window toolkit: a headless machine runs
# them without Qt. The settings window is a module beside the driver.
for needsNoQt in "$lib" "$prefix/bin/zorvel-cli" "$prefix/bin/kkm-emulator"; do
  if ldd "$needsNoQt" | grep 'libQt' >/dev/null; then fail "$needsNoQt links Qt"; fi
done
entry=$prefix/share/zorvel/components/AddIn.Fiskolan.component
[ -f "$entry" ] || fail "no registry entry $entry"
inproc=$(sed -n 's/^inproc=//p' "$entry")
[ "$inproc" = "$lib" ] || fail "entry names '$inproc', the library is at $lib"
grep -qx 'progid=AddIn.Fiskolan' "$entry" || fail "entry is not for AddIn.Fiskolan"

# The installed program, with nothing of this shell: no registry variable, no device
# address, an empty home. The dynamic loader lists every library it maps.
home=$work/home
mkdir -p "$home"
run_cli() {
  local tag=$1
  shift
  local keep=()
  for v in ASAN_OPTIONS UBSAN_OPTIONS LSAN_OPTIONS; do
    [ -n "${!v:-}" ] && keep+=("$v=${!v}")
  done
  set +e
  env -i PATH=/usr/bin:/bin HOME="$home" XDG_DATA_HOME="$home/.local/share" \
    XDG_CONFIG_HOME="$home/.config" LD_DEBUG=files LD_DEBUG_OUTPUT="$work/ld-$tag" \
    "${keep[@]}" timeout 120 "$prefix/bin/zorvel-cli" "$@" \
    >"$work/$tag.out" 2>"$work/$tag.err"
  status=$?
  set -e
  cat "$work"/ld-"$tag".* 2>/dev/null >"$work/$tag.ld" || true
}
loaded() { grep -q "file=$1 " "$work/$2.ld"; }
loaded_from_build() { grep -q "file=$build/" "$work/$1.ld"; }

run_cli found kkm-state
if [ "$status" != 0 ]; then
  cat "$work/found.out" "$work/found.err"
  fail "installed zorvel-cli kkm-state exited with $status"
fi
loaded "$lib" found || fail "the installed driver $lib was not loaded"
loaded_from_build found && fail "a library of the build tree was loaded: $(grep "file=$build/" "$work/found.ld" | head -1)"
grep -q '^Результат: (0) ' "$work/found.err" ||
  { cat "$work/found.err"; fail "no result line with code 0"; }
[ -s "$work/found.out" ] || fail "kkm-state wrote no journal"

# With the installed entry taken away nothing else may stand in for it from the build tree.
mv "$entry" "$entry.off"
run_cli missing kkm-state
loaded "$lib" missing && fail "the driver was loaded without its entry"
loaded_from_build missing && fail "a library of the build tree was loaded without the entry"
if [ ! -e "$system_registry/AddIn.Fiskolan.component" ]; then
  [ "$status" = 1 ] || { cat "$work/missing.err"; fail "without the entry the exit status is $status, not 1"; }
fi
mv "$entry.off" "$entry"

# Staged for a package: the entry sits under DESTDIR but names the library without it.
stage=$work/stage
DESTDIR=$stage cmake --install "$build" --prefix /opt/zorvel-staged >"$work/stage.log" 2>&1 ||
  { cat "$work/stage.log"; fail "DESTDIR install"; }
staged_entry=$stage/opt/zorvel-staged/share/zorvel/components/AddIn.Fiskolan.component
staged=$(sed -n 's/^inproc=//p' "$staged_entry")
case $staged in
  /opt/zorvel-staged/*) ;;
  *) fail "staged entry names '$staged', not a path under /opt/zorvel-staged" ;;
esac
[ -f "$stage$staged" ] || fail "staged entry names $staged, not in the staging tree"
echo "installed tree at $prefix: zorvel-cli found $lib through $entry"
