#!/bin/sh
# A test folder or a test file that goes missing stops the configure step: the suite never
# shrinks without a word. Configures copies of the Qt-free build, each missing one piece.
src="$(cd "$(dirname "$0")/.." && pwd)"
work=$(mktemp -d) || exit 2
trap 'rm -rf "$work"' EXIT
status=0
for missing in tests/session/CMakeLists.txt tests/editor/test_selection.cpp; do
  rm -rf "$work/tree" "$work/build"
  mkdir "$work/tree"
  cp -R "$src/CMakeLists.txt" "$src/cmake" "$src/src" "$src/tests" "$work/tree/" || exit 2
  [ -e "$work/tree/$missing" ] || { echo "the fixture $missing is not in the tree"; exit 2; }
  rm "$work/tree/$missing"
  if cmake -S "$work/tree" -B "$work/build" -DBH35_CORE_ONLY=ON >"$work/log" 2>&1; then
    echo "configured without $missing"
    status=1
  elif ! grep -q "$(dirname "$missing")" "$work/log"; then
    echo "configure failed without $missing, but did not name it:"
    cat "$work/log"
    status=1
  fi
done
exit $status
