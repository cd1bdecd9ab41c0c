#!/bin/sh
# The Qt-free part of the tree stays Qt-free: no file under src/core or src/tools includes a
# Qt header or a header of the window. src/tools holds bh35q-cli (src/tools/cli/) and rd14-sim.
cd "$(dirname "$0")/../src" || exit 2
found=$(grep -rnE '#\s*include\s*[<"](Q[A-Za-z]*|qt[a-z]*/|app/|link/|connection/|editor/|widgets/)' core tools)
[ -z "$found" ] && exit 0
echo "Qt or window headers in the Qt-free sources:"
echo "$found"
exit 1
