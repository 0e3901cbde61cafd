#!/bin/sh
# --help and --version of the window program are answered on standard output
# with status 0 where there is no display at all (over ssh, in a package
# check); any other argument is a usage error on standard error, status 2.
# None of them opens a window: with no display, the X platform would stop
# the program.
#
#   answers_without_display.sh PROGRAM VERSION
set -u
program=$1
version=$2
out=$(mktemp)
err=$(mktemp)
trap 'rm -f "$out" "$err"' EXIT
failed=0
fail() {
    echo "FAIL: $*"
    echo "--- standard output:"; cat "$out"
    echo "--- standard error:"; cat "$err"
    failed=1
}
# expect STATUS ARG...: the program's status; what it printed is in $out and $err.
run() {
    env -u DISPLAY -u WAYLAND_DISPLAY QT_QPA_PLATFORM=xcb "$program" "$@" >"$out" 2>"$err"
}

run --version
status=$?
[ $status -eq 0 ] || fail "--version: status $status"
[ "$(cat "$out")" = "zemb-patch $version" ] || fail "--version: not 'zemb-patch $version'"
[ ! -s "$err" ] || fail "--version: printed on standard error"

for help in --help -h; do
    run "$help"
    status=$?
    [ $status -eq 0 ] || fail "$help: status $status"
    grep -q '^Usage: zemb-patch \[options\]$' "$out" || fail "$help: no usage line"
    grep -q -- '--version' "$out" || fail "$help: --version not named"
    grep -q 'zemb-patch-cli' "$out" || fail "$help: the command line not named"
    [ ! -s "$err" ] || fail "$help: printed on standard error"
done

# Usage errors: an unknown option, a path, a Qt option without its value.
for args in "--bogus" "/tmp/export.tsv" "-platform"; do
    # shellcheck disable=SC2086
    run $args
    status=$?
    [ $status -eq 2 ] || fail "$args: status $status, not 2"
    [ ! -s "$out" ] || fail "$args: printed on standard output"
    head -n 1 "$err" | grep -q '^zemb-patch: ' || fail "$args: no error line"
    grep -q "^Try 'zemb-patch --help' for more information.$" "$err" || fail "$args: no hint"
done

# Qt's own options are the application's: the window starts (on the
# platform without a display) and runs until it is ended.
XDG_RUNTIME_DIR=$(mktemp -d)
export XDG_RUNTIME_DIR
timeout 1 env -u DISPLAY "$program" -platform offscreen >"$out" 2>"$err"
status=$?
rm -rf "$XDG_RUNTIME_DIR"
[ $status -eq 124 ] || fail "-platform offscreen: status $status, not still running"
[ ! -s "$err" ] || fail "-platform offscreen: printed on standard error"
exit $failed
