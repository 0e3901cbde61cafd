#!/bin/sh
# The window program on the display of on_display.sh, at each scale given:
# the window with the window manager's frame around it is wholly on the
# screen (xwininfo -frame), its bottom edge included.
#
#   on_display.sh WIDTHxHEIGHT fits_on_screen.sh PROGRAM SCALE...
set -u
program=$1
shift
title='ZEMB - patch QOR export covidscherm'
screen=$(xwininfo -root | awk '/^  Width:/ {w = $2} /^  Height:/ {h = $2} END {print w "x" h}')
screenWidth=${screen%x*}
screenHeight=${screen#*x}
err=$(mktemp)
pid=
cleanup() {
    [ -n "$pid" ] && kill "$pid" 2>/dev/null && wait "$pid" 2>/dev/null
    rm -f "$err"
}
trap cleanup EXIT
root=$(xwininfo -root | awk '/Window id:/ {print $4}')
# "x y width height" of a window, with its border.
geometry() {
    xwininfo -frame -id "$1" | awk '
        /Absolute upper-left X:/ {x = $4} /Absolute upper-left Y:/ {y = $4} /Border width:/ {b = $3}
        /^  Width:/ {w = $2} /^  Height:/ {h = $2} END {print x - b, y - b, w + 2 * b, h + 2 * b}'
}
# The window manager's frame of a window: its ancestor that is a child of
# the root window (the window itself when nothing frames it).
frameOf() {
    window=$1
    for _ in 1 2 3 4 5 6 7 8; do
        parent=$(xwininfo -tree -id "$window" | awk '/Parent window id:/ {print $4}')
        [ -z "$parent" ] || [ "$parent" = "$root" ] && break
        window=$parent
    done
    echo "$window"
}
failed=0
for scale in "$@"; do
    QT_SCALE_FACTOR=$scale "$program" >/dev/null 2>"$err" &
    pid=$!
    # Its window, once the window manager has framed it and it has taken
    # off that frame; every wait is bounded.
    id=
    fits=no
    tries=0
    while [ $tries -lt 100 ]; do
        [ -z "$id" ] && id=$(xdotool search --onlyvisible --name "^$title\$" 2>/dev/null | head -n 1)
        if [ -n "$id" ]; then
            frame=$(geometry "$(frameOf "$id")")
            # shellcheck disable=SC2086
            set -- $frame $(geometry "$id")
            # Framed: the frame is taller than the window.
            if [ "$4" -gt "$8" ] && [ "$1" -ge 0 ] && [ "$2" -ge 0 ] &&
                [ $(($1 + $3)) -le "$screenWidth" ] && [ $(($2 + $4)) -le "$screenHeight" ]; then
                fits=yes
                break
            fi
        fi
        sleep 0.05
        tries=$((tries + 1))
    done
    echo "scale $scale on ${screen}: frame at $frame (x y width height)"
    if [ "$fits" != yes ]; then
        echo "FAIL: at scale $scale the frame reaches past the ${screen} screen"
        failed=1
    fi
    kill "$pid"
    wait "$pid" 2>/dev/null
    pid=
    if [ -s "$err" ]; then
        echo "FAIL: at scale $scale the program printed on standard error:"
        cat "$err"
        failed=1
    fi
done
exit $failed
