#!/usr/bin/env bash
# SPDX-License-Identifier: MIT
# Every source, build, script and manual page file of the tree names its licence in its first
# lines, so that a file copied out of the project still says under what terms.
set -euo pipefail
cd "$1"
command -v git >/dev/null && git rev-parse --git-dir >/dev/null 2>&1 || {
  echo "not a git work tree; nothing to check"
  exit 0
}
missing=0
while IFS= read -r f; do
  [ -f "$f" ] || continue
  case "$f" in
    tests/fuzz/corpus/*) continue ;;
    *.cpp|*.h|*.c|*.cmake|*.sh|*.map|*.1|*.desktop|*/CMakeLists.txt|CMakeLists.txt|.ci/run) ;;
    *) continue ;;
  esac
  if ! head -n 5 "$f" | grep 'SPDX-License-Identifier: MIT' >/dev/null; then
    echo "no licence line: $f"
    missing=1
  fi
done < <(git ls-files)
[ "$missing" = 0 ] && echo "every source file names its licence"
exit "$missing"
