#!/bin/sh
# Qt for Windows as shipped holds Debian's fix of CVE-2023-32763 (debian/patches of qt6-base):
#   qt_gui_has_debian_fixes.sh QT_PREFIX    or    qt_gui_has_debian_fixes.sh Qt6Gui.dll
# The fix makes QTextLine::layout_helper add to the layout's width with an overflow check and
# store QFIXED_MAX on overflow, where the unpatched source adds unchecked:
#     if (qAddOverflow(eng->maxWidth, line.textWidth, &eng->maxWidth))
#         eng->maxWidth = QFIXED_MAX;           (twice)
# Compiled, each is an add, a jump on no overflow (jno) and a store of QFIXED_MAX, that is
# 0x7fffff * 64 = 0x1fffffc0: the function's machine code must hold two of them. With a prefix,
# the private header the fix adds to (qfixed_p.h) must have its overflow helper for QFixed too.
set -eu
objdump=x86_64-w64-mingw32-objdump
if [ -d "$1" ]; then
    dll=$1/bin/Qt6Gui.dll
    header=$(find "$1/include/QtGui" -path '*/private/qfixed_p.h' | head -n 1)
    if ! grep -q 'inline bool qAddOverflow(QFixed v1, QFixed v2, QFixed \*r)' "$header"; then
        echo "FAILED: $header has no overflow helper for QFixed: not Debian's patched tree"
        exit 1
    fi
    echo "$header: the overflow helper of the fix"
else
    dll=$1
fi
[ -f "$dll" ] || { echo "FAILED: no $dll"; exit 1; }

# The function's address from the export table (QTextLine is exported whole), and the next
# exported address after it as the end of what is read.
exports=$($objdump -p "$dll")
base=$(echo "$exports" | sed -n 's/^ImageBase[[:space:]]*\([0-9a-f]*\)$/\1/p')
index=$(echo "$exports" | sed -n 's/^[[:space:]]*\[ *\([0-9]*\)\] _ZN9QTextLine13layout_helperEi$/\1/p')
[ -n "$index" ] || { echo "FAILED: $dll exports no QTextLine::layout_helper"; exit 1; }
rvas=$(echo "$exports" | sed -n 's/^[[:space:]]*\[ *[0-9]*\] +base\[ *[0-9]*\] \([0-9a-f]*\) Export RVA$/\1/p')
start=$(echo "$exports" | sed -n "s/^[[:space:]]*\[ *$index\] +base\[ *[0-9]*\] \([0-9a-f]*\) Export RVA\$/\1/p")
end=$(for rva in $rvas; do echo $((0x$rva)); done | sort -n | awk -v s=$((0x$start)) '$1 > s { print; exit }')
from=$(printf '0x%x' $((0x$base + 0x$start)))
to=$(printf '0x%x' $((0x$base + end)))
checked=$($objdump -d --start-address="$from" --stop-address="$to" "$dll" |
          grep -A1 -E '[[:space:]]jno[[:space:]]' | grep -c 'movl[[:space:]]*[$]0x1fffffc0,' || true)
if [ "$checked" -lt 2 ]; then
    echo "FAILED: QTextLine::layout_helper in $dll ($from-$to) adds to the width unchecked" \
         "($checked overflow checks storing QFIXED_MAX, 2 in Debian's patched Qt)"
    exit 1
fi
echo "$dll: QTextLine::layout_helper ($from-$to) has $checked overflow checks storing QFIXED_MAX" \
     "(CVE-2023-32763 fixed)"
