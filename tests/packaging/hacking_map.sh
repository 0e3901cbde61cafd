#!/bin/sh
# The "where does it live" tables of docs/HACKING.md match the tree: in each
# table after a `where-table` marker, the last cell of every row names files
# and folders (`a/b.cpp`), which must exist, and names in them (`Class`,
# `function()`, `Class::member()`), each of which must occur in one of the
# files of its row.
#
#   hacking_map.sh SOURCE_DIR [DOCUMENT]
set -u
root=$1
doc=${2:-$root/docs/HACKING.md}
[ -f "$doc" ] || { echo "no $doc"; exit 1; }


# The last cell of each data row of the marked tables, one a line.
cells=$(awk '
    /<!-- where-table/ { marked = 1; next }
    marked && /^\|/ {
        if ($0 ~ /^\|[-| ]+\|$/ || !header++) next  # the header row and its divider
        n = split($0, cell, "|")
        print cell[n - 1]
        next
    }
    marked && !/^\|/ && header { marked = 0; header = 0 }
' "$doc")
if [ -z "$cells" ]; then
    echo "FAIL: $doc has no row in a table after a where-table marker"
    exit 1
fi

tab=$(printf '\t')
printf '%s\n' "$cells" | {
    failures=0
    rows=0
    fail() {
        echo "FAIL: $*"
        failures=$((failures + 1))
    }
    while IFS= read -r cell; do
        rows=$((rows + 1))
        # The backticked words of the cell.
        words=$(printf '%s\n' "$cell" | grep -o '`[^` ]*`' | tr -d '`')
        files=""
        names=""
        for word in $words; do
            case $word in
                /* | .* | -*) ;;                                    # a path of the system, not of the tree
                */*) if [ -e "$root/$word" ]; then
                         [ -f "$root/$word" ] && files="$files$tab$root/$word"
                     else
                         fail "$word does not exist (row: $cell)"
                     fi ;;
                *) names="$names $word" ;;
            esac
        done
        for name in $names; do
            name=${name%"()"}
            case $name in
                *[!A-Za-z0-9_:]* | [!A-Za-z_]*) continue ;;         # not a name of the code
            esac
            found=0
            oldifs=$IFS
            IFS=$tab
            for file in $files; do
                if [ -n "$file" ] && grep -qF -- "$name" "$file"; then
                    found=1
                    break
                fi
            done
            IFS=$oldifs
            [ "$found" -eq 1 ] || fail "$name is in none of the files of its row (row: $cell)"
        done
    done
    echo "checked $rows rows of the where-tables of $doc"
    [ "$failures" -eq 0 ]
}
