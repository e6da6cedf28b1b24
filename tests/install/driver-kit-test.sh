#!/usr/bin/env bash
# SPDX-License-Identifier: MIT
# The driver kit as another developer gets it: installs the build tree under a clean prefix,
# builds the installed copy of the sample driver out of the tree against the installed headers
# and pkg-config file, registers it as the user's AddIn.Fiskolan, and checks that the installed
# zorvel-driver-check passes it and our driver, that the installed zorvel-cli loads it and takes
# a report through it, and that removing the entry brings our driver back.
# Usage: driver-kit-test.sh BUILD_DIR
set -euo pipefail
build=$(cd "$1" && pwd)
work=$(mktemp -d)
trap 'rm -rf "$work"' EXIT
fail() { echo "FAIL: $*" >&2; exit 1; }

prefix=$work/prefix
cmake --install "$build" --prefix "$prefix" >"$work/install.log" 2>&1 ||
  { cat "$work/install.log"; fail "cmake --install --prefix $prefix"; }
for f in include/zorvel/component.h include/zorvel/members.h share/pkgconfig/zorvel-driver.pc \
         bin/zorvel-driver-check share/doc/zorvel/driver-interface.md.gz \
         share/doc/zorvel/examples/sample-driver/sample_driver.c \
         share/doc/zorvel/examples/sample-driver/CMakeLists.txt; do
  [ -e "$prefix/$f" ] || fail "not installed: $f"
done

# Nothing of the build tree or of this shell: the kit is found through its pkg-config file only,
# the user is a fresh home. Sanitizer options pass through for a sanitizer build's programs.
home=$work/home
mkdir -p "$home"
keep=()
for v in ASAN_OPTIONS UBSAN_OPTIONS LSAN_OPTIONS; do
  [ -n "${!v:-}" ] && keep+=("$v=${!v}")
done
clean() {
  env -i PATH=/usr/bin:/bin HOME="$home" XDG_DATA_HOME="$home/.local/share" \
    XDG_CONFIG_HOME="$home/.config" PKG_CONFIG_PATH="$prefix/share/pkgconfig" "${keep[@]}" "$@"
}

