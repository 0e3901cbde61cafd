#!/bin/sh
# Runs a command as in a desktop session: on a virtual X screen (Xvfb) with a
# window manager (openbox), a session bus of its own (dbus-run-session), on
# which the accessibility bus starts when the program asks for it, and a
# session folder (XDG_RUNTIME_DIR).
#
#   on_display.sh WIDTHxHEIGHT COMMAND [ARG...]
#
# Exits 77, which ctest counts as skipped, only when no display can be made;
# otherwise with the command's status. Everything it starts is ended when the
# command ends, and every wait is bounded.
set -u
size=$1
shift

skip() {
    echo "SKIP: no display can be made: $*"
    exit 77
}
for tool in Xvfb dbus-run-session; do
    command -v "$tool" >/dev/null 2>&1 || skip "$tool is not installed (scripts/install-deps)"
done

runtime=$(mktemp -d)
xvfb=
wm=
cleanup() {
    [ -n "$wm" ] && kill "$wm" 2>/dev/null && wait "$wm" 2>/dev/null
    [ -n "$xvfb" ] && kill "$xvfb" 2>/dev/null && wait "$xvfb" 2>/dev/null
    rm -rf "$runtime"
}
trap cleanup EXIT
trap 'exit 143' TERM INT

# Xvfb writes its display number to descriptor 3 once it takes clients.
Xvfb -displayfd 3 -screen 0 "${size}x24" -nolisten tcp \
    3>"$runtime/display" >"$runtime/xvfb.log" 2>&1 &
xvfb=$!
tries=0
while [ ! -s "$runtime/display" ]; do
    if ! kill -0 "$xvfb" 2>/dev/null || [ $tries -ge 300 ]; then
        cat "$runtime/xvfb.log"
        skip "Xvfb did not start"
    fi
    sleep 0.1
    tries=$((tries + 1))
done
DISPLAY=:$(cat "$runtime/display")
XDG_RUNTIME_DIR=$runtime
export DISPLAY XDG_RUNTIME_DIR

if command -v openbox >/dev/null 2>&1; then
    openbox --sm-disable >"$runtime/wm.log" 2>&1 &
    wm=$!
    # Up once it names itself on the root window.
    tries=0
    until xprop -root _NET_SUPPORTING_WM_CHECK 2>/dev/null | grep -q 'window id'; do
        if ! kill -0 "$wm" 2>/dev/null || [ $tries -ge 300 ]; then
            echo "openbox did not start:"
            cat "$runtime/wm.log"
            exit 1
        fi
        sleep 0.1
        tries=$((tries + 1))
    done
else
    echo "note: no window manager (openbox is not installed); the window sits at the top left corner"
fi

# The bus daemon and the services it starts write to a log of their own,
# so that none of them holds the test's output open.
dbus-run-session -- sh -c 'exec "$@" 1>&3 2>&4 3>&- 4>&-' sh "$@" 3>&1 4>&2 >"$runtime/dbus.log" 2>&1
