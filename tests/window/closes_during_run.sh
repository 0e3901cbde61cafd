#!/bin/sh
# The window program closed while a run waits: its input is a FIFO whose
# writer has come but writes nothing. Once the program's bounded wait ends,
# the run is said in one line on standard error and in a notice on the
# desktop (standard error is a file here, not a console), the program ends
# with status 1, and the output is as it was.
#
#   on_display.sh WIDTHxHEIGHT closes_during_run.sh PROGRAM DUNSTRC
#
# The program's paths are fixed, under /home: it runs in a mount namespace
# of its own with an empty /home. Exits 77 (skipped) where that cannot be
# made (it needs root and unshare) or dunst is missing.
set -u
program=$1
dunstrc=$2
if [ "${ZEMB_IN_NAMESPACE:-}" != 1 ]; then
    [ "$(id -u)" -eq 0 ] || { echo "SKIP: needs root, to give the program an empty /home"; exit 77; }
    for tool in unshare xdotool dunst dunstctl busctl; do
        command -v "$tool" >/dev/null 2>&1 || { echo "SKIP: $tool is not installed (scripts/install-deps)"; exit 77; }
    done
    ZEMB_IN_NAMESPACE=1 exec unshare -m --propagation private "$0" "$@"
fi
mount -t tmpfs none /home || { echo "SKIP: cannot mount an empty /home here"; exit 77; }
folder=/home/kwep/Downloads
input=$folder/QOR_2021-07-29_20-13-17.tsv
output=$folder/QOR_2021-07-29_20-13-17-covid-scherm-converted.tsv
title='ZEMB - patch QOR export covidscherm'
mkdir -p "$folder"
mkfifo "$input"
printf 'an earlier output' >"$output"
work=$(mktemp -d)
pids=
cleanup() {
    for p in $pids; do
        kill "$p" 2>/dev/null && wait "$p" 2>/dev/null
    done
    rm -rf "$work"
}
trap cleanup EXIT
fail() {
    echo "FAIL: $*"
    echo "--- standard output:"; cat "$work/out"
    echo "--- standard error:"; cat "$work/err"
    exit 1
}
# waitFor SECONDS COMMAND...: until the command succeeds; bounded.
waitFor() {
    tries=$(($1 * 20))
    shift
    until "$@"; do
        tries=$((tries - 1))
        [ $tries -gt 0 ] || return 1
        sleep 0.05
    done
}

dunst -config "$dunstrc" >"$work/dunst.log" 2>&1 &
pids="$pids $!"
serviceUp() {
    dbus-send --session --print-reply --dest=org.freedesktop.DBus /org/freedesktop/DBus \
        org.freedesktop.DBus.NameHasOwner string:org.freedesktop.Notifications 2>/dev/null | grep -q true
}
waitFor 10 serviceUp || fail "dunst did not start: $(cat "$work/dunst.log")"

"$program" >"$work/out" 2>"$work/err" &
program_pid=$!
pids="$pids $program_pid"
found() {
    id=$(xdotool search --onlyvisible --name "^$title\$" 2>/dev/null | head -n 1)
    [ -n "$id" ]
}
waitFor 20 found || fail "no window"
# Run has the focus: Space presses it. The writer comes once the run has
# opened the FIFO, and holds it without writing.
xdotool windowactivate --sync "$id" key space
( exec 3>"$input"; : >"$work/writer-came"; exec sleep 60 ) &
pids="$pids $!"
waitFor 10 test -e "$work/writer-came" || fail "the run did not open its input"
# Closed as the window manager closes it.
xdotool key alt+F4
ended() { ! kill -0 "$program_pid" 2>/dev/null; }
waitFor 10 ended || fail "the program did not end within 10 s of the window's closing"
wait "$program_pid"
status=$?
pids=$(echo "$pids" | sed "s/ $program_pid//")

line="zemb-patch: $output: not written: the window was closed during the run"
[ $status -eq 1 ] || fail "status $status, not 1"
[ "$(cat "$work/err")" = "$line" ] || fail "standard error is not the one line '$line'"
[ ! -s "$work/out" ] || fail "printed on standard output"
[ "$(cat "$output")" = "an earlier output" ] || fail "the output changed"
dunstctl close-all
dunstctl history >"$work/history"
grep -q "\"critical|zemb-patch|$title|$line\"" "$work/history" ||
    fail "no critical notice '$line': $(grep '"message"' -A2 "$work/history")"
echo "closed during the run: status $status, '$line' on standard error and in a notice"
