#!/bin/sh
# The README's example commands work as written: each line of the shell block
# after its `readme-examples` marker runs, with the built zemb-patch-cli
# first on PATH, in a scratch folder where ~/Downloads holds two exports and
# the working folder one (copies of the sample export). Each must end with
# status 0, print nothing on standard error and make a file; together they
# must make exactly the files below, each the converted sample; run again,
# they must make nothing new.
#
#   readme_examples.sh README PROGRAM SAMPLE
set -u
readme=$1
program=$2
sample=$3

# What the examples make, relative to the scratch folder.
expected="home/Downloads/QOR_a-covid-scherm-converted.tsv
home/Downloads/QOR_b-covid-scherm-converted.tsv
work/converted.tsv
work/filtered.tsv"

commands=$(awk '
    /<!-- readme-examples/ { marked = 1; next }
    marked && /^```/ { if (inside) exit; inside = 1; next }
    inside && NF && $1 !~ /^#/ { print }
' "$readme")
if [ -z "$commands" ]; then
    echo "FAIL: $readme has no shell block after a readme-examples marker"
    exit 1
fi

scratch=$(mktemp -d)
trap 'rm -rf "$scratch"' EXIT
mkdir -p "$scratch/home/Downloads" "$scratch/work" "$scratch/logs"
cp "$sample" "$scratch/home/Downloads/QOR_a.tsv"
cp "$sample" "$scratch/home/Downloads/QOR_b.tsv"
cp "$sample" "$scratch/work/export.tsv"
"$program" -c "$sample" >"$scratch/logs/reference.tsv" || { echo "FAIL: $program -c $sample failed"; exit 1; }

bin=$(cd "$(dirname "$program")" && pwd)
files() { (cd "$scratch" && find home work -type f | LC_ALL=C sort); }

failures=0
fail() {
    echo "FAIL: $*"
    failures=$((failures + 1))
}
# run ROUND: runs every command once in the working folder.
run() {
    printf '%s\n' "$commands" | {
        status=0
        while IFS= read -r line; do
            before=$(files)
            (cd "$scratch/work" && HOME=$scratch/home PATH=$bin:$PATH sh -c "$line") \
                </dev/null >"$scratch/logs/out" 2>"$scratch/logs/err"
            code=$?
            echo "round $1: $line: status $code, $(wc -l <"$scratch/logs/out") lines on standard output"
            if [ "$code" -ne 0 ]; then
                echo "FAIL: round $1: '$line' ended with status $code:"; cat "$scratch/logs/err"; status=1
            fi
            if [ "$1" = first ]; then
                if [ -s "$scratch/logs/err" ]; then
                    echo "FAIL: '$line' printed on standard error:"; cat "$scratch/logs/err"; status=1
                fi
                if [ "$(files)" = "$before" ]; then
                    echo "FAIL: '$line' made no file"; status=1
                fi
            fi
        done
        return $status
    }
}

run first || failures=$((failures + 1))
made=$(files | grep -v -x -e home/Downloads/QOR_a.tsv -e home/Downloads/QOR_b.tsv -e work/export.tsv)
if [ "$made" != "$expected" ]; then
    fail "the examples made
$made
instead of
$expected"
fi
for file in $made; do
    cmp -s "$scratch/$file" "$scratch/logs/reference.tsv" || fail "$file is not the converted sample"
done
run again || failures=$((failures + 1))
again=$(files | grep -v -x -e home/Downloads/QOR_a.tsv -e home/Downloads/QOR_b.tsv -e work/export.tsv)
[ "$again" = "$made" ] || fail "run again, the examples made new files:
$again"
for file in home/Downloads/QOR_a.tsv home/Downloads/QOR_b.tsv work/export.tsv; do
    cmp -s "$scratch/$file" "$sample" || fail "the examples changed the export $file"
done
[ "$failures" -eq 0 ]
