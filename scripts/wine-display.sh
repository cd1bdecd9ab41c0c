# shellcheck shell=bash disable=SC2034  # xvfb_pid and shown_ms are for the caller
# The X server of the window's rows under Wine, sourced by scripts/wine-tests.sh and
# scripts/bench-windows.sh.

# start_xvfb LOG: an X server of its own (1280x800), its number in DISPLAY, its process id
# in xvfb_pid. Started before Wine, so that every Wine process of a prefix has that display.
start_xvfb() {
    local fd number
    exec {fd}< <(exec Xvfb -displayfd 1 -screen 0 1280x800x24 -nolisten tcp 2>"$1")
    xvfb_pid=$!
    read -r -t 20 number <&"$fd" || { echo "Xvfb did not start; see $1" >&2; return 1; }
    exec {fd}<&-
    export DISPLAY=:$number
}

# shows TITLE COMMAND...: starts COMMAND and returns once it maps a window whose title holds
# TITLE (xev reports each window mapped on the display; it listens long before Wine has
# started the program), true then, false when that does not happen within a minute. The
# program is ended either way. shown_ms is how long it took from the start.
shows() {
    local title=$1 events line id found=1 start pid xev_pid
    shift
    exec {events}< <(exec timeout 60 xev -root -event substructure)
    xev_pid=$!
    start=$(date +%s%N)
    "$@" >/dev/null 2>&1 &
    pid=$!
    while read -r line <&"$events"; do
        [[ $line == MapNotify* ]] || continue
        read -r line <&"$events"
        id=${line#*window }
        id=${id%%,*}
        if xprop -id "$id" WM_NAME 2>/dev/null | grep -q "$title"; then
            shown_ms=$(( ($(date +%s%N) - start) / 1000000 ))
            found=0
            break
        fi
    done
    kill "$pid" "$xev_pid" 2>/dev/null || true
    wait "$pid" 2>/dev/null || true
    exec {events}<&-
    return $found
}