# The file names its prefix relative to itself, so the kit is found wherever it was put.
cflags=$(clean pkg-config --cflags zorvel-driver)
includedir=$(echo $cflags)
includedir=${includedir#-I}
[ "$includedir" -ef "$prefix/include" ] || fail "pkg-config --cflags zorvel-driver gives '$cflags'"
[ "$(clean pkg-config --variable=driver_check zorvel-driver)" -ef "$prefix/bin/zorvel-driver-check" ] ||
  fail "pkg-config's driver_check is not the installed tool"

src=$work/sample-driver
cp -r "$prefix/share/doc/zorvel/examples/sample-driver" "$src"
clean cmake -S "$src" -B "$work/sample-build" >"$work/sample-configure.log" 2>&1 ||
  { cat "$work/sample-configure.log"; fail "configuring the sample driver out of the tree"; }
clean cmake --build "$work/sample-build" >"$work/sample-build.log" 2>&1 ||
  { cat "$work/sample-build.log"; fail "building the sample driver out of the tree"; }
# The headers the compiler read, from its dependency files: the installed ones, nothing else.
deps=$(find "$work/sample-build" -name '*.d' -exec cat {} +)
printf '%s\n' "$deps" | grep "zorvel/component.h" >/dev/null || fail "no dependency file names the headers"
printf '%s\n' "$deps" | tr ' ' '\n' | grep 'zorvel/\(component\|members\)\.h' | while read -r h; do
  [ "$(cd "$(dirname "$h")" && pwd -P)" = "$(cd "$prefix/include/zorvel" && pwd -P)" ] ||
    fail "the sample was compiled against $h, not the installed kit"
done
sample=$work/sample-build/libzorvel-sample-driver.so
[ -f "$sample" ] || fail "no $sample"

# ISO C11 and nothing more: the headers alone, and the sample with them, build under -std=c11
# with every pedantic diagnostic an error.
printf '#include <zorvel/component.h>\n#include <zorvel/members.h>\nint main(void) { return ZV_DISPID_ErrorCode - 1; }\n' >"$work/headers.c"
for c in "$work/headers.c" "$src/sample_driver.c"; do
  clean cc -std=c11 -pedantic-errors -Wall -Wextra -Werror $cflags -c "$c" -o "$work/c11.o" \
    >"$work/c11.log" 2>&1 || { cat "$work/c11.log"; fail "$(basename "$c") does not build under -std=c11"; }
done

# What is installed for a driver's maker names installed paths only, never the source tree
# (its docs/ or examples/ folders, or the folder it was built from).
source_dir=$(sed -n 's/^CMAKE_HOME_DIRECTORY:INTERNAL=//p' "$build/CMakeCache.txt")
for f in "$prefix"/include/zorvel/*.h "$prefix"/share/pkgconfig/zorvel-driver.pc \
         "$prefix"/share/doc/zorvel/examples/sample-driver/* \
         "$prefix"/share/man/man1/zorvel-driver-check.1.gz "$prefix"/share/doc/zorvel/driver-interface.md.gz; do
  case $f in *.gz) text=$(zcat "$f") ;; *) text=$(cat "$f") ;; esac
  if printf '%s\n' "$text" | grep -n -e '\(^\|[^/a-z]\)docs/' -e '\(^\|[ `(]\)examples/' -e "$source_dir" >"$work/points"; then
    fail "${f#"$prefix"/} points into the source tree: $(head -1 "$work/points")"
  fi
done

check() {
  local tag=$1
  shift
  set +e
  clean timeout 300 "$prefix/bin/zorvel-driver-check" "$@" >"$work/$tag.check" 2>&1
  status=$?
  set -e
  cat "$work/$tag.check"
}
check sample "$sample"
[ "$status" = 0 ] || fail "zorvel-driver-check fails the sample driver (exit $status)"
check ours "$(find "$prefix" -name libfiskolan.so)"
[ "$status" = 0 ] || fail "zorvel-driver-check fails our driver (exit $status)"

clean cmake --build "$work/sample-build" --target register >"$work/register.log" 2>&1 ||
  { cat "$work/register.log"; fail "registering the sample driver"; }
entry=$home/.local/share/zorvel/components/AddIn.Fiskolan.component
grep -qx "inproc=$sample" "$entry" || fail "the user's entry does not name $sample"
check registered --progid AddIn.Fiskolan
[ "$status" = 0 ] || fail "zorvel-driver-check --progid fails the registered sample (exit $status)"
grep -q "$sample (AddIn.Fiskolan, entry $entry)" "$work/registered.check" ||
  fail "--progid did not find the user's entry"

cli() {
  local tag=$1
  shift
  set +e
  (cd "$work" && clean timeout 120 "$prefix/bin/zorvel-cli" "$@" >"$work/$tag.out" 2>"$work/$tag.err")
  status=$?
  set -e
}
cli about about
[ "$status" = 0 ] || { cat "$work/about.err"; fail "zorvel-cli about exited with $status"; }
grep -qx "Библиотека драйвера: $sample" "$work/about.out" ||
  { cat "$work/about.out"; fail "zorvel-cli about does not name the sample driver"; }
grep -qx "Запись реестра: $entry" "$work/about.out" || fail "zorvel-cli about does not name the entry"

cli report --file "$work/activation.txt" report --type activation --no-print
[ "$status" = 0 ] || { cat "$work/report.out" "$work/report.err"; fail "the report through the sample exited with $status"; }
grep -qx "Номер ЭКЛЗ: 0000004242" "$work/report.out" ||
  { cat "$work/report.out"; fail "the report holds no activation of the sample register"; }
[ -s "$work/activation.txt" ] || fail "no report file"
echo "--- zorvel-cli report --type activation through the sample driver:"
cat "$work/report.out"

clean cmake --build "$work/sample-build" --target unregister >/dev/null 2>&1 || fail "unregister"
[ ! -e "$entry" ] || fail "unregister left $entry"
cli back about
grep -q "^Библиотека драйвера: $prefix/.*/libfiskolan.so$" "$work/back.out" ||
  { cat "$work/back.out" "$work/back.err"; fail "without the user's entry our driver does not answer"; }
echo "sample driver built against $prefix, registered, checked and used by zorvel-cli"
