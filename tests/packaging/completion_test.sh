#!/bin/bash
# The bash completion of zemb-patch-cli: after "-" it offers exactly the
# options of --help; otherwise exports (*.tsv) and folders, other files only
# when no export matches, converted files only with --force, any file after
# -o, and nothing after --help and --version.
#
#   completion_test.sh PROGRAM COMPLETION
set -u
program=$1
# shellcheck source=/dev/null
source "$2"

failures=0
fail() {
    echo "FAIL: $*"
    failures=$((failures + 1))
}

# Completes the last of the given words, as bash does on Tab; prints the
# offers sorted, one a line.
complete_words() {
    COMP_WORDS=(zemb-patch-cli "$@")
    COMP_CWORD=$#
    COMPREPLY=()
    _zemb_patch_cli
    printf '%s\n' "${COMPREPLY[@]}" | LC_ALL=C sort
}

expect() { # WANT WORDS...
    local want=$1 got
    shift
    got=$(complete_words "$@" | paste -sd ' ')
    [[ $got == "$want" ]] || fail "completing [$*]: want [$want], got [$got]"
}

# The options: the first word of each line of the Options group of --help.
help_options=$("$program" --help | awk '/^[A-Za-z].*:$/ { group = $0; next }
    group == "Options:" && $1 ~ /^-/ { gsub(",", "\n", $1); print $1 }' | LC_ALL=C sort | paste -sd ' ')
[[ -n $help_options ]] || fail "no options in the output of $program --help"
expect "$help_options" -
expect "--no-pager --no-progress --no-table" --no
expect "--verbose --version" --ve
expect "$help_options" in.tsv -

work=$(mktemp -d)
trap 'rm -rf "$work"' EXIT
cd "$work" || exit 1
mkdir folder
touch a.tsv b.TSV 'with space.tsv' notes.txt report.csv
expect "a.tsv b.TSV folder with space.tsv" ""
expect "a.tsv b.TSV folder with space.tsv" --no-table ""
expect "a.tsv b.TSV folder with space.tsv" -v --no-progress ""
expect "a.tsv b.TSV folder with space.tsv" a.tsv ""  # every operand is an INPUT
expect "a.tsv b.TSV folder with space.tsv" --no-table a.tsv b.TSV ""
expect "a.tsv b.TSV folder with space.tsv" - ""
touch folder/inner.tsv folder/inner.txt folder/inner-covid-scherm-converted.tsv
expect "folder/inner.tsv" folder/
expect "folder/inner-covid-scherm-converted.tsv folder/inner.tsv" --force folder/
expect "folder/inner-covid-scherm-converted.tsv folder/inner.tsv folder/inner.txt" a.tsv -o folder/
expect "folder/inner-covid-scherm-converted.tsv folder/inner.tsv folder/inner.txt" a.tsv --output = folder/
expect "notes.txt" n     # no export matches: any file
expect "" --help ""
expect "" --version ""
expect "with space.tsv" -- w

if ((failures)); then
    echo "$failures failed"
    exit 1
fi
echo "completion: all cases passed"
