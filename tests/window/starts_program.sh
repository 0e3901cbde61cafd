#!/bin/sh
# The window program as shipped, started through its real main: it registers
# its plug-ins (all succeed, so it prints nothing), shows its window and keeps
# running in its event loop until it is closed.
set -u
program=$1
out=$(mktemp)
err=$(mktemp)
runtime=$(mktemp -d)
trap 'rm -rf "$out" "$err" "$runtime"' EXIT
# A session's own folder, as a desktop gives one; Qt warns without it.
XDG_RUNTIME_DIR=$runtime
export XDG_RUNTIME_DIR
"$program" >"$out" 2>"$err" &
pid=$!
sleep 3
if ! kill -0 "$pid" 2>/dev/null; then
    wait "$pid"
    echo "the program ended at start with status $?:"
    cat "$err"
    exit 1
fi
kill "$pid"
wait "$pid" 2>/dev/null
status=0
if [ -s "$out" ]; then
    echo "it printed on standard output:"; cat "$out"; status=1
fi
if [ -s "$err" ]; then
    echo "it printed on standard error:"; cat "$err"; status=1
fi
exit $status
